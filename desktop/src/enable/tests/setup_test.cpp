// Setting this computer up on temporary homes: the account stand-in and the
// relay stand-in in this process, the fake systemctl starting the real
// corvaneld from the home's bin, and the daemon followed into Seen as the
// desktop's daemon watch does.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/blocking.hpp"
#include "base/task.hpp"
#include "base/tests/run_until_done.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/enable/local_host.hpp"
#include "desktop/src/prefs/prefs.hpp"
#include "desktop/src/enable/setup.hpp"
#include "desktop/src/enable/tests/service_home.hpp"
#include "desktop/src/local/local_start.hpp"
#include "desktop/src/enable/daemon_service.hpp"
#include "daemon/host/local_connect.hpp"
#include "device/daemon_link.hpp"
#include "desktop/src/account/fake_secret_store.hpp"
#include "desktop/src/account/sign_in.hpp"
#include "tests/support/account_standin.hpp"
#include "tests/support/relay_standin.hpp"

namespace corvanel::desktop {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace testing;
using corvanel::testing::AccountAnswer;
using corvanel::testing::AccountStandin;
using corvanel::testing::RelayStandin;
using corvanel::testing::RelayStandinOptions;
using daemon::testing::mode_of;
using daemon::testing::write_file;

// The parentheses matter: with braces the two arguments would be read as a list of characters,
// giving a string of two instead of 64.
const std::string kAccountKey(64, 'a');

// The account client on the stand-in, signed in as `email` or by nobody.
std::unique_ptr<Account> account_client(AccountStandin& standin, std::optional<std::string> email) {
  auto client = std::make_unique<Account>(standin.origin(), std::make_shared<FakeSecretStore>());
  if (email) {
    standin.set_code(*email, "424242");
    // Sign-in runs to its end on a context of its own before the function returns, so the fixture
    // can call this from a member initializer. The check is an EXPECT because ASSERT needs a
    // function that returns void.
    asio::io_context io;
    auto signed_in = base::testing::run_until_done(io, sign_in(*client, *email, "424242"));
    EXPECT_TRUE(signed_in.ok()) << *email;
  }
  return client;
}

// Without an account key the answer carries an explicit null, not a missing field; the missing
// field has its own case in TheRegistrationsAnswers. The extra member "ignored" makes the
// successful set-ups also show that unknown members do no harm.
std::string setup_answer(const std::string& relay, std::optional<std::string> account_key) {
  json::object setup{{"relay", relay}, {"hostId", "host-1"}, {"hostToken", "host-token"}, {"dialToken", "dial-token"}};
  setup["accountKey"] = account_key ? json::value(*account_key) : json::value(nullptr);
  return json::serialize(json::object{{"setup", setup}, {"ignored", 1}});
}

// The daemon followed as the desktop's daemon watch does: no daemon at the
// start and after every link that ended, linking again soon after.
asio::awaitable<void> watch_daemon(std::filesystem::path home, base::WatchSender<device::Seen>& seen,
                                   base::Clock& clock) {
  // Each link gets the next number, starting at 1, so a reader can tell a new daemon's link from
  // the old one even if it missed the gap between them.
  for (std::uint64_t link = 1;; ++link) {
    co_await device::daemon_link(home, seen, clock, link);
    // The empty state is published before the pause, so for at least 50 ms the watch shows no
    // daemon. This also keeps the loop from spinning when a link ends at once.
    device::publish_seen(seen, device::Seen{});
    co_await clock.sleep_for(50ms);
  }
}

// Returns when the relay is connected, but also when the watch's sender is gone, so a return alone
// does not prove a connection.
asio::awaitable<void> until_linked(base::WatchReceiver<device::Seen>& seen) {
  for (;;) {
    // The state is looked at before the first wait, so a connection that already exists is not
    // missed. It is held by value because the pointer taken below points into it.
    const device::Seen now = seen.borrow();
    if (const auto* local = std::get_if<device::Local>(&now.local); local != nullptr && local->relay.connected) {
      co_return;
    }
    bool more = co_await seen.changed();
    if (!more) co_return;
  }
}

class Setup : public ::testing::Test {
 protected:
  // The body runs after the members are built, so relay.url() is already known here. Tests that
  // need another answer set their own for the same method and path.
  Setup() { account.answer("POST", "/v1/hosts", AccountAnswer{200, setup_answer(relay.url(), kAccountKey)}); }

  // Runs `body` with the daemon watch going beside it.
  template <class T>
  T with_watch(std::function<asio::awaitable<T>(base::WatchReceiver<device::Seen>)> body) {
    auto [sender, receiver] = base::make_watch(device::Seen{});
    asio::io_context io;
    // The lambda keeps a name because its coroutine reaches the captures through the closure
    // object, which must live until the run is over.
    auto run = [&]() -> asio::awaitable<T> {
      auto watch = base::spawn(io.get_executor(), watch_daemon(s.daemon.home(), sender, clock));
      T result = co_await body(receiver);
      // watch_daemon loops without end and holds a reference to sender, so it is stopped while
      // sender still exists and before the result is handed out.
      co_await watch.stop();
      co_return result;
    };
    return base::testing::run_until_done(io, run());
  }
  SetupPlace place() const { return SetupPlace{s.app(), kLongWaits, StartBudget{}}; }
  std::vector<std::string> registrations() const {
    std::vector<std::string> bodies;
    for (const auto& request : account.requests("POST", "/v1/hosts")) bodies.push_back(request.body);
    return bodies;
  }
  // Dereferences the loaded value unchecked, so call it where the test expects a readable
  // configuration.
  daemon::Config config() const { return *daemon::load_config(s.paths()); }

  // Members are built in this order and destroyed in reverse. s comes first, so its environment
  // variables are set before the rest is built and stay until the rest is gone; client needs
  // account, and signed_in refers into client.
  ServiceHome s;
  RelayStandin relay{RelayStandinOptions{}};
  AccountStandin account;
  std::unique_ptr<Account> client = account_client(account, "ana@example.com");
  Account& signed_in = *client;
  OneAtATime one;
  base::SystemClock clock;
};

using Outcome = std::optional<SetupError>;
// Turns success into nullopt and failure into its error, so that both can be compared with a
// single EXPECT_EQ.
Outcome outcome_of(Result<void, SetupError> result) {
  if (result) return std::nullopt;
  return std::move(result).error();
}

TEST_F(Setup, EnableMakesThisComputerAHostConnectedToItsRelay) {
  auto outcome = with_watch<Outcome>([&](auto seen) -> asio::awaitable<Outcome> {
    auto executor = co_await asio::this_coro::executor;
    Outcome first;
    // Named for the same reason as run in with_watch: the spawned coroutine uses the captures
    // until it is joined.
    auto first_enable = [&]() -> asio::awaitable<void> {
      first = outcome_of(co_await enable(true, signed_in, seen, one, clock, place()));
    };
    // The post that follows lets this coroutine have its turn. Without it the second enable could
    // take the guard first, and Busy would go to the wrong one.
    auto running = base::spawn(executor, first_enable());
    // The first has taken the guard before its first wait.
    co_await asio::post(executor, asio::use_awaitable);
    auto second = co_await enable(true, signed_in, seen, one, clock, place());
    EXPECT_EQ(outcome_of(std::move(second)), SetupError{SetupError::Busy{}});
    // The spawned enable writes into the local variable first, so it must have ended before that
    // is read and this frame goes away.
    co_await running.join();
    co_return first;
  });
  // The streamed text is evaluated on failure only, which is when outcome holds an error to
  // dereference.
  ASSERT_EQ(outcome, std::nullopt) << setup_error_text(*outcome);

  // The whole structure is compared, so the fields not named here, such as team_id and direct,
  // must have kept their defaults.
  EXPECT_EQ(config(), (daemon::Config{.relay = relay.url(), .host_id = "host-1", .host_token = "host-token",
                                      .dial_token = "dial-token", .account_key = kAccountKey}));
  // The file holds the host and dial tokens, so nobody but its owner may read it.
  EXPECT_EQ(mode_of(s.daemon.file("config.json")), 0600u);
  EXPECT_EQ(json::parse(read_file(s.daemon.file("settings.json"))), json::parse(R"({"awake":"working"})"));
  for (const char* name : {"corvaneld", "corvanel", "tmux"}) {
    EXPECT_EQ(mode_of(s.daemon.file("bin") / name), 0755u) << name;
  }
  EXPECT_TRUE(relay.state().connected("host-1"));
  // One registration also shows that the refused second enable sent none. It is an ASSERT because
  // the next line indexes the list.
  ASSERT_EQ(registrations().size(), 1u);
  json::value sent = json::parse(registrations()[0]);
  EXPECT_EQ(sent.at("linked"), true);
  EXPECT_TRUE(sent.at("name").is_string());
  EXPECT_TRUE(service_runs_our_copy(s.paths()));

  // Set up already: no registration, the configuration and settings kept,
  // the running daemon replaced by a new one that must connect again.
  write_file(s.daemon.file("settings.json"), R"({"awake":"plugged"})");
  // The setting was just changed from the "working" that the first enable wrote to "plugged", so
  // writing the defaults again would show.
  const std::string before = read_file(s.daemon.file("config.json"));
  auto again = with_watch<Outcome>([&](auto seen) -> asio::awaitable<Outcome> {
    // This watch is new and starts out empty. Waiting for the link makes enable begin with a
    // connected old daemon in view, whose status must not pass for the new one's.
    co_await until_linked(seen);
    co_return outcome_of(co_await enable(false, signed_in, seen, one, clock, place()));
  });
  ASSERT_EQ(again, std::nullopt) << setup_error_text(*again);
  EXPECT_EQ(registrations().size(), 1u);
  // Compared as text, so even a rewrite with equal values in another layout would fail.
  EXPECT_EQ(read_file(s.daemon.file("config.json")), before);
  EXPECT_EQ(read_file(s.daemon.file("settings.json")), R"({"awake":"plugged"})");
  // One connection came from the first daemon and one from its replacement; a daemon that connects
  // again may add more, hence no exact count.
  EXPECT_GE(relay.state().registrations_of("host-1"), 2u);
}

TEST_F(Setup, AnEnableWhoseStartOverrunsItsBudgetKeepsOthersOutUntilTheStartEnds) {
  // The service manager starts nothing: the start waits for the daemon to
  // come up until its own wait is over.
  ScopedEnv nothing("CORVANEL_FAKE_START", "echo 'waiting for the session bus' >> \"$CORVANEL_HOME/logs/corvaneld.log\"");
  // The budget ends after 500 ms while the start may wait 3 s for the daemon, so about 2.5 s
  // remain in which the start still runs and holds the guard. The second enable falls into that
  // time.
  SetupPlace slow{s.app(), daemon::ServiceWaits{.come_up = 3s, .unload = 1s, .stop = 1s},
                  StartBudget{.whole = 500ms, .old_gone = 200ms}};
  auto outcome = with_watch<Outcome>([&](auto seen) -> asio::awaitable<Outcome> {
    Outcome first = outcome_of(co_await enable(true, signed_in, seen, one, clock, slow));
    auto second = co_await enable(true, signed_in, seen, one, clock, place());
    EXPECT_EQ(outcome_of(std::move(second)), SetupError{SetupError::Busy{}});
    co_return first;
  });
  // The reason is the line the replaced start command appended to the log, given together with the
  // log's path.
  EXPECT_EQ(outcome, (SetupError{SetupError::Start{"waiting for the session bus", s.log().string()}}));
  // The context of with_watch is gone by now, so the guard has to be released by the start job
  // itself when its wait runs out. The 30 s are a limit for the test, not an expected time.
  const auto end = std::chrono::steady_clock::now() + 30s;
  std::optional<OneAtATime::Guard> free;
  while (!(free = one.take()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(free);
}

TEST_F(Setup, EnableWithoutASessionNeedsSignInOnceTheProgramsAreInstalled) {
  auto nobody_client = account_client(account, std::nullopt);
  Account& nobody = *nobody_client;
  auto outcome = with_watch<Outcome>([&](auto seen) -> asio::awaitable<Outcome> {
    co_return outcome_of(co_await enable(false, nobody, seen, one, clock, place()));
  });
  EXPECT_EQ(outcome, SetupError{SetupError::NeedSignIn{}});
  EXPECT_EQ(setup_error_json(*outcome), json::parse(R"({"kind":"needSignIn"})"));
  // The programs are in place although the enable failed: they are installed before the session is
  // asked for, while the registration and config.json come after it.
  EXPECT_EQ(mode_of(s.daemon.file("bin/corvaneld")), 0755u);
  EXPECT_FALSE(std::filesystem::exists(s.daemon.file("config.json")));
  EXPECT_TRUE(registrations().empty());
  // The failed enable gave the guard back. The one taken here is a temporary and is released at
  // the end of the statement, so the next enable can run.
  EXPECT_TRUE(one.take());

  // Without the program's folder nothing is touched.
  std::filesystem::remove_all(s.daemon.file("bin"));
  auto no_folder = with_watch<Outcome>([&](auto seen) -> asio::awaitable<Outcome> {
    // The place holds an error instead of a folder, and enable must return that same error. The
    // signed-in client is used so that a missing session cannot be the cause.
    SetupPlace nowhere{SetupError{SetupError::Copy{"the app has no folder"}}};
    co_return outcome_of(co_await enable(true, signed_in, seen, one, clock, std::move(nowhere)));
  });
  EXPECT_EQ(no_folder, SetupError{SetupError::Copy{"the app has no folder"}});
  EXPECT_FALSE(std::filesystem::exists(s.daemon.file("bin")));
}

TEST_F(Setup, TheRegistrationsAnswers) {
  struct Case {
    std::string name;
    AccountAnswer answer;
    // A Config means the call must succeed with that value and a SetupError that it must fail with
    // that error. A default SetupError{} stands for a bad reply whose wording is left to the
    // reader.
    std::variant<daemon::Config, SetupError> expected;
  };
  const daemon::Config unlinked{.relay = "wss://relay.example", .host_id = "host-1", .host_token = "host-token",
                                .dial_token = "dial-token"};
  // A refusal keeps its HTTP status, as 403 gives code "403", while an answer of 200 that cannot
  // be read gives code "bad_reply" with status 0.
  const std::vector<Case> cases = {
      {"no account key", {200, setup_answer("wss://relay.example", std::nullopt)}, unlinked},
      {"without the account key",
       {200, R"({"setup":{"relay":"wss://relay.example","hostId":"host-1","hostToken":"host-token","dialToken":"dial-token"}})"},
       unlinked},
      // A body that is no error record: the status stands for the code.
      {"refused", {403, "not allowed"}, SetupError{SetupError::Service{AccountError{"403", "", 403}}}},
      {"no setup", {200, R"({"hosts":[]})"},
       SetupError{SetupError::Service{AccountError{"bad_reply", "missing field `setup`", 0}}}},
      {"a setup that does not fit", {200, R"({"setup":{"relay":"r","hostId":7}})"}, SetupError{}},
      {"a setup in the positional form", {200, R"({"setup":["r","h","t","d",null]})"},
       SetupError{SetupError::Service{
           AccountError{"bad_reply", "invalid type: expected struct HostSetup at `setup`", 0}}}},
      {"an account key of another type",
       {200, R"({"setup":{"relay":"r","hostId":"h","hostToken":"t","dialToken":"d","accountKey":5}})"}, SetupError{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account.answer("POST", "/v1/hosts", c.answer);
    boost::asio::io_context io;
    // register_host is called directly, with no guard, place or watch, so these cases need no
    // daemon.
    auto got = base::testing::run_until_done(io, register_host(signed_in, false));
    if (const auto* config = std::get_if<daemon::Config>(&c.expected)) {
      ASSERT_TRUE(got) << setup_error_text(got.error());
      EXPECT_EQ(*got, *config);
      continue;
    }
    ASSERT_FALSE(got);
    const auto& expected = std::get<SetupError>(c.expected);
    // Checks the code, the status and that there is some text, without fixing the words.
    if (expected == SetupError{}) {
      // The reader's own text, named as a bad reply.
      const auto* service = std::get_if<SetupError::Service>(&got.error().kind);
      ASSERT_NE(service, nullptr);
      EXPECT_EQ(service->said.code, "bad_reply");
      EXPECT_EQ(service->said.status, 0);
      EXPECT_FALSE(service->said.message.empty());
    } else {
      EXPECT_EQ(got.error(), expected);
    }
  }
}

TEST_F(Setup, ReregisterKeepsDirectAndBacksUpEachReplacedConfiguration) {
  daemon::Config old{.relay = "wss://old.example", .host_id = "old", .host_token = "t", .account_key = kAccountKey,
                     .direct = true};
  ASSERT_TRUE(daemon::save_config(s.paths(), old));
  const std::string old_text = read_file(s.daemon.file("config.json"));
  base::ManualClock manual;
  // The wall time is fixed so the backup names are known, and so both runs fall into the same
  // second. Nothing advances this clock, so a wait timed by it cannot run out; the daemon watch
  // goes on using the real one.
  manual.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)));
  // The first run backs up the old configuration as config.json.before-1767225600. The second
  // backs up what the first wrote, finds that name taken and adds "-2".
  for (int run = 0; run < 2; ++run) {
    auto outcome = with_watch<Outcome>([&](auto seen) -> asio::awaitable<Outcome> {
      co_return outcome_of(co_await reregister(signed_in, seen, one, manual, place()));
    });
    ASSERT_EQ(outcome, std::nullopt) << setup_error_text(*outcome);
  }
  EXPECT_EQ(read_file(s.daemon.file("config.json.before-1767225600")), old_text);
  EXPECT_EQ(mode_of(s.daemon.file("config.json.before-1767225600-2")), 0600u);
  // Relay, host and tokens come from the new registration; direct was true in the old file and
  // survives both runs.
  EXPECT_EQ(config(), (daemon::Config{.relay = relay.url(), .host_id = "host-1", .host_token = "host-token",
                                      .dial_token = "dial-token", .account_key = kAccountKey, .direct = true}));
  ASSERT_EQ(registrations().size(), 2u);
  // The replaced configuration had an account key, and the registration is sent as linked. With no
  // configuration at all, the next test expects false.
  EXPECT_EQ(json::parse(registrations()[0]).at("linked"), true);
  EXPECT_TRUE(relay.state().connected("host-1"));
}

TEST_F(Setup, ReregisterRefusesATeamComputerAndRegistersAFreshOneUnlinked) {
  daemon::Config team{.relay = "wss://r", .host_id = "h", .host_token = "t", .team_id = "team-1"};
  ASSERT_TRUE(daemon::save_config(s.paths(), team));
  auto refused = with_watch<Outcome>([&](auto seen) -> asio::awaitable<Outcome> {
    co_return outcome_of(co_await reregister(signed_in, seen, one, clock, place()));
  });
  // The team_id is what makes this a team computer. The refusal comes before the account service
  // is asked, so no host is registered in vain.
  EXPECT_EQ(refused,
            SetupError{SetupError::Copy{"A team computer cannot be registered as a personal computer."}});
  EXPECT_TRUE(registrations().empty());

  std::filesystem::remove(s.daemon.file("config.json"));
  account.answer("POST", "/v1/hosts", AccountAnswer{200, setup_answer(relay.url(), std::nullopt)});
  auto fresh = with_watch<Outcome>([&](auto seen) -> asio::awaitable<Outcome> {
    co_return outcome_of(co_await reregister(signed_in, seen, one, clock, place()));
  });
  ASSERT_EQ(fresh, std::nullopt) << setup_error_text(*fresh);
  ASSERT_EQ(registrations().size(), 1u);
  EXPECT_EQ(json::parse(registrations()[0]).at("linked"), false);
  // There was no configuration to replace, so no backup may appear.
  for (const auto& entry : std::filesystem::directory_iterator(s.daemon.home())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("config.json.before-")) << entry.path();
  }
}

TEST_F(Setup, TakeOverStartsTheDesktopsCopyWithoutWaitingForTheRelay) {
  // Another copy runs the service now.
  auto unit = daemon::service_file_of(s.paths(), "/opt/other/corvaneld");
  // The unit file names a program outside the home, which is how the service counts as another
  // copy's.
  write_file(unit->path, unit->text);
  PlaceAndStart job(s.app(), kLongWaits);
  {
    // The guard is held by hand until the block ends, so the first take_over finds it taken and
    // the second finds it free.
    auto held = one.take();
    asio::io_context io;
    auto busy = base::testing::run_until_done(io, take_over(one, job));
    EXPECT_EQ(outcome_of(std::move(busy)), SetupError{SetupError::Busy{}});
  }
  asio::io_context io;
  // No configuration was saved in this home and no watch is passed in, so success can rest on the
  // daemon's start alone.
  auto taken = base::testing::run_until_done(io, take_over(one, job));
  ASSERT_TRUE(taken) << setup_error_text(taken.error());
  EXPECT_TRUE(service_runs_our_copy(s.paths()));
  EXPECT_TRUE(daemon::daemon_answers(s.daemon.home()));
  EXPECT_TRUE(one.take());
}

TEST(ShellState, WhatIsSetUpAndWhetherToUpdate) {
  ServiceHome s;
  AccountStandin standin;
  const std::filesystem::path app = s.daemon.output("app-data");
  auto state_of = [&](device::LocalStatus local, std::optional<std::string> email) {
    // The watch is given its one state here and never moves, so shell_state has to answer from the
    // current value.
    auto [sender, receiver] = base::make_watch(device::Seen{{}, std::move(local)});
    auto client = account_client(standin, std::move(email));
    Account& account = *client;
    asio::io_context io;
    return base::testing::run_until_done(io, shell_state(account, receiver, app));
  };
  // The serialized text is compared, which also fixes the order of the members. The bundled
  // version 0.1.4 is what the cases below are measured against.
  EXPECT_EQ(json::serialize(state_of(device::LocalAbsent{}, std::nullopt)),
            R"({"place":"ok","signedIn":null,"configured":false,"team":false,"linked":false,)"
            R"("service":"none","skipped":false,"bundled":"0.1.4","update":"leave"})");

  ASSERT_TRUE(daemon::save_config(s.paths(), daemon::Config{.relay = "r", .host_id = "h", .host_token = "t",
                                                            .account_key = kAccountKey, .team_id = "team-1"}));
  // The preferences go into the app folder handed to shell_state, apart from the daemon's home,
  // and give "skipped" its true.
  ASSERT_TRUE(write_prefs(app, Prefs{.skipped_sign_in = true}));
  const std::filesystem::path ours = s.daemon.home() / "bin" / "corvaneld";
  struct Case {
    std::string program;
    device::LocalStatus local;
    std::string service;
    std::string update;
  };
  auto at = [](std::string version) { return device::Local{.version = std::move(version)}; };
  // An older daemon, 0.1.3 against 0.1.4, is updated at once if it is our copy and after asking if
  // it is another's. An equal or newer one is left alone, as is "zero", which is no version; 0.2
  // counts as newer with two parts. An unreadable status asks, and no daemon leaves things be.
  const Case cases[] = {
      {ours.string(), at("0.1.3"), "ours", "now"},
      {"/opt/other/corvaneld", at("0.1.3"), "elsewhere", "ask"},
      {ours.string(), at("0.1.4"), "ours", "leave"},
      {ours.string(), at("0.2"), "ours", "leave"},
      {ours.string(), at("zero"), "ours", "leave"},
      {ours.string(), device::LocalUnreadable{}, "ours", "ask"},
      {ours.string(), device::LocalAbsent{}, "ours", "leave"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same unit file, so the service found depends on this case's program
    // alone.
    auto unit = daemon::service_file_of(s.paths(), c.program);
    write_file(unit->path, unit->text);
    json::object state = state_of(c.local, "ana@example.com");
    SCOPED_TRACE(json::serialize(state));
    EXPECT_EQ(state.at("signedIn"), "ana@example.com");
    EXPECT_EQ(state.at("configured"), true);
    EXPECT_EQ(state.at("team"), true);
    EXPECT_EQ(state.at("linked"), true);
    EXPECT_EQ(state.at("skipped"), true);
    EXPECT_EQ(state.at("service"), json::value(c.service));
    EXPECT_EQ(state.at("update"), json::value(c.update));
  }
  // A configuration that cannot be read counts as none for team and linked.
  write_file(s.daemon.file("config.json"), "{");
  json::object damaged = state_of(device::LocalAbsent{}, std::nullopt);
  // Still configured because the file exists, although its content is cut off; a damaged set-up is
  // thus told apart from none.
  EXPECT_EQ(damaged.at("configured"), true);
  EXPECT_EQ(damaged.at("team"), false);
}

}  // namespace
}  // namespace corvanel::desktop
