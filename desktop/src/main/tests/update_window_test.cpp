// An update of the real program from its page: a copy of
// corvanel-desktop-updating (built with the test key) runs from a
// temporary install folder, the update stand-in in this process offers
// corvanel-desktop-next in an archive signed with that key, a check from the
// page goes Checking, Downloading, Ready in every window, and update_restart
// puts the new program in place and becomes it by exec: the same process,
// which then says the new version. The program is started here with an
// inspector address, so that a WebDriver session can be attached to it
// before and after the exec.

#include <sys/socket.h>

#include <algorithm>
#include <netinet/in.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "daemon/host/tests/home_fixture.hpp"
#include "tests/support/process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/update_standin.hpp"
#include "tests/support/webdriver_client.hpp"

namespace corvanel::desktop {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using daemon::testing::read_file;
using daemon::testing::TempHome;
using testing::Process;
using testing::WebDriverOptions;
using testing::MinisignKey;
using testing::TarEntry;
using testing::WebDriverClient;
using testing::WebDriverServer;

constexpr std::string_view kCall =
    "const [cmd, args, done] = arguments;"
    "window.webkit.messageHandlers.corvanel.postMessage({cmd, args})"
    ".then((v) => done(JSON.stringify({reply: v})), (e) => done(JSON.stringify({threw: String(e)})))";

// The page keeps every update event's payload (JSON text), in order.
constexpr std::string_view kListen =
    "window.__updates = [];"
    "window.__corvanel = Object.assign(window.__corvanel || {}, {event: (name, payload) => {"
    "  if (name === 'update') window.__updates.push(JSON.parse(payload)); }});";

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

json::value call(WebDriverClient& client, std::string_view cmd) {
  auto answer = client.execute_async(kCall, {json::string(cmd), json::object{}});
  if (!answer) return json::value("webdriver: " + answer.error().message);
  return answer->is_string() ? json::parse(answer->get_string()) : *answer;
}

bool page_loaded(WebDriverClient& client) {
  auto handles = client.window_handles();
  if (!handles || handles->empty() || !client.switch_to_window(handles->front())) return false;
  return bool(client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; }));
}

// The variants told, each once in a row.
std::vector<std::string> variants(const json::array& updates) {
  std::vector<std::string> out;
  for (const auto& u : updates) {
    std::string is(u.at("state").at("is").as_string());
    if (out.empty() || out.back() != is) out.push_back(is);
  }
  return out;
}

TEST(DesktopUpdate, ACheckFromThePageDownloadsAndTheRestartRunsTheNewVersion) {
  const std::string next = CORVANEL_DESKTOP_NEXT_VERSION;
  corvanel::testing::UpdateStandin server;
  TempHome home;
  const fs::path install = home.root() / "install";
  fs::create_directories(install);
  fs::copy_file(CORVANEL_DESKTOP_UPDATING, install / "corvanel-desktop");
  const fs::path keys = home.root() / "keys";
  fs::create_directories(keys);
  for (const char* file : {"key.pub", "key.sec"}) fs::copy_file(fs::path(CORVANEL_UPDATE_TEST_KEYS) / file, keys / file);
  MinisignKey key(keys, false);
  const std::string program = read_file(CORVANEL_DESKTOP_NEXT);
  const std::string archive = testing::tar_of({{"corvanel-desktop", TarEntry::Kind::File, program, 0755}});
  const std::string archive_path = "/files/corvanel-desktop-" + next + ".tar";
  server.put(archive_path, archive);
  server.put("/linux/latest.json", json::serialize(json::object{{"version", next},
                                                                {"url", server.origin() + archive_path},
                                                                {"signature", key.sign(archive, "version:" + next)}}));

  const std::string inspector = "127.0.0.1:" + std::to_string(free_port());
  Process desktop({(install / "corvanel-desktop").string(), "--automation"},
                  testing::environment_with({"CORVANEL_HOME=" + home.root().string(),
                                             "CORVANEL_UPDATE_URL=" + server.origin(), "CORVANEL_LANG=en",
                                             "WEBKIT_INSPECTOR_SERVER=" + inspector}),
                  home.root() / "stdout.txt", home.root() / "stderr.txt");
  ASSERT_GT(desktop.pid(), 0);
  {
    WebDriverServer driver(WebDriverOptions{.target = inspector});
    WebDriverClient client(driver);
    auto attached = client.attach_session();
    ASSERT_TRUE(attached) << attached.error().message << desktop.stderr_text();
    ASSERT_TRUE(page_loaded(client)) << desktop.stderr_text();
    const std::string first = client.window_handles()->front();
    ASSERT_TRUE(client.execute_sync(kListen));
    auto second = client.new_window();
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_TRUE(client.switch_to_window(*second));
    ASSERT_TRUE(client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; }));
    ASSERT_TRUE(client.execute_sync(kListen));

    EXPECT_EQ(call(client, "update_state"),
              json::parse(R"({"reply":{"state":{"is":"Idle","checked":null},"version":"0.1.4"}})"));
    EXPECT_EQ(call(client, "update_check"), json::parse(R"({"reply":null})"));
    std::vector<json::array> told;
    for (const auto& handle : {first, *second}) {
      ASSERT_TRUE(client.switch_to_window(handle));
      auto ready = client.wait_for_script(
          "const u = window.__updates; return u.length ? u[u.length - 1].state.is : ''",
          [](auto& v) { return v == "Ready"; });
      ASSERT_TRUE(ready) << ready.error().message << desktop.stderr_text();
      auto updates = client.execute_sync("return JSON.stringify(window.__updates)");
      ASSERT_TRUE(updates);
      told.push_back(json::parse(updates->as_string()).as_array());
    }
    EXPECT_EQ(told[0], told[1]);
    EXPECT_EQ(variants(told[0]), (std::vector<std::string>{"Checking", "Downloading", "Ready"}));
    EXPECT_EQ(told[0].back(), json::parse(R"({"state":{"is":"Ready","version":")" + next + R"("},"version":"0.1.4"})"));
    // The program is a few megabytes: more than one progress report, each
    // further on. (The windows are told the latest state, so a busy
    // machine may fold some reports into the next.)
    std::vector<std::int64_t> got;
    for (const auto& u : told[0]) {
      const json::object& state = u.at("state").as_object();
      if (state.at("is") == "Downloading" && state.contains("got")) got.push_back(state.at("got").to_number<std::int64_t>());
    }
    EXPECT_GE(got.size(), 2u) << json::serialize(told[0]);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()) && std::adjacent_find(got.begin(), got.end()) == got.end())
        << json::serialize(told[0]);
    EXPECT_EQ(read_file(install / "corvanel-desktop"), read_file(CORVANEL_DESKTOP_UPDATING));

    // The answer may or may not come back before the program goes.
    (void)call(client, "update_restart");
  }

  // The same process now runs the new program from the install folder.
  const fs::path exe = "/proc/" + std::to_string(desktop.pid()) + "/exe";
  auto now_running = [&] {
    std::error_code error;
    if (fs::read_symlink(exe, error) != install / "corvanel-desktop") return false;
    auto version = testing::program_output({exe.string(), "--version"});
    return version && *version == "corvanel-desktop " + next + "\n";
  };
  ASSERT_TRUE(testing::eventually(now_running, std::chrono::seconds(60))) << desktop.stderr_text();
  EXPECT_EQ(read_file(install / "corvanel-desktop"), program);
  EXPECT_EQ(std::distance(fs::directory_iterator(install), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(home.root() / ".install.new"));
  {
    WebDriverServer driver(WebDriverOptions{.target = inspector});
    WebDriverClient client(driver);
    auto attached = client.attach_session();
    ASSERT_TRUE(attached) << attached.error().message << desktop.stderr_text();
    ASSERT_TRUE(page_loaded(client)) << desktop.stderr_text();
    auto answer = call(client, "update_state");
    EXPECT_EQ(answer.at("reply").at("version"), json::value(next)) << json::serialize(answer);
  }
  EXPECT_FALSE(desktop.wait(std::chrono::seconds(0)));
  desktop.signal(SIGTERM);
  auto status = desktop.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << desktop.stderr_text();
}

// A copy that must not update itself says why, and a check asks nobody.
TEST(DesktopUpdate, ACopyThatDoesNotLookSaysWhy) {
  corvanel::testing::UpdateStandin server;
  struct Case {
    fs::path program;
    bool update_url;
    std::string why;
  };
  const Case cases[] = {
      {CORVANEL_DESKTOP_UPDATING, false, "TestHome"},
      {CORVANEL_DESKTOP_BINARY, true, "Debug"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempHome home;
    daemon::testing::ScopedEnv corvanel_home{"CORVANEL_HOME", home.root().string()};
    daemon::testing::ScopedEnv url{"CORVANEL_UPDATE_URL",
                                   c.update_url ? std::optional<std::string>(server.origin()) : std::nullopt};
    WebDriverServer driver;
    WebDriverClient client(driver);
    auto started = client.new_session(c.program, {"--automation"});
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(page_loaded(client));
    EXPECT_EQ(call(client, "update_state"),
              json::parse(R"({"reply":{"state":{"is":"Off","why":")" + c.why + R"("},"version":"0.1.4"}})"));
    EXPECT_EQ(call(client, "update_check"), json::parse(R"({"reply":null})"));
    EXPECT_EQ(call(client, "update_state").at("reply").at("state").at("is"), json::value("Off"));
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace corvanel::desktop
