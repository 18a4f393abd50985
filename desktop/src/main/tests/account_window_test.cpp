// The sign-in and computers commands from the real page of two real app
// windows, against the account stand-in in this process, with the real
// secret store: gnome-keyring unlocked in the test's D-Bus session
// (tests/support/desktop-window-test --keyring).

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "daemon/host/devices.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/main/tests/page_desktop.hpp"
#include "tests/support/account_standin.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/relay_standin.hpp"
#include "tests/support/webdriver_client.hpp"

namespace corvanel::desktop {
namespace {

namespace json = boost::json;
using daemon::testing::read_file;
using daemon::testing::ScopedEnv;
using daemon::testing::TempHome;
using testing::WebDriverClient;
using testing::WebDriverServer;
namespace fs = std::filesystem;

const fs::path kDesktop = CORVANEL_DESKTOP_BINARY;

// Written out by the page itself, so the members come in the order it got them.
constexpr std::string_view kCall =
    "const [cmd, args, done] = arguments;"
    "window.webkit.messageHandlers.corvanel.postMessage({cmd, args})"
    ".then((v) => done(JSON.stringify({reply: v})), (e) => done(JSON.stringify({threw: String(e)})))";

// The page keeps the names of the events it is sent.
constexpr std::string_view kListen =
    "window.__seen = [];"
    "window.__corvanel = Object.assign(window.__corvanel || {}, {event: (name) => window.__seen.push(name)});";

TEST(DesktopAccount, SignInTakeAndRemoveFromThePage) {
  corvanel::testing::AccountStandin standin;
  TempHome home;
  ScopedEnv corvanel_home{"CORVANEL_HOME", home.root().string()};
  ScopedEnv account_url{"CORVANEL_ACCOUNT_URL", standin.origin()};
  WebDriverServer server;
  WebDriverClient client{server};
  auto loaded = [&] {
    return client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; });
  };
  auto call = [&](std::string_view cmd, std::string_view args) {
    auto answer = client.execute_async(kCall, {json::string(cmd), json::parse(args)});
    if (!answer) return "webdriver: " + answer.error().message;
    return answer->is_string() ? std::string(answer->get_string()) : json::serialize(*answer);
  };

  auto started = client.new_session(kDesktop, {"--automation"});
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(loaded());
  auto handles = client.window_handles();
  ASSERT_TRUE(handles && handles->size() == 1u);
  const std::string first = handles->front();
  ASSERT_TRUE(client.execute_sync(kListen));
  auto second = client.new_window();
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(client.switch_to_window(*second));
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(client.execute_sync(kListen));

  const std::string email = "ada@example.com";
  standin.set_code(email, "424242");
  standin.set_hosts(email, R"([{"id":"p1","name":"Desk","online":true,"linked":true,"ready":true}])");
  standin.answer("POST", "/v1/hosts/p1/connect",
                 {200, R"({"relays":["wss://relay.example"],"hostKey":")" + std::string(64, 'c') +
                           R"(","hostName":"Desk","dialToken":"d1","grant":"00ff","grantUntil":1893456000})"});

  EXPECT_EQ(call("account_state", "{}"), R"({"reply":null})");
  EXPECT_EQ(call("send_code", R"({"email":"ada@example.com"})"), R"({"reply":null})");
  // WebDriver hands objects back in an order of its own: compared as values.
  EXPECT_EQ(json::parse(call("sign_in", R"({"email":"ada@example.com","code":"000000"})")),
            json::parse(R"({"reply":{"__err":{"code":"INVALID_OTP","message":"the code is not right","status":400}}})"));
  EXPECT_EQ(call("sign_in", R"({"email":"ada@example.com","code":"424242"})"), R"({"reply":"ada@example.com"})");
  EXPECT_EQ(call("account_check", "{}"), R"({"reply":null})");
  EXPECT_EQ(call("remote_list", "{}"), R"({"reply":[]})");
  // Records' members reach the page in another order than they were
  // written (seen: id, online, ready, linked, name; name, id): compared as
  // values.
  EXPECT_EQ(json::parse(call("remote_account", "{}")),
            json::parse(R"({"reply":[{"id":"p1","name":"Desk","online":true,"linked":true,"ready":true}]})"));

  EXPECT_EQ(json::parse(call("remote_take", R"({"id":"p1"})")), json::parse(R"({"reply":{"id":"p1","name":"Desk"}})"));
  const fs::path machines = home.root() / "app" / "machines.json";
  EXPECT_NE(read_file(machines).find(R"("id": "p1")"), std::string::npos) << read_file(machines);
  EXPECT_EQ(json::parse(call("remote_list", "{}")), json::parse(R"({"reply":[{"id":"p1","name":"Desk"}]})"));
  EXPECT_EQ(call("remote_account", "{}"), R"({"reply":[]})");
  EXPECT_EQ(call("remote_remove", R"({"id":"p1"})"), R"({"reply":null})");
  EXPECT_EQ(read_file(machines), "[]");

  // Both windows were told twice.
  for (const auto& handle : {first, *second}) {
    ASSERT_TRUE(client.switch_to_window(handle));
    auto seen = client.wait_for_script("return window.__seen.join(',')",
                                       [](auto& v) { return v == "machines-changed,machines-changed"; },
                                       std::chrono::seconds(20));
    EXPECT_TRUE(seen) << seen.error().message;
  }
  EXPECT_EQ(call("sign_out", "{}"), R"({"reply":null})");
  EXPECT_EQ(call("account_state", "{}"), R"({"reply":null})");
  EXPECT_EQ(standin.requests("POST", "/api/auth/sign-out").size(), 1u);
}

// The account's own messages reach the page in the person's language: a
// session the service no longer knows ends as "signed_out", and a sign-in
// the service answers without a session as "no_session", each with the
// text of the language the environment names.
TEST(DesktopAccount, TheAccountsMessagesAreInThePersonsLanguage) {
  struct Case {
    std::optional<std::string> language;
    std::string lang;
    std::string code;
    std::string signed_out;
    std::string no_session;
  };
  const Case cases[] = {
      {"ja", "C", "ja", "サインアウトしました。", "サインインしましたが、サービスからセッションが届きませんでした。"},
      {std::nullopt, "C", "en", "Signed out.", "Signed in, but the service sent no session."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    corvanel::testing::AccountStandin standin;
    TempHome home;
    ScopedEnv corvanel_home{"CORVANEL_HOME", home.root().string()};
    ScopedEnv account_url{"CORVANEL_ACCOUNT_URL", standin.origin()};
    ScopedEnv no_choice{"CORVANEL_LANG", std::nullopt};
    ScopedEnv no_all{"LC_ALL", std::nullopt};
    ScopedEnv no_messages{"LC_MESSAGES", std::nullopt};
    ScopedEnv language{"LANGUAGE", c.language};
    ScopedEnv lang{"LANG", c.lang};
    WebDriverServer server;
    WebDriverClient client{server};
    auto call = [&](std::string_view cmd, std::string_view args) {
      auto answer = client.execute_async(kCall, {json::string(cmd), json::parse(args)});
      if (!answer) return json::value("webdriver: " + answer.error().message);
      return answer->is_string() ? json::parse(answer->get_string()) : *answer;
    };
    auto started = client.new_session(kDesktop, {"--automation"});
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; }));

    EXPECT_EQ(call("window_state", "{}").at("reply").at("lang"), json::value(c.code));
    standin.set_code("ada@example.com", "424242");
    EXPECT_EQ(call("sign_in", R"({"email":"ada@example.com","code":"424242"})"),
              json::parse(R"({"reply":"ada@example.com"})"));
    standin.end_sessions();
    json::object ended{{"code", "signed_out"}, {"message", c.signed_out}, {"status", 401}};
    EXPECT_EQ(call("account_check", "{}"), json::value({{"reply", {{"__err", ended}}}}));

    // The sign-in command itself refused: the service answers with no cookie.
    standin.answer("POST", "/api/auth/sign-in/email-otp", {200, "{}"});
    json::object refused{{"code", "no_session"}, {"message", c.no_session}, {"status", 0}};
    EXPECT_EQ(call("sign_in", R"({"email":"ada@example.com","code":"424242"})"),
              json::value({{"reply", {{"__err", refused}}}}));
  }
}


// A computer of the account, opened from the real page through its grant:
// the far corvaneld knows the account's key and no device of this desktop.
// A sign-out from the page ends that pipe, while the pipe to a computer
// paired by its code stays and goes on answering.
TEST(DesktopAccount, AGrantedComputerOpensFromThePageAndASignOutEndsOnlyItsPipe) {
  using daemon::testing::DaemonHome;
  constexpr std::string_view kRunning = "corvaneld running; public key ";
  corvanel::testing::RelayStandin relay{
      corvanel::testing::RelayStandinOptions{.host_token = "host-secret", .dial_token = "dial-secret"}};
  corvanel::testing::AccountStandin standin;
  DaemonHome granted;
  DaemonHome paired;
  std::vector<std::unique_ptr<daemon::testing::Process>> daemons;
  auto start = [&](DaemonHome& far, const std::string& id, std::vector<std::string> more) {
    std::vector<std::string> args{"init",         "--relay",     relay.url() + "/", "--token", "host-secret",
                                  "--dial-token", "dial-secret", "--host-id",       id};
    args.insert(args.end(), more.begin(), more.end());
    auto init = far.run("init", args);
    EXPECT_EQ(init.status, 0) << init.err;
    daemons.push_back(far.start("daemon", {"run"}));
    EXPECT_TRUE(daemon::testing::file_contains(far.output("daemon.err"), std::string(kRunning),
                                               std::chrono::seconds(60)));
    EXPECT_TRUE(relay.wait_until([&](const auto& state) { return state.connected(id); }));
    std::string err = read_file(far.output("daemon.err"));
    return err.substr(err.find(kRunning) + kRunning.size(), 64);
  };
  const std::string granted_key = start(granted, "granted-host", {"--account-key", standin.account_key_hex()});
  start(paired, "paired-host", {});
  ASSERT_FALSE(HasFailure());
  standin.add_computer("granted-host", {relay.url(), granted_key, "dial-secret", "Granted"});
  const std::string email = "ada@example.com";
  standin.set_code(email, "424242");
  standin.set_hosts(email, R"([{"id":"granted-host","name":"Granted","online":true,"linked":true,"ready":true}])");
  daemon::testing::Process pair({CORVANEL_PATH, "pair", "--no-qr"}, paired.environment(), paired.output("pair.out"),
                                paired.output("pair.err"));
  std::string code;
  ASSERT_TRUE(page_tests::eventually([&] {
    code = page_tests::pairing_code_in(read_file(paired.output("pair.out")));
    return !code.empty();
  }));

  TempHome home;
  ScopedEnv account_url{"CORVANEL_ACCOUNT_URL", standin.origin()};
  page_tests::Desktop d{home.root()};
  ASSERT_NO_FATAL_FAILURE(d.start());
  ASSERT_NO_FATAL_FAILURE(d.open_test_page());
  auto kept = d.page(
      "const added = await t.call('remote_add', {code: args[0]});"
      "const signedIn = await t.call('sign_in', {email: args[1], code: '424242'});"
      "const taken = await t.call('remote_take', {id: 'granted-host'});"
      "return {added: added.id, signedIn, taken: taken.id}",
      {json::string(code), json::string(email)});
  EXPECT_EQ(kept, json::parse(R"({"added":"paired-host","signedIn":"ada@example.com","taken":"granted-host"})"))
      << json::serialize(kept);
  EXPECT_EQ(pair.wait(std::chrono::seconds(60)), 0) << read_file(paired.output("pair.err"));
  // Only the grant lets this desktop in there.
  auto devices = daemon::load_devices(daemon::HomePaths{granted.home(), granted.tmux_socket()});
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->empty());

  auto opened = d.page(
      "const open = async (id, name) => {"
      "  const route = t.channel(); window[name] = await t.connectRemote(id, route);"
      "  const reply = await window[name].request('list');"
      "  await t.until(route.state, () => route.state.messages.length > 0);"
      "  return {key: window[name].hostKey.length, ok: reply.ok, route: route.state.messages[0]};"
      "};"
      "return {granted: await open('granted-host', 'g'), paired: await open('paired-host', 'p')}");
  const json::value one = json::parse(R"({"key":64,"ok":true,"route":{"direct":false,"relayLost":false}})");
  EXPECT_EQ(opened, json::value({{"granted", one}, {"paired", one}})) << json::serialize(opened);

  auto after = d.page(
      "await t.call('sign_out', {});"
      "const g = window.g.state; await t.until(g, () => g.lengths.includes(0));"
      "const reply = await window.p.request('list');"
      "const ids = (await t.call('remote_list', {})).map((m) => m.id);"
      "return {grantedEmpties: g.lengths.filter((n) => n === 0).length,"
      " pairedEmpties: window.p.state.lengths.filter((n) => n === 0).length, pairedOk: reply.ok, ids}");
  EXPECT_EQ(after, json::parse(R"({"grantedEmpties":1,"pairedEmpties":0,"pairedOk":true,"ids":["paired-host"]})"))
      << json::serialize(after);
  EXPECT_TRUE(d.client.delete_session());
  for (auto& daemon : daemons) {
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(std::chrono::seconds(60)), 0);
  }
}

}  // namespace
}  // namespace corvanel::desktop
