// Phone pairing, device removal and the keep-awake mode through the command
// surface, on a daemon home that CORVANEL_HOME names, as the pages call them.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "core/hex.hpp"
#include "daemon/host/config.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/account/fake_secret_store.hpp"
#include "desktop/src/commands/commands.hpp"
#include "desktop/src/local/tests/no_folder_job.hpp"
#include "desktop/src/main/home_bodies.hpp"
#include "desktop/src/main/open_link.hpp"
#include "desktop/src/main/tests/command_surface.hpp"
#include "tests/support/eventually.hpp"

namespace corvanel::desktop {
namespace {

namespace json = boost::json;
using daemon::testing::mode_of;
using daemon::testing::read_file;
using daemon::testing::ScopedEnv;
using daemon::testing::TempHome;
using daemon::testing::write_file;
using testing::Surface;

// A daemon home of its own where nothing runs, nobody is signed in and the
// program has no folder; the daemon watch's value is the rig's to set.
struct HomeCommandsRig {
  // Stands first because the members below build their paths from it and members are constructed
  // in declaration order. Moved further down, the environment variables would be set from a home
  // not yet constructed.
  TempHome home;
  ScopedEnv daemon_home{"CORVANEL_HOME", home.paths().home.string()};
  ScopedEnv english{"CORVANEL_LANG", "en"};
  ScopedEnv units{"CORVANEL_SERVICE_DIR", (home.root() / "units").string()};
  // The bodies and the surface are handed this same guard, so a test that takes it here makes the
  // set-up commands answer busy.
  OneAtATime one;
  testing::NoFolderJob start_job;
  Account account{"http://127.0.0.1:9", std::make_shared<FakeSecretStore>()};
  // first is the sender a test writes through, second the receiver given to the bodies. Until a
  // test sends something, the commands read a default Seen.
  std::pair<base::WatchSender<device::Seen>, base::WatchReceiver<device::Seen>> watch =
      base::make_watch(device::Seen{});
  base::SystemClock clock;
  // The source of the place holds an error instead of a path, so a command that needs the
  // program's folder fails with {"kind":"copy","why":"the app has no folder"} before it can
  // install anything.
  HomeCommandBodies host{HostServices{.one = one,
                                      .start_job = start_job,
                                      .account = account,
                                      .seen = watch.second,
                                      .clock = clock,
                                      .place = SetupPlace{.source = SetupError{SetupError::Copy{"the app has no folder"}}}}};
  Surface surface{host, one, start_job, home.root()};

  // The window id matters to pairing, where an offer belongs to the window that began it. Calls
  // that leave it out all come from the same window.
  Answer call(const std::string& name, const std::string& args, const std::string& window = "w-000000000001") {
    return surface.call(name, args, window);
  }
};

// Quotes and escapes the text so it can be spliced into raw JSON arguments. The device key ending
// in a newline needs this, since a bare newline inside a JSON string does not parse.
std::string as_json(const std::string& text) { return json::serialize(json::string(text)); }

TEST(HomeCommands, PairingThroughTheCommands) {
  HomeCommandsRig r;
  // The pairing link is built from this configuration: relay comes back as r= and host_id as h= in
  // the prefix checked below.
  ASSERT_TRUE(daemon::save_config(r.home.paths(), daemon::Config{.relay = "wss://relay.example",
                                                                 .host_id = "h1",
                                                                 .host_token = "t",
                                                                 .dial_token = "d"})
                  .ok());
  // With no offer open the answer is still a success, only with no value.
  EXPECT_EQ(r.call("pair_current", "{}"), Answer::success());
  Answer begun = r.call("pair_begin", "{}");
  ASSERT_TRUE(begun.ok) << json::serialize(begun.value);
  const json::object& offer = begun.value.as_object();
  ASSERT_EQ(offer.size(), 3u);
  // A JSON object here keeps the order its keys were inserted in, so these three checks pin the
  // order of the fields as well as their names.
  EXPECT_EQ(offer.begin()->key(), "url");
  EXPECT_EQ((offer.begin() + 1)->key(), "svg");
  EXPECT_EQ((offer.begin() + 2)->key(), "until");
  std::string url(offer.at("url").as_string());
  EXPECT_TRUE(url.starts_with("corvanel://pair?v=1&r=wss://relay.example&h=h1&k=")) << url;
  auto pairing_file = r.home.file("pairing.json");

  struct Step {
    const char* command;
    std::string args;
    const char* window;
    Answer answer;
    bool offer_open;  // pairing.json still holds the offer's secret
  };
  // The rows run in order against the one offer that window 1 began, and each relies on what the
  // row before left. Window 2 sees no current offer, and neither its revoke with the right url nor
  // its pair_end touches the file. Window 1 naming an old url changes nothing either. Only the
  // right url from the right window removes pairing.json, after which pair_current is empty for
  // window 1 too.
  const Step steps[] = {
      {"pair_current", "{}", "w-000000000001", Answer::success(json::string(url)), true},
      {"pair_current", "{}", "w-000000000002", Answer::success(), true},
      {"pair_revoke", R"({"url":"corvanel://pair?v=1&s=old"})", "w-000000000001", Answer::success(), true},
      {"pair_revoke", R"({"url":)" + as_json(url) + "}", "w-000000000002", Answer::success(), true},
      {"pair_revoke", "{}", "w-000000000001",
       Answer::failure("invalid args `url` for command `pair_revoke`: command pair_revoke missing required key url"),
       true},
      {"pair_end", "{}", "w-000000000002", Answer::success(), true},
      {"pair_revoke", R"({"url":)" + as_json(url) + "}", "w-000000000001", Answer::success(), false},
      {"pair_current", "{}", "w-000000000001", Answer::success(), false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.args + " from " + step.window);
    EXPECT_EQ(r.call(step.command, step.args, step.window), step.answer);
    // Revoke and end answer success whether or not they removed anything, so the file is what
    // tells the two apart.
    EXPECT_EQ(std::filesystem::exists(pairing_file), step.offer_open);
  }

  // The last row left no offer open, so renewing has to work from nothing, and the url must differ
  // from the revoked one.
  Answer renewed = r.call("pair_renew", "{}");
  ASSERT_TRUE(renewed.ok);
  EXPECT_NE(renewed.value.at("url"), json::value(url));
  EXPECT_TRUE(std::filesystem::exists(pairing_file));
  // The same pair_end that did nothing from window 2 closes the offer here, because this window
  // made it.
  EXPECT_EQ(r.call("pair_end", "{}"), Answer::success());
  EXPECT_FALSE(std::filesystem::exists(pairing_file));
}

TEST(HomeCommands, RemovingDevices) {
  HomeCommandsRig r;
  Key phone{};
  phone.fill(0xab);
  Key laptop{};
  laptop.fill(0x01);
  ASSERT_TRUE(daemon::add_device(r.home.paths(), "phone", phone).ok());
  ASSERT_TRUE(daemon::add_device(r.home.paths(), "laptop", laptop).ok());
  struct Case {
    std::string key;
    Answer answer;
    std::size_t left;
  };
  // The list shrinks across the rows, so their order counts. 63 digits are too few, and 64
  // characters ending in zz are not hex. 64 times c is well formed but belongs to no device, which
  // is a success that removes nothing. The phone's key is accepted with a space before and a
  // newline after, taking the count from 2 to 1, and removing it again is a success that leaves 1.
  const Case cases[] = {
      {std::string(63, 'a'), Answer::failure("not a device key"), 2},
      {std::string(62, 'a') + "zz", Answer::failure("not a device key"), 2},
      {std::string(64, 'c'), Answer::success(), 2},
      {" " + hex::encode(phone) + "\n", Answer::success(), 1},
      {hex::encode(phone), Answer::success(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(r.call("device_remove", R"({"key":)" + as_json(c.key) + "}"), c.answer);
    auto devices = daemon::load_devices(r.home.paths());
    ASSERT_TRUE(devices.ok());
    EXPECT_EQ(devices->size(), c.left);
  }
  EXPECT_EQ(daemon::load_devices(r.home.paths())->at(0).name, "laptop");
  // A list that is not one: its error, and the file left as it was.
  write_file(r.home.file("devices.json"), "[{");
  // The laptop's key is valid and was still listed a moment ago, so the failure can only come from
  // the list itself.
  Answer damaged = r.call("device_remove", R"({"key":)" + as_json(hex::encode(laptop)) + "}");
  EXPECT_FALSE(damaged.ok);
  EXPECT_TRUE(std::string(damaged.value.as_string()).starts_with("devices.json: ")) << damaged.value;
  EXPECT_EQ(read_file(r.home.file("devices.json")), "[{");
}

TEST(HomeCommands, SettingTheKeepAwakeMode) {
  HomeCommandsRig r;
  std::filesystem::create_directories(r.home.paths().home);
  auto file = r.home.file("settings.json");
  write_file(file, R"({"awake":"off","other":true})");
  EXPECT_EQ(r.call("set_awake", R"({"awake":"plugged"})"), Answer::success());
  // The file is written anew, not merged: the "other" key from above is gone.
  EXPECT_EQ(read_file(file), R"({"awake":"plugged"})");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(std::filesystem::exists(r.home.file("settings.json.damaged")));

  // Settings that do not parse do not stop the change. The old bytes end up in
  // settings.json.damaged and a fresh file takes their place.
  write_file(file, "not json");
  {
    daemon::testing::CapturedStderr quiet;
    EXPECT_EQ(r.call("set_awake", R"({"awake":"working"})"), Answer::success());
  }
  EXPECT_EQ(read_file(r.home.file("settings.json.damaged")), "not json");
  EXPECT_EQ(read_file(file), R"({"awake":"working"})");

  // An unknown mode is refused before anything is written, so the earlier value stays.
  EXPECT_FALSE(r.call("set_awake", R"({"awake":"sometimes"})").ok);
  EXPECT_EQ(read_file(file), R"({"awake":"working"})");
}

// A home where no daemon runs: its status is read without making a key,
// taking the service over runs the start job, and start at login is not
// touched for a test home.
TEST(HomeCommands, TheLocalHostTakingOverAndStartAtLogin) {
  HomeCommandsRig r;
  Answer host = r.call("local_host", "{}");
  if (host.ok) {
    EXPECT_EQ(host.value.at("running"), false) << json::serialize(host.value);
  }
  EXPECT_FALSE(std::filesystem::exists(r.home.paths().home / "keys" / "host.json"));
  EXPECT_EQ(r.call("take_over", "{}"),
            Answer::failure(json::parse(R"({"kind":"copy","why":"the app has no folder"})")));
  // The failed take_over gave the guard back. What is taken here is a temporary, let go at the end
  // of the statement.
  EXPECT_TRUE(r.one.take().has_value());
  EXPECT_EQ(r.call("login_item", "{}"), Answer::success(false));
  EXPECT_EQ(r.call("set_login_item", R"({"on":true})"), Answer::failure(json::string("Not while CORVANEL_HOME is set")));
  // Asked again to show that the refused change had no effect.
  EXPECT_EQ(r.call("login_item", "{}"), Answer::success(false));
  Answer agents = r.call("agents_here", "{}");
  EXPECT_TRUE(agents.ok && agents.value.is_array()) << json::serialize(agents.value);
}

// What shell_state says of the daemon comes from the watch's value; the
// set-up commands answer with their failure's JSON form and keep to the
// one guard.
TEST(HomeCommands, TheSetUpCommandsReadTheWatchAndKeepToTheGuard) {
  HomeCommandsRig r;
  EXPECT_EQ(r.call("shell_state", "{}"),
            Answer::success(json::parse(R"({"place":"ok","signedIn":null,"configured":false,"team":false,)"
                                        R"("linked":false,"service":"none","skipped":false,"bundled":"0.1.4",)"
                                        R"("update":"leave"})")));
  struct Case {
    device::LocalStatus local;
    const char* update;
  };
  // The bundled version is 0.1.4. A status that cannot be read and a daemon at 0.1.3 both give
  // "ask"; an equal version, or no daemon at all, gives "leave".
  const Case cases[] = {
      {device::LocalUnreadable{}, "ask"},
      // Older than ours, but no service of ours runs it.
      {device::Local{.version = "0.1.3"}, "ask"},
      {device::Local{.version = "0.1.4"}, "leave"},
      {device::LocalAbsent{}, "leave"},
  };
  for (const Case& c : cases) {
    // No watch loop runs in the rig, so this value stands until the next send and the call below
    // reads it without waiting.
    r.watch.first.send(device::Seen{{}, c.local});
    Answer state = r.call("shell_state", "{}");
    ASSERT_TRUE(state.ok) << json::serialize(state.value);
    EXPECT_EQ(state.value.at("update"), c.update) << json::serialize(state.value);
  }

  // Which of the two failures comes back tells how far a command got: no_folder means it passed
  // the guard, busy that it stopped there.
  const Answer no_folder = Answer::failure(json::parse(R"({"kind":"copy","why":"the app has no folder"})"));
  const Answer busy = Answer::failure(json::parse(R"({"kind":"busy"})"));
  EXPECT_EQ(r.call("enable", R"({"linked":false})"), no_folder);
  EXPECT_EQ(r.call("reregister", "{}"), no_folder);
  {
    // The name keeps the guard held until the closing brace. The folder is missing here as well,
    // so answering busy shows that the guard is tried first.
    auto held = r.one.take();
    ASSERT_TRUE(held);
    EXPECT_EQ(r.call("enable", R"({"linked":true})"), busy);
    EXPECT_EQ(r.call("reregister", "{}"), busy);
    EXPECT_EQ(r.call("take_over", "{}"), busy);
  }
  EXPECT_TRUE(r.one.take());
}

TEST(HomeCommands, TheDaemonsHostId) {
  TempHome home;
  ScopedEnv daemon_home("CORVANEL_HOME", home.paths().home.string());
  // A missing file and one that does not parse both read as no host id, not as an error.
  EXPECT_EQ(read_daemon_config(), std::nullopt);
  std::filesystem::create_directories(home.paths().home);
  write_file(home.file("config.json"), "{");
  EXPECT_EQ(read_daemon_config(), std::nullopt);
  ASSERT_TRUE(daemon::save_config(home.paths(), daemon::Config{.relay = "wss://r", .host_id = "h-9", .host_token = "t"})
                  .ok());
  EXPECT_EQ(read_daemon_config(), "h-9");
}


// open_link against stub xdg-open programs on PATH: the first records its
// arguments, one per line; the second holds on until it is let go.
TEST(HomeCommands, OpenLinkHandsOnlyWebAddressesAsTypedToXdgOpen) {
  HomeCommandsRig r;
  const auto bin = r.home.root() / "bin";
  std::filesystem::create_directories(bin);
  const auto args = r.home.root() / "args";
  // The stub appends, so the file grows over all the cases. The end line closes each run and shows
  // that the address arrived as one single argument, spaces and quotes included.
  write_file(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> " + args.string() +
                                   "; done\necho end >> " + args.string() + "\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // The stub's folder comes first so that it wins over an installed xdg-open; the system folders
  // stay because the second stub calls sleep.
  ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  struct Case {
    std::string url;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"HTTPS://Example.com/Path?q=A", true},
      {"http://localhost:5173/app#top", true},
      {"ftp://example.com/", false},
      {"mailto:ada@example.com", false},
      {"example.com", false},
      {"http:/", false},
      {"http://", false},
      {"http://exa\tmple.com/", false},
      {"http://example.com/\n", false},
      {"http://example.com/\x7f", false},
      {"http://example.com/\xc2\x85", false},
      {"http://example.com/caf\xc3\xa9", true},
      {"https://example.com/a b/{c}?q=\"x\"&r=[1]#top#again", true},
      {"http://exa mple.com/", false},
      {"http://example.com:99999/", false},
      // Hosts a browser refuses, and look-alikes whose host reads two ways.
      {"http://%2Fetc%2Fpasswd", false},
      {"http://%zz/", false},
      {"http://a^b/", false},
      {"http://a<b/", false},
      {"http://a|b/", false},
      {"http://127.0.0.1.example.com", false},
      {"http://127.0.0.1.evil/", false},
      {"http://0x7f000001/", false},
      {"http://127.1/", false},
      {"http://[::1].example/", false},
      {"http://127.0.0.1@example.com/", true},
      {"http://b%C3%BCcher.example/", true},
      {"http://b\xc3\xbc" "cher.example/", true},
  };
  // Holds what the stub should have written so far. Refused addresses add nothing, and the whole
  // file is compared at the next accepted one, so a program started for a refused address would
  // show there; the last case is an accepted one for that reason to hold to the end.
  std::string expected;
  for (const auto& c : cases) {
    Answer answer = r.call("open_link", json::serialize(json::object{{"url", c.url}}));
    if (!c.opens) {
      EXPECT_EQ(answer, Answer::failure(json::string(kNotWebAddress))) << c.url;
      continue;
    }
    EXPECT_EQ(answer, Answer::success()) << c.url;
    expected += c.url + "\nend\n";
    // The command answers without waiting for the program, so the file may lag behind the answer.
    EXPECT_TRUE(corvanel::testing::eventually([&] { return read_file(args) == expected; })) << read_file(args);
  }

  // A program that does not end does not hold the answer, and leaves no
  // zombie once it does.
  const auto go = r.home.root() / "go";
  const auto pid_file = r.home.root() / "pid";
  write_file(bin / "xdg-open", "#!/bin/sh\necho $$ > " + pid_file.string() + "\nwhile [ ! -e " + go.string() +
                                   " ]; do sleep 0.05; done\n");
  // Nothing has created the go file yet, so the stub is still looping when this success comes
  // back.
  EXPECT_EQ(r.call("open_link", R"({"url":"http://example.com/"})"), Answer::success());
  ASSERT_TRUE(corvanel::testing::eventually([&] {
    // The shell creates the file before echo fills it. Read while empty, it would make the path
    // below "/proc/", which never goes away; the newline shows that the number is complete.
    return std::filesystem::exists(pid_file) && read_file(pid_file).find('\n') != std::string::npos;
  }));
  const std::string proc = "/proc/" + read_file(pid_file).substr(0, read_file(pid_file).find('\n'));
  EXPECT_TRUE(std::filesystem::exists(proc));
  write_file(go, "");
  // An ended process keeps its /proc entry until its parent has waited for it, so the entry
  // vanishing proves that it was reaped and not merely finished.
  EXPECT_TRUE(corvanel::testing::eventually([&] { return !std::filesystem::exists(proc); }));

  // This folder is never created, so the search for xdg-open finds nothing. The address itself is
  // a good one, which leaves the missing program as the only cause of failure.
  ScopedEnv no_opener{"PATH", (r.home.root() / "empty").string()};
  Answer missing = r.call("open_link", R"({"url":"http://example.com/"})");
  EXPECT_EQ(missing, Answer::failure(json::string("cannot run xdg-open: not found")));
}

}  // namespace
}  // namespace corvanel::desktop
