// The bridge of the real corvanel-desktop, called from its real page with
// WebDriver (tests/support/desktop-window-test runs it under Xvfb).

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "daemon/host/tests/home_fixture.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/webdriver_client.hpp"

namespace corvanel::desktop {
namespace {

namespace json = boost::json;
using daemon::testing::ScopedEnv;
using daemon::testing::TempHome;
using testing::WebDriverClient;
using testing::WebDriverServer;
namespace fs = std::filesystem;

const fs::path kDesktop = CORVANEL_DESKTOP_BINARY;

// One call through the page's message handler: the raw reply, or what it threw.
constexpr std::string_view kCall =
    "const [cmd, args, done] = arguments;"
    "window.webkit.messageHandlers.corvanel.postMessage({cmd, args})"
    ".then((v) => done({reply: v}), (e) => done({threw: String(e)}))";

// One raw call: fetch on the page's own origin; the status and the body.
constexpr std::string_view kFetch =
    "const [path, method, headers, size, done] = arguments;"
    "const init = {method, headers};"
    "if (method === 'POST') init.body = new Uint8Array(size).map((_, i) => i % 251);"
    "fetch(path, init).then(async (r) => done({status: r.status, type: r.headers.get('content-type'),"
    " body: await r.text()}), (e) => done({threw: String(e)}))";

struct Desktop {
  TempHome home;
  ScopedEnv corvanel_home{"CORVANEL_HOME", home.root().string()};
  WebDriverServer server;
  WebDriverClient client{server.port()};

  void start() {
    auto started = client.new_session(kDesktop, {"--automation"});
    ASSERT_TRUE(started) << started.error().message;
    auto ready = client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; });
    ASSERT_TRUE(ready) << ready.error().message;
  }

  json::value call(std::string_view cmd, json::value args) {
    auto answer = client.execute_async(kCall, {json::string(cmd), std::move(args)});
    if (!answer) return json::string("webdriver: " + answer.error().message);
    return *answer;
  }
};

json::value reply(std::string_view text) { return json::parse(text); }

json::value fetched(Desktop& d, std::string_view path, std::string_view method, json::object headers = {},
                    int size = 3) {
  auto answer = d.client.execute_async(kFetch, {json::string(path), json::string(method), headers, size});
  if (!answer) return json::string("webdriver: " + answer.error().message);
  return *answer;
}

TEST(DesktopBridge, CallsAreAnsweredAndRefusedWithThePromisedTexts) {
  Desktop d;
  ASSERT_NO_FATAL_FAILURE(d.start());
  struct Case {
    std::string cmd;
    std::string args;
    std::string reply;
  };
  const std::vector<Case> cases{
      {"local_close", "{}",
       R"({"reply":{"__err":"invalid args `id` for command `local_close`: command local_close missing required key id"}})"},
      {"local_close", R"({"id":-1})",
       R"({"reply":{"__err":"invalid args `id` for command `local_close`: invalid value: integer `-1`, expected u32"}})"},
      {"local_open", R"({"bytes":"__CHANNEL__:one"})",
       R"({"reply":{"__err":"invalid channel `__CHANNEL__:one` for command `local_open`: a channel is __CHANNEL__: followed by its number"}})"},
      // Names outside the permission table are refused before any command.
      {"window_stat", "{}", R"({"reply":{"__err":"this page may not call the app"}})"},
      {"Window_state", "{}", R"({"reply":{"__err":"this page may not call the app"}})"},
      {"plugin:window|set_title", R"({"title":"x"})", R"({"reply":{"__err":"this page may not call the app"}})"},
      // The shell's four keys pass; no command of ours takes them.
      {"plugin:event|listen", "{}", R"({"reply":{"__err":"Command plugin:event|listen not found"}})"},
      {"plugin:event|unlisten", "{}", R"({"reply":{"__err":"Command plugin:event|unlisten not found"}})"},
      {"plugin:window|start_dragging", "{}", R"({"reply":{"__err":"Command plugin:window|start_dragging not found"}})"},
      {"plugin:window|internal_toggle_maximize", "{}",
       R"({"reply":{"__err":"Command plugin:window|internal_toggle_maximize not found"}})"},
      {"sign_in", R"({"email":"a@b","code":"1"})", R"({"reply":{"__err":"not available yet"}})"},
      {"save_view", R"({"view":{"tabs":[1,{"x":null}]}})", R"({"reply":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d.call(c.cmd, json::parse(c.args)), reply(c.reply)) << c.cmd << " " << c.args;
  }
  auto state = d.call("window_state", json::object{});
  ASSERT_TRUE(state.is_object()) << json::serialize(state);
  EXPECT_EQ(state.at("reply").at("view"), json::parse(R"({"tabs":[1,{"x":null}]})")) << json::serialize(state);
  EXPECT_EQ(state.at("reply").at("lang"), "en");
  EXPECT_EQ(state.at("reply").at("pending"), nullptr);
}

}  // namespace
}  // namespace corvanel::desktop

namespace corvanel::desktop {
namespace {

TEST(DesktopBridge, RawBodiesArePostedToIpcAndNothingElseRuns) {
  Desktop d;
  ASSERT_NO_FATAL_FAILURE(d.start());
  auto json_reply = [](std::string body) {
    return json::value{{"status", 200}, {"type", "application/json"}, {"body", body}};
  };
  // A command with JSON arguments refuses a bytes payload.
  EXPECT_EQ(fetched(d, "/__ipc/save_view", "POST"),
            json_reply(R"({"__err":"invalid args `view` for command `save_view`: command save_view expected a value )"
                       R"(for key view but the IPC call used a bytes payload"})"));
  // One without arguments runs.
  auto state = fetched(d, "/__ipc/window_state", "POST");
  ASSERT_TRUE(state.is_object()) << json::serialize(state);
  EXPECT_EQ(state.at("status"), 200) << json::serialize(state);
  EXPECT_EQ(json::parse(state.at("body").as_string()).at("lang"), "en") << json::serialize(state);
  // A name outside the permission table runs nothing.
  auto unknown = fetched(d, "/__ipc/no_such_command", "POST");
  ASSERT_TRUE(unknown.is_object()) << json::serialize(unknown);
  EXPECT_EQ(unknown.at("status"), 403) << json::serialize(unknown);
  // A GET runs nothing.
  auto get = fetched(d, "/__ipc/window_state", "GET");
  ASSERT_TRUE(get.is_object()) << json::serialize(get);
  EXPECT_EQ(get.at("status"), 403) << json::serialize(get);
}

}  // namespace
}  // namespace corvanel::desktop

namespace corvanel::desktop {
namespace {

// The permission table in the real window: every app command with JSON
// arguments, given a bytes payload, gets as far as reading its arguments;
// commands without arguments that change nothing are answered; none of
// them is refused by the check.
TEST(DesktopBridge, AnAppWindowPassesTheCheckForItsCommands) {
  Desktop d;
  ASSERT_NO_FATAL_FAILURE(d.start());
  for (std::string_view name : {"save_view", "new_window", "enable", "send_code", "sign_in", "pair_revoke",
                                "device_remove", "set_awake", "set_login_item", "local_open", "local_close",
                                "remote_add", "remote_remove", "remote_take", "remote_open", "preview_open",
                                "open_link"}) {
    auto answer = fetched(d, "/__ipc/" + std::string(name), "POST");
    ASSERT_TRUE(answer.is_object()) << json::serialize(answer);
    EXPECT_EQ(answer.at("status"), 200) << name << " " << json::serialize(answer);
    EXPECT_NE(json::serialize(answer).find("bytes payload"), std::string::npos) << name << " " << json::serialize(answer);
  }
  auto send = fetched(d, "/__ipc/local_send", "POST");
  ASSERT_TRUE(send.is_object()) << json::serialize(send);
  EXPECT_EQ(send.at("status"), 200) << json::serialize(send);
  for (std::string_view name : {"window_state", "shell_state", "update_state", "local_host", "login_item",
                                "pair_current", "remote_list", "remote_account", "account_state", "pair_end"}) {
    auto answer = d.call(name, json::object{});
    EXPECT_EQ(json::serialize(answer).find("may not call"), std::string::npos) << name << " " << json::serialize(answer);
    EXPECT_TRUE(answer.is_object() && answer.as_object().contains("reply")) << name << " " << json::serialize(answer);
  }
}

}  // namespace
}  // namespace corvanel::desktop

namespace corvanel::desktop {
namespace {

using daemon::testing::DaemonHome;
using daemon::testing::file_contains;

// local_open from the real page reaches the real daemon's attach.sock, and
// the pipe's end comes back to the page on its channel.
TEST(DesktopBridge, LocalOpenReachesTheRealDaemon) {
  DaemonHome home;
  ScopedEnv corvanel_home("CORVANEL_HOME", home.home().string());
  auto daemon = home.start("run", {"run"});
  ASSERT_TRUE(file_contains(home.output("run.err"), "corvaneld running; public key ", std::chrono::seconds(60)));
  WebDriverServer server;
  WebDriverClient client(server.port());
  ASSERT_TRUE(client.new_session(kDesktop, {"--automation"}));
  ASSERT_TRUE(client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; }));
  // The page's own receiver, watched: channel 900 is none of its own, so
  // what comes on it is only recorded.
  auto opened = client.execute_async(
      "const [done] = arguments; const page = window.__corvanel; const deliver = page.deliver.bind(page);"
      "window.got = []; page.deliver = (c, i, k, d) => { window.got.push([c, i, k, d]); deliver(c, i, k, d); };"
      "window.webkit.messageHandlers.corvanel.postMessage({cmd: 'local_open', args: {bytes: '__CHANNEL__:900'}})"
      ".then(done, (e) => done({threw: e}))");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, 1) << json::serialize(*opened);

  daemon->signal(SIGTERM);
  auto got = client.wait_for_script("return window.got", [](const json::value& v) {
    return v.is_array() && !v.as_array().empty() && v.as_array().back().as_array()[2] == "end";
  });
  ASSERT_TRUE(got) << got.error().message;
  const auto& messages = got->as_array();
  ASSERT_GE(messages.size(), 2u) << json::serialize(*got);
  EXPECT_EQ(messages[messages.size() - 2], json::parse(R"([900, )" + std::to_string(messages.size() - 2) + R"(, "bytes", ""])"))
      << json::serialize(*got);
  EXPECT_EQ(daemon->wait(std::chrono::seconds(60)), 0);
  EXPECT_TRUE(client.delete_session());
}

}  // namespace
}  // namespace corvanel::desktop
