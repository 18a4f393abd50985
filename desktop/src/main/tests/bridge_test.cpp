// The bridge of the real corvanel-desktop, called from its pages with
// WebDriver (tests/support/desktop-window-test runs it under Xvfb). Most
// tests load the window tests' own page (tests/support/desktop-pages),
// which --automation serves from CORVANEL_AUTOMATION_PAGES, with the
// session link compiled from desktop/web by the project's tsc.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "daemon/host/config.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/windows/book.hpp"
#include "device/daemon_link.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/relay_standin.hpp"
#include "tests/support/webdriver_client.hpp"
#include "desktop/src/main/tests/page_desktop.hpp"

namespace corvanel::desktop {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using daemon::testing::DaemonHome;
using daemon::testing::ScopedEnv;
using daemon::testing::TempHome;
using testing::program_output;
using testing::WebDriverClient;
using testing::WebDriverServer;
using namespace page_tests;

json::value reply(std::string_view text) { return json::parse(text); }

// A stand-in for the daemon's attach.sock: each accepted connection is
// served on a thread of its own and closed after.
class AttachStandIn {
 public:
  AttachStandIn(const fs::path& path, std::function<void(int)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 8) != 0) {
      ADD_FAILURE() << "attach.sock stand-in: " << std::strerror(errno);
    }
    accepting_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard lock(mutex_);
        connections_.push_back(c);
        served_.emplace_back([this, c] { serve_(c); });
      }
    });
  }
  AttachStandIn(const AttachStandIn&) = delete;
  AttachStandIn& operator=(const AttachStandIn&) = delete;
  ~AttachStandIn() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accepting_.join();
    std::lock_guard lock(mutex_);
    // The program may still hold its ends.
    for (int c : connections_) ::shutdown(c, SHUT_RDWR);
    for (auto& t : served_) t.join();
    for (int c : connections_) ::close(c);
  }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  std::thread accepting_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> served_;
};

// What a sink read from all its connections, and how many of those that
// brought bytes ended. The app's daemon watch dials attach.sock too, again
// and again, and ends each link at once, sending nothing (the stand-in's
// home has no computer key): only the pages' pipes bring bytes, so a test
// that counts ends sends something through each pipe it counts.
struct Sunk {
  std::mutex mutex;
  std::string bytes;
  int ended = 0;

  std::function<void(int)> serve() {
    return [this](int fd) {
      char buffer[65536];
      bool brought = false;
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        brought = true;
        std::lock_guard lock(mutex);
        bytes.append(buffer, std::size_t(n));
      }
      std::lock_guard lock(mutex);
      if (brought) ++ended;
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return bytes.size();
  }
  int ends() {
    std::lock_guard lock(mutex);
    return ended;
  }
};

// Opens a pipe from the test page and keeps it as window.p; its number.
constexpr std::string_view kOpenPipe =
    "const ch = t.channel(); const pipe = await t.call('local_open', {bytes: ch.text});"
    "window.p = {pipe, ch}; return pipe;";

TEST(DesktopBridge, CallsAreAnsweredAndRefusedWithThePromisedTexts) {
  TempDesktop t;
  Desktop& d = t.d;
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
      {"remote_add", R"({"code":"x"})", R"({"reply":{"__err":"not a pairing code"}})"},
      {"save_view", R"({"view":{"tabs":[1,{"x":null}]}})", R"({"reply":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d.call(c.cmd, json::parse(c.args)), reply(c.reply)) << c.cmd << " " << c.args;
  }
  // A message that is no {cmd, args} runs nothing.
  for (std::string_view message : {R"("window_state")", R"({"args":{}})", R"({"cmd":"window_state","args":[]})"}) {
    auto answer = d.client.execute_async(
        "const [message, done] = arguments;"
        "window.webkit.messageHandlers.corvanel.postMessage(JSON.parse(message)).then(done, (e) => done(String(e)))",
        {json::string(message)});
    EXPECT_EQ(answer.value_or(nullptr), reply(R"({"__err":"a call is an object {cmd, args}"})")) << message;
  }
  auto state = d.call("window_state", json::object{});
  ASSERT_TRUE(state.is_object()) << json::serialize(state);
  EXPECT_EQ(state.at("reply").at("view"), json::parse(R"({"tabs":[1,{"x":null}]})")) << json::serialize(state);
  EXPECT_EQ(state.at("reply").at("lang"), "en");
  EXPECT_EQ(state.at("reply").at("pending"), nullptr);

  // A lone surrogate in a page's text (as a far daemon's odd terminal id
  // brings) is read as U+FFFD: the view is saved, the call not refused.
  auto odd = d.client.execute_async(
      "const [done] = arguments;"
      "window.webkit.messageHandlers.corvanel.postMessage({cmd: 'save_view', args: {view: {id: 'a\\ud800b'}}})"
      ".then(done, (e) => done(String(e)))",
      {});
  EXPECT_EQ(odd.value_or(json::string("webdriver failed")), json::value(nullptr));
  auto saved = d.call("window_state", json::object{});
  ASSERT_TRUE(saved.is_object()) << json::serialize(saved);
  EXPECT_EQ(saved.at("reply").at("view"), json::parse(R"({"id":"a\ufffdb"})")) << json::serialize(saved);
}

TEST(DesktopBridge, RawBodiesArePostedToIpcAndNothingElseRuns) {
  TempDesktop t;
  Desktop& d = t.d;
  ASSERT_NO_FATAL_FAILURE(d.start());
  auto json_reply = [](std::string body) {
    return json::value{{"status", 200}, {"type", "application/json"}, {"body", body}};
  };
  // A command with JSON arguments refuses a bytes payload.
  EXPECT_EQ(d.fetched("/__ipc/save_view", "POST"),
            json_reply(R"({"__err":"invalid args `view` for command `save_view`: command save_view expected a value )"
                       R"(for key view but the IPC call used a bytes payload"})"));
  // A body no page sends is refused before any command sees it.
  auto huge = d.fetched("/__ipc/local_send", "POST", {{"pipe", "1"}}, 16 * 1024 * 1024 + 1);
  ASSERT_TRUE(huge.is_object()) << json::serialize(huge);
  EXPECT_EQ(huge.at("status"), 413) << json::serialize(huge);
  EXPECT_EQ(huge.at("body"), "the body is larger than 16 MiB") << json::serialize(huge);
  // One without arguments runs.
  auto state = d.fetched("/__ipc/window_state", "POST");
  ASSERT_TRUE(state.is_object()) << json::serialize(state);
  EXPECT_EQ(state.at("status"), 200) << json::serialize(state);
  EXPECT_EQ(json::parse(state.at("body").as_string()).at("lang"), "en") << json::serialize(state);
  // A name outside the permission table runs nothing.
  auto unknown = d.fetched("/__ipc/no_such_command", "POST");
  ASSERT_TRUE(unknown.is_object()) << json::serialize(unknown);
  EXPECT_EQ(unknown.at("status"), 403) << json::serialize(unknown);
  // A GET runs nothing.
  auto get = d.fetched("/__ipc/window_state", "GET");
  ASSERT_TRUE(get.is_object()) << json::serialize(get);
  EXPECT_EQ(get.at("status"), 403) << json::serialize(get);
}

TEST(DesktopBridge, ThePipeHeaderNamesThePipe) {
  TempDesktop t;
  Desktop& d = t.d;
  Sunk sunk;
  AttachStandIn attach(t.temp.root() / "attach.sock", sunk.serve());
  ASSERT_NO_FATAL_FAILURE(d.start());
  ASSERT_NO_FATAL_FAILURE(d.open_test_page());
  auto pipe = d.page(kOpenPipe);
  ASSERT_EQ(pipe, 1) << json::serialize(pipe);
  struct Case {
    std::optional<std::string> header;
    // The error text, none for success.
    std::optional<std::string> error;
  };
  const std::string no_pipe = "no pipe is named";
  const std::vector<Case> cases{
      {"+1", std::nullopt},
      {"1", std::nullopt},
      // fetch trims blanks around a header's value before it leaves the page.
      {" 1", std::nullopt},
      {"1a", no_pipe},
      {"", no_pipe},
      {"4294967296", no_pipe},
      {"-1", no_pipe},
      {"++1", no_pipe},
      {std::nullopt, no_pipe},
      {"7", std::string("the connection is closed")},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    json::object headers;
    if (c.header) headers["pipe"] = *c.header;
    auto answer = d.page("try { return {ok: await t.post('local_send', args[0], t.encoder.encode('abc'))}; }"
                         "catch (e) { return {err: e}; }",
                         {headers});
    json::value expected = c.error ? json::value{{"err", *c.error}} : json::value{{"ok", nullptr}};
    EXPECT_EQ(answer, expected) << (c.header ? "[" + *c.header + "]" : "missing");
    if (!c.error) sent += 3;
  }
  EXPECT_TRUE(eventually([&] { return sunk.size() == sent; })) << sunk.size();
  // A call with JSON arguments carries no headers, so it names no pipe.
  EXPECT_EQ(d.call("local_send", json::parse(R"({"pipe":1})")), reply(R"({"reply":{"__err":"no pipe is named"}})"));
}

// The generator both sides run for the big body.
std::string big_body(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 1;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return out;
}

TEST(DesktopBridge, EightMebibytesArriveIntactAndAFloodKeepsItsOrder) {
  TempDesktop t;
  Desktop& d = t.d;
  Sunk sunk;
  constexpr int kMessages = 20000;
  constexpr std::size_t kMessageSize = 100;
  // Numbered messages as fast as the pipe takes them, then the end.
  auto flood = [&](int fd) {
    std::string all;
    for (int i = 0; i < kMessages; ++i) {
      std::string m(kMessageSize, char('a' + i % 26));
      for (int b = 0; b < 4; ++b) m[b] = char(std::uint32_t(i) >> (24 - 8 * b));
      all += m;
    }
    for (std::size_t at = 0; at < all.size();) {
      // The daemon watch's links close at once: no SIGPIPE for those.
      ssize_t n = ::send(fd, all.data() + at, std::min<std::size_t>(4096, all.size() - at), MSG_NOSIGNAL);
      if (n <= 0) return;
      at += std::size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    sunk.serve()(fd);
  };
  AttachStandIn attach(t.temp.root() / "attach.sock", flood);
  ASSERT_NO_FATAL_FAILURE(d.start());
  ASSERT_NO_FATAL_FAILURE(d.open_test_page());
  ASSERT_EQ(d.page(kOpenPipe), 1);

  constexpr std::size_t kBig = 8 << 20;
  auto sent = d.page(
      "const b = new Uint8Array(args[0]); let x = 1;"
      "for (let i = 0; i < b.length; i++) { x = (Math.imul(x, 1103515245) + 12345) >>> 0; b[i] = x >>> 24; }"
      "const start = performance.now(); const answer = await t.send(window.p.pipe, b);"
      "return {answer, ms: performance.now() - start};",
      {kBig});
  ASSERT_TRUE(sent.is_object()) << json::serialize(sent);
  EXPECT_EQ(sent.at("answer"), nullptr) << json::serialize(sent);
  std::cout << "8 MiB through one local_send: " << json::serialize(sent.at("ms")) << " ms\n";
  ASSERT_TRUE(eventually([&] { return sunk.size() >= kBig; })) << sunk.size();
  EXPECT_TRUE(sunk.bytes == big_body(kBig));

  // Every message in order, then exactly one empty one.
  auto order = d.page(
      "const s = window.p.ch.state; await t.until(s, () => s.messages.some((m) => m.length === 0));"
      "const lengths = s.messages.map((m) => m.length); const empties = lengths.filter((n) => n === 0).length;"
      "const all = new Uint8Array(lengths.reduce((a, n) => a + n, 0)); let at = 0;"
      "for (const m of s.messages) { all.set(m, at); at += m.length; }"
      "const view = new DataView(all.buffer); let inOrder = all.length === args[0] * args[1];"
      "for (let i = 0; inOrder && i < args[0]; i++) inOrder = view.getUint32(i * args[1]) === i;"
      "return {inOrder, empties, lastEmpty: lengths[lengths.length - 1] === 0, most: Math.max(...lengths)};",
      {kMessages, kMessageSize});
  EXPECT_EQ(order, json::parse(R"({"inOrder":true,"empties":1,"lastEmpty":true,"most":65536})")) << json::serialize(order);
}

std::vector<Win> booked(const fs::path& app) {
  auto text = daemon::testing::read_file(app / "windows.json");
  auto windows = read_book_text(text);
  return windows ? *windows : std::vector<Win>{};
}

constexpr std::string_view kSendAbc =
    "try { return {ok: await t.send(args[0], t.encoder.encode('abc'))}; } catch (e) { return {err: e}; }";

TEST(DesktopBridge, AWindowReachesOnlyItsOwnPipesAndAReloadOrCloseEndsThem) {
  TempDesktop t;
  Desktop& d = t.d;
  ASSERT_NO_FATAL_FAILURE(d.start());
  ASSERT_NO_FATAL_FAILURE(d.open_test_page());
  auto handles = d.client.window_handles();
  std::string a = handles.value_or(std::vector<std::string>{}).at(0);
  std::string b = d.second_window();
  ASSERT_FALSE(b.empty());
  // attach.sock only once both windows left desktop.html: its frame asks
  // local_host, whose probe of attach.sock would be one more connection
  // that ends.
  Sunk sunk;
  AttachStandIn attach(t.temp.root() / "attach.sock", sunk.serve());
  ASSERT_TRUE(d.client.switch_to_window(a));
  ASSERT_EQ(d.page(kOpenPipe), 1);
  ASSERT_TRUE(d.client.switch_to_window(b));
  ASSERT_EQ(d.page(kOpenPipe), 2);
  EXPECT_EQ(d.page(kSendAbc, {2}), json::parse(R"({"ok":null})"));

  // Window b cannot send to a's pipe, and closing it there does nothing.
  EXPECT_EQ(d.page(kSendAbc, {1}), json::parse(R"({"err":"the connection is closed"})"));
  EXPECT_EQ(d.page("return await t.call('local_close', {id: 1})"), nullptr);
  ASSERT_TRUE(d.client.switch_to_window(a));
  EXPECT_EQ(d.page(kSendAbc, {1}), json::parse(R"({"ok":null})"));
  EXPECT_TRUE(eventually([&] { return sunk.size() == 6; })) << sunk.size();
  EXPECT_EQ(sunk.ends(), 0);

  // A reload ends only that window's pipes.
  ASSERT_TRUE(d.client.switch_to_window(b));
  ASSERT_NO_FATAL_FAILURE(d.open_test_page());
  EXPECT_TRUE(eventually([&] { return sunk.ends() == 1; })) << sunk.ends();
  EXPECT_EQ(d.page(kSendAbc, {2}), json::parse(R"({"err":"the connection is closed"})"));
  ASSERT_TRUE(d.client.switch_to_window(a));
  EXPECT_EQ(d.page(kSendAbc, {1}), json::parse(R"({"ok":null})"));
  ASSERT_TRUE(eventually([&] { return booked(t.temp.root() / "app").size() == 2; }));

  // Closing a, one of two, from its page ends its pipe and its book record.
  // The window may go before WebDriver has read the script's result, so the
  // call is made after the script returned and its result is not looked at.
  (void)d.page("setTimeout(() => t.call('close_window'), 0); return null");
  EXPECT_TRUE(eventually([&] { return sunk.ends() == 2; })) << sunk.ends();
  EXPECT_TRUE(eventually([&] { return booked(t.temp.root() / "app").size() == 1; }));
  ASSERT_TRUE(d.client.switch_to_window(b));
  EXPECT_EQ(d.page(kOpenPipe), 3);
  EXPECT_EQ(d.page(kSendAbc, {3}), json::parse(R"({"ok":null})"));
  EXPECT_TRUE(eventually([&] { return sunk.size() == 12; })) << sunk.size();
}

TEST(DesktopBridge, EventsReachEveryWindowOrTheFrontOne) {
  TempDesktop t;
  Desktop& d = t.d;
  ASSERT_NO_FATAL_FAILURE(d.start());
  ASSERT_NO_FATAL_FAILURE(d.open_test_page());
  auto handles = d.client.window_handles();
  std::string a = handles.value_or(std::vector<std::string>{}).at(0);
  std::string b = d.second_window();
  ASSERT_FALSE(b.empty());

  EXPECT_EQ(d.page("return await t.call('automation_emit', {event: 'machines-changed', payload: null, to: 'all'})"),
            nullptr);
  for (const auto& w : {a, b}) {
    ASSERT_TRUE(d.client.switch_to_window(w));
    EXPECT_EQ(d.page("return await t.untilEvents(1)"), json::parse(R"([{"name":"machines-changed","payload":null}])"))
        << w;
  }
  // A go for the front window goes to one of them at once, held for none.
  EXPECT_EQ(d.page("return await t.call('automation_emit', {event: 'go', payload: 'term-7', to: 'front'})"), nullptr);
  auto goes = [&](const std::string& w) {
    EXPECT_TRUE(d.client.switch_to_window(w));
    auto n = d.page("return t.events.filter((e) => e.name === 'go' && e.payload === 'term-7').length");
    return n.is_int64() ? int(n.as_int64()) : -1;
  };
  EXPECT_TRUE(eventually([&] { return goes(a) + goes(b) == 1; }));
  for (const auto& w : {a, b}) {
    ASSERT_TRUE(d.client.switch_to_window(w));
    EXPECT_EQ(d.page("return (await t.call('window_state')).pending"), nullptr);
  }
}

// A go that comes while no app window is open (the app started for the
// tray) opens one and is held for it: its page gets it once, through
// window_state, and opens the terminal. The computer is set up, so the page
// starts on the desk (a first-run screen takes no go).
TEST(DesktopBridge, AHeldGoIsGivenOnceThroughWindowState) {
  // Before WebKitWebDriver starts, which starts the program.
  ScopedEnv emit("CORVANEL_AUTOMATION_EMIT", R"({"event":"go","payload":"term-7"})");
  TempDesktop t;
  Desktop& d = t.d;
  ASSERT_TRUE(daemon::save_config(daemon::HomePaths{t.temp.root(), "unused"},
                                  daemon::Config{.relay = "wss://relay.example", .host_id = "h1", .host_token = "t"}));
  auto started = d.client.new_session(kDesktop, {"--automation", "--menu-bar"});
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(d.client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; }));
  // The page took it with its own window_state at its start and opened the
  // terminal once the shell state was known (its view, saved, shows it);
  // a later window_state finds nothing held.
  auto shows_it = [&] {
    auto windows = booked(t.temp.root() / "app");
    if (windows.size() != 1 || !windows[0].view.is_object()) return false;
    const auto* tabs = windows[0].view.as_object().if_contains("tabs");
    return tabs && tabs->is_array() && tabs->as_array().size() == 1 &&
           tabs->as_array()[0].at("root").at("term") == "term-7";
  };
  EXPECT_TRUE(eventually(shows_it)) << daemon::testing::read_file(t.temp.root() / "app" / "windows.json");
  EXPECT_EQ(d.call("window_state", json::object{}).at("reply").at("pending"), nullptr);
  // The one window opened for it.
  EXPECT_EQ(d.client.window_handles().value_or(std::vector<std::string>{}).size(), 1u);
}

// The test's program has no tmux beside it, so its start job fails soon:
// the second call answers busy only when it came while the first still ran.
TEST(DesktopBridge, LocalStartTwiceAtOnceRunsOneJob) {
  TempDesktop t;
  Desktop& d = t.d;
  ASSERT_NO_FATAL_FAILURE(d.start());
  ASSERT_NO_FATAL_FAILURE(d.open_test_page());
  auto both = d.page(
      "const one = () => t.call('local_start').then(() => 'ok', (e) => e);"
      "return await Promise.all([one(), one()])");
  ASSERT_TRUE(both.is_array() && both.as_array().size() == 2) << json::serialize(both);
  const json::value busy = "This is already in progress. Wait for it to finish.";
  int ran = 0;
  for (const auto& answer : both.as_array()) {
    EXPECT_TRUE(answer.is_string() && answer != "ok") << json::serialize(both);
    ran += answer != busy;
  }
  EXPECT_GE(ran, 1) << json::serialize(both);
}

// Against the real daemon: the page runs the session protocol over a pipe.
TEST(DesktopBridge, APageTalksToTheDaemonThroughItsPipe) {
  DaemonHome daemon_home;
  auto daemon = daemon_home.start("daemon", {"run"});
  ASSERT_TRUE(eventually([&] {
    return fs::exists(daemon_home.file("attach.sock")) && device::read_computer_key(daemon_home.home()).ok();
  })) << daemon::testing::read_file(daemon_home.output("daemon.err"));
  auto key = device::read_computer_key(daemon_home.home());
  ASSERT_TRUE(key) << key.error().message;
  std::string host_key = hex::encode(ByteView(key->data(), key->size()));

  Desktop d(daemon_home.home());
  ASSERT_NO_FATAL_FAILURE(d.start());
  ASSERT_NO_FATAL_FAILURE(d.open_test_page());
  constexpr std::string_view kConnect =
      "window.s = await t.connect(args[0]); const reply = await window.s.request('list');"
      "return {ok: reply.ok, data: reply.data !== undefined}";
  auto a = d.page(kConnect, {json::string(host_key)});
  ASSERT_TRUE(a.is_object()) << json::serialize(a);
  EXPECT_EQ(a, json::parse(R"({"ok":true,"data":true})"));
  auto handles = d.client.window_handles();
  ASSERT_TRUE(handles && !handles->empty());
  std::string first = handles->at(0);
  std::string second = d.second_window();
  auto b = d.page(kConnect, {json::string(host_key)});
  ASSERT_TRUE(b.is_object()) << json::serialize(b);
  EXPECT_EQ(b, json::parse(R"({"ok":true,"data":true})"));

  // Closing the first window leaves the second one's pipe answering.
  ASSERT_TRUE(d.client.switch_to_window(first));
  ASSERT_TRUE(d.client.close_window());
  ASSERT_TRUE(d.client.switch_to_window(second));
  EXPECT_EQ(d.page("return (await window.s.request('list')).ok"), true);

  // The daemon stopping ends the pipe with exactly one empty message: once
  // the pipe is closed too, its channel's end says nothing more follows.
  daemon->signal(SIGTERM);
  ASSERT_TRUE(daemon->wait());
  auto ended = d.page(
      "const s = window.s.state; await t.until(s, () => s.lengths.includes(0));"
      "await t.call('local_close', {id: window.s.pipe}); await t.until(s, () => s.ended);"
      "return {empties: s.lengths.filter((n) => n === 0).length, last: s.lengths[s.lengths.length - 1]}");
  EXPECT_EQ(ended, json::parse(R"({"empties":1,"last":0})")) << json::serialize(ended);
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
  TempHome temp;
  Desktop d{temp.root()};
  ASSERT_NO_FATAL_FAILURE(d.start());
  for (std::string_view name : {"save_view", "new_window", "enable", "send_code", "sign_in", "pair_revoke",
                                "device_remove", "set_awake", "set_login_item", "local_open", "local_close",
                                "remote_add", "remote_remove", "remote_take", "remote_open", "preview_open",
                                "open_link"}) {
    auto answer = d.fetched("/__ipc/" + std::string(name), "POST");
    ASSERT_TRUE(answer.is_object()) << json::serialize(answer);
    EXPECT_EQ(answer.at("status"), 200) << name << " " << json::serialize(answer);
    EXPECT_NE(json::serialize(answer).find("bytes payload"), std::string::npos) << name << " " << json::serialize(answer);
  }
  auto send = d.fetched("/__ipc/local_send", "POST");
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
  WebDriverClient client(server);
  ASSERT_TRUE(client.new_session(kDesktop, {"--automation"}));
  ASSERT_TRUE(client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; }));
  // The page's own receiver, watched: channel 900 is none of its own, so
  // what comes on it is only recorded. The page's own link to this
  // computer has a pipe and channels too: only 900's messages are kept.
  auto opened = client.execute_async(
      "const [done] = arguments; const page = window.__corvanel; const deliver = page.deliver.bind(page);"
      "window.got = []; page.deliver = (c, i, k, d) => { if (c === 900) window.got.push([c, i, k, d]); deliver(c, i, k, d); };"
      "window.webkit.messageHandlers.corvanel.postMessage({cmd: 'local_open', args: {bytes: '__CHANNEL__:900'}})"
      ".then(done, (e) => done({threw: e}))");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_TRUE(opened->is_int64() && opened->as_int64() >= 1) << json::serialize(*opened);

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

// remote_add and remote_open from the real page: the code that `corvanel
// pair` prints on a far home adds the computer, and the page's own link
// shakes hands on the pipe under the key that remote_open answers, its
// list answered by the far daemon through the relay stand-in.
TEST(DesktopBridge, APageAddsAFarComputerByItsCodeAndTalksToItThroughTheRelay) {
  corvanel::testing::RelayStandin relay{
      corvanel::testing::RelayStandinOptions{.host_token = "host-secret", .dial_token = "dial-secret"}};
  DaemonHome far;
  auto init = far.run("init", {"init", "--relay", relay.url() + "/", "--token", "host-secret", "--dial-token",
                               "dial-secret", "--host-id", "far-host"});
  ASSERT_EQ(init.status, 0) << init.err;
  auto daemon = far.start("daemon", {"run"});
  ASSERT_TRUE(file_contains(far.output("daemon.err"), "corvaneld running; public key ", std::chrono::seconds(60)));
  ASSERT_TRUE(relay.wait_until([](const auto& state) { return state.connected("far-host"); }));
  daemon::testing::Process pair({CORVANEL_PATH, "pair", "--no-qr"}, far.environment(), far.output("pair.out"),
                                far.output("pair.err"));
  std::string code;
  ASSERT_TRUE(eventually([&] {
    code = pairing_code_in(daemon::testing::read_file(far.output("pair.out")));
    return !code.empty();
  }));

  TempDesktop t;
  Desktop& d = t.d;
  ASSERT_NO_FATAL_FAILURE(d.start());
  ASSERT_NO_FATAL_FAILURE(d.open_test_page());
  auto added = d.page("return await t.call('remote_add', {code: args[0]})", {json::string(code)});
  ASSERT_TRUE(added.is_object() && added.as_object().contains("name")) << json::serialize(added);
  EXPECT_EQ(added.at("id"), "far-host");
  EXPECT_EQ(pair.wait(std::chrono::seconds(60)), 0) << daemon::testing::read_file(far.output("pair.err"));

  auto opened = d.page(
      "const route = t.channel(); window.r = await t.connectRemote(args[0], route);"
      "const reply = await window.r.request('list');"
      "await t.until(route.state, () => route.state.messages.length > 0);"
      "const seen = await t.untilEvents(1);"
      "return {pipe: window.r.pipe, key: window.r.hostKey.length, ok: reply.ok, listed: Array.isArray(reply.data),"
      " route: route.state.messages[0], events: seen.map((e) => e.name)}",
      {json::string("far-host")});
  EXPECT_EQ(opened, json::parse(R"({"pipe":1,"key":64,"ok":true,"listed":true,)"
                                R"("route":{"direct":false,"relayLost":false},"events":["machines-changed"]})"))
      << json::serialize(opened);

  // The code worked once.
  auto again = d.page("try { await t.call('remote_add', {code: args[0]}); return 'added'; } catch (e) { return e; }",
                      {json::string(code)});
  EXPECT_EQ(again, "the computer did not accept this device: it may need pairing again");

  // The far computer going ends the pipe with one empty message.
  daemon->signal(SIGTERM);
  ASSERT_TRUE(daemon->wait());
  auto ended = d.page(
      "const s = window.r.state; await t.until(s, () => s.lengths.includes(0));"
      "await t.call('local_close', {id: window.r.pipe}); await t.until(s, () => s.ended);"
      "return {empties: s.lengths.filter((n) => n === 0).length, last: s.lengths[s.lengths.length - 1]}");
  EXPECT_EQ(ended, json::parse(R"({"empties":1,"last":0})")) << json::serialize(ended);
  EXPECT_TRUE(d.client.delete_session());
}

}  // namespace
}  // namespace corvanel::desktop
