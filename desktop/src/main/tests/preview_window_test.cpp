// Previews in the real corvanel-desktop (WebDriver under Xvfb): the test
// page opens a pipe to a far computer (the real corvaneld behind the relay
// stand-in) and asks for a preview of a web server on that computer's
// loopback; the preview window shows the page through its proxy, and its
// proxy ends with the preview window or with the app window that opened it.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "desktop/src/main/tests/page_desktop.hpp"
#include "desktop/src/preview/tests/web_standin.hpp"
#include "tests/support/relay_standin.hpp"

namespace corvanel::desktop {
namespace {

using namespace page_tests;
using daemon::testing::DaemonHome;
using daemon::testing::file_contains;

const fs::path kArtefacts = CORVANEL_ARTEFACT_DIR;

// True once nothing listens on the port any more.
bool refused(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
  return error == boost::asio::error::connection_refused;
}

std::string pixel(const fs::path& png, int x, int y) {
  auto text = program_output({"convert", png.string(), "-format",
                              "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"});
  return text ? *text : text.error().message;
}

// The titles of the X windows whose name holds `part`.
std::vector<std::string> titles_with(const std::string& part) {
  std::vector<std::string> out;
  auto ids = program_output({"xdotool", "search", "--name", part});
  if (!ids) return out;
  std::istringstream lines(*ids);
  for (std::string id; std::getline(lines, id);) {
    auto name = program_output({"xprop", "-id", id, "_NET_WM_NAME"});
    if (name) out.push_back(*name);
  }
  return out;
}

// The port of a proxy address http://127.0.0.1:<port>/...
std::uint16_t port_of(const std::string& url) {
  const std::string start = "http://127.0.0.1:";
  if (!url.starts_with(start)) return 0;
  return std::uint16_t(std::stoi(url.substr(start.size())));
}

class DesktopPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto init = far.run("init", {"init", "--relay", relay.url() + "/", "--token", "host-secret", "--dial-token",
                                 "dial-secret", "--host-id", "far-host"});
    ASSERT_EQ(init.status, 0) << init.err;
    daemon = far.start("daemon", {"run"});
    ASSERT_TRUE(file_contains(far.output("daemon.err"), "corvaneld running; public key ", std::chrono::seconds(60)));
    ASSERT_TRUE(relay.wait_until([](const auto& state) { return state.connected("far-host"); }));
    daemon::testing::Process pair({CORVANEL_PATH, "pair", "--no-qr"}, far.environment(), far.output("pair.out"),
                                  far.output("pair.err"));
    std::string code;
    ASSERT_TRUE(eventually([&] {
      code = pairing_code_in(daemon::testing::read_file(far.output("pair.out")));
      return !code.empty();
    }));
    ASSERT_NO_FATAL_FAILURE(d.start());
    ASSERT_NO_FATAL_FAILURE(d.open_test_page());
    auto added = d.page("return await t.call('remote_add', {code: args[0]})", {json::string(code)});
    ASSERT_TRUE(added.is_object() && added.as_object().contains("name")) << json::serialize(added);
    EXPECT_EQ(pair.wait(std::chrono::seconds(60)), 0) << daemon::testing::read_file(far.output("pair.err"));
    auto handles = d.client.window_handles();
    ASSERT_TRUE(handles && handles->size() == 1);
    app = handles->front();
    ASSERT_NO_FATAL_FAILURE(connect_far());
  }

  // A pipe to the far computer from the current window's page, as window.r.
  void connect_far() {
    auto pipe = d.page("window.r = await t.connectRemote('far-host', t.channel()); return window.r.pipe");
    ASSERT_TRUE(pipe.is_int64()) << json::serialize(pipe);
  }

  // preview_open from the current window's page on its own pipe, or on `pipe`.
  json::value preview(const std::string& path, std::optional<int> pipe = std::nullopt) {
    return d.page("try { return await t.call('preview_open', {pipe: args[0] ?? window.r.pipe, host: 'far-host',"
                  " url: args[1]}); } catch (e) { return {threw: e}; }",
                  {pipe ? json::value(*pipe) : json::value(nullptr),
                   json::string("http://localhost:" + std::to_string(web.port()) + path)});
  }

  // The handles that were not there before.
  std::vector<std::string> new_handles(const std::set<std::string>& before) {
    std::vector<std::string> out;
    for (const auto& h : d.client.window_handles().value_or(std::vector<std::string>{}))
      if (!before.contains(h)) out.push_back(h);
    return out;
  }
  std::set<std::string> handles_now() {
    auto all = d.client.window_handles().value_or(std::vector<std::string>{});
    return {all.begin(), all.end()};
  }

  corvanel::testing::RelayStandin relay{
      corvanel::testing::RelayStandinOptions{.host_token = "host-secret", .dial_token = "dial-secret"}};
  DaemonHome far;
  std::unique_ptr<daemon::testing::Process> daemon;
  testing::WebStandin web;
  TempDesktop t;
  Desktop& d = t.d;
  std::string app;
};

TEST_F(DesktopPreviewTest, APreviewWindowShowsTheFarPageAndItsClosingEndsTheProxy) {
  auto before = handles_now();
  ASSERT_EQ(preview("/block"), nullptr);
  std::vector<std::string> opened;
  ASSERT_TRUE(eventually([&] { return (opened = new_handles(before)).size() == 1; }));
  ASSERT_TRUE(d.client.switch_to_window(opened[0]));
  auto text = d.client.wait_for_script("return document.getElementById('text')?.textContent ?? null",
                                       [](const json::value& v) { return v == "served from far"; });
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(d.client.execute_sync("return document.title").value_or(nullptr), "far page");
  // No bridge in a preview.
  EXPECT_EQ(d.client.execute_sync("return typeof window.webkit?.messageHandlers?.corvanel").value_or(nullptr),
            "undefined");
  std::uint16_t proxy_port = port_of(d.client.url().value_or(""));
  ASSERT_NE(proxy_port, 0);
  EXPECT_EQ(d.client.url().value_or(""), "http://127.0.0.1:" + std::to_string(proxy_port) + "/block");
  std::vector<std::string> titles = titles_with("localhost:" + std::to_string(web.port()));
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_NE(titles[0].find("Corvanel"), std::string::npos) << titles[0];
  EXPECT_NE(titles[0].find("far-host"), std::string::npos) << titles[0];

  // The page's own style passed the proxy's policy.
  auto colour = d.client.wait_for_script("return getComputedStyle(document.body).backgroundColor",
                                         [](const json::value& v) { return v == "rgb(0, 160, 80)"; });
  EXPECT_TRUE(colour) << colour.error().message;
  // As drawn, once the first frame is painted.
  fs::create_directories(kArtefacts);
  fs::path picture = kArtefacts / "preview.png";
  EXPECT_TRUE(eventually([&] {
    auto png = d.client.screenshot();
    if (!png) return false;
    std::ofstream(picture, std::ios::binary) << *png;
    return pixel(picture, 5, 300) == "srgb(0,160,80)";
  })) << pixel(picture, 5, 300);
  for (auto [x, y] : {std::pair{500, 600}, std::pair{1000, 700}}) {
    EXPECT_EQ(pixel(picture, x, y), "srgb(0,160,80)") << x << "," << y;
  }
  EXPECT_EQ(web.count("/block"), 1u);
  // The access token never reached the far server.
  for (const auto& head : web.heads()) EXPECT_EQ(head.find("CorvanelPreview/"), std::string::npos) << head;

  // Closed by hand: its proxy ends and its port closes.
  ASSERT_TRUE(d.client.close_window());
  EXPECT_TRUE(eventually([&] { return refused(proxy_port); }));
  EXPECT_TRUE(eventually([&] { return !handles_now().contains(opened[0]); }));
  EXPECT_TRUE(eventually([&] { return titles_with("localhost:" + std::to_string(web.port())).empty(); }));
  ASSERT_TRUE(d.client.switch_to_window(app));
  EXPECT_EQ(d.page("return 'still here'"), "still here");
}

// The preview window's page, once a new page has loaded there: its path.
std::string loaded(Desktop& d, const std::string& path) {
  auto at = d.client.wait_for_script("return document.readyState === 'complete' ? location.pathname : null",
                                     [&](const json::value& v) { return v.is_string() && v.as_string() == path; });
  return at ? std::string(at->as_string()) : at.error().message;
}

TEST_F(DesktopPreviewTest, APreviewOpensNoWindowSavesNoDownloadReloadsWithItsKeysAndKeepsItsCookiesToItself) {
  auto before = handles_now();
  ASSERT_EQ(preview("/cookie"), nullptr);
  std::vector<std::string> opened;
  ASSERT_TRUE(eventually([&] { return (opened = new_handles(before)).size() == 1; }));
  ASSERT_TRUE(d.client.switch_to_window(opened[0]));
  ASSERT_EQ(loaded(d, "/cookie"), "/cookie");
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port_of(d.client.url().value_or("")));

  // No window for window.open, even of the proxy's own address.
  EXPECT_EQ(d.client.execute_sync("return window.open(arguments[0]) === null", {json::string(proxy + "/popup")})
                .value_or(nullptr),
            true);
  // Bytes the view cannot show are not saved.
  ASSERT_TRUE(d.client.execute_sync("location.href = '/download'; return null"));
  ASSERT_TRUE(eventually([&] { return web.count("/download") == 1; }));
  ASSERT_TRUE(d.client.execute_sync("location.href = '/block'; return null"));
  ASSERT_EQ(loaded(d, "/block"), "/block");
  EXPECT_EQ(web.count("/popup"), 0u);
  EXPECT_EQ(new_handles(before).size(), 1u);
  const fs::path downloads = fs::path(std::getenv("HOME")) / "Downloads";
  EXPECT_FALSE(fs::exists(downloads) && !fs::is_empty(downloads));

  // Ctrl+R, as the page sees the key, loads the page again.
  ASSERT_TRUE(d.client.execute_sync(
      "dispatchEvent(new KeyboardEvent('keydown', {key: 'R', ctrlKey: true})); return null"));
  ASSERT_TRUE(eventually([&] { return web.count("/block") == 2; }));
  // The cookie went with this preview's requests...
  auto heads = web.heads();
  EXPECT_NE(heads.back().find("seen=1"), std::string::npos) << heads.back();

  // ...and not with the next preview's, of the same server.
  ASSERT_TRUE(d.client.switch_to_window(app));
  before = handles_now();
  ASSERT_EQ(preview("/page"), nullptr);
  ASSERT_TRUE(eventually([&] { return new_handles(before).size() == 1; }));
  ASSERT_TRUE(eventually([&] { return web.count("/page") == 1; }));
  for (const auto& head : web.heads()) {
    if (head.find(" /page ") != std::string::npos) {
      EXPECT_EQ(head.find("seen=1"), std::string::npos) << head;
    }
  }
}

// The far page in a preview is off app://localhost/ in a window that is no
// app window: what it posts to the app's /__ipc/ runs nothing (skip_sign_in
// would write prefs.json, close_window would close the preview), while the
// same post from the app window's page runs.
TEST_F(DesktopPreviewTest, TheFarPageCannotCallTheApp) {
  const fs::path prefs = d.home / "app" / "prefs.json";
  ASSERT_FALSE(fs::exists(prefs));
  auto before = handles_now();
  ASSERT_EQ(preview("/block"), nullptr);
  std::vector<std::string> opened;
  ASSERT_TRUE(eventually([&] { return (opened = new_handles(before)).size() == 1; }));
  ASSERT_TRUE(d.client.switch_to_window(opened[0]));
  ASSERT_EQ(loaded(d, "/block"), "/block");
  for (std::string_view name : {"skip_sign_in", "close_window"}) {
    auto answer = d.client.execute_async(
        "const [name, done] = arguments;"
        "fetch('app://localhost/__ipc/' + name, {method: 'POST', body: 'x'})"
        ".then((r) => done({status: r.status}), (e) => done({threw: String(e)}))",
        {json::string(name)});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(answer->is_object() && answer->as_object().if_contains("status") != nullptr
                    ? answer->at("status") == 403
                    : answer->is_object() && answer->as_object().contains("threw"))
        << name << " " << json::serialize(*answer);
  }
  EXPECT_EQ(d.client.execute_sync("return location.pathname").value_or(nullptr), "/block");
  EXPECT_TRUE(handles_now().contains(opened[0]));
  EXPECT_FALSE(fs::exists(prefs));

  ASSERT_TRUE(d.client.switch_to_window(app));
  auto own = d.fetched("/__ipc/skip_sign_in", "POST");
  ASSERT_TRUE(own.is_object()) << json::serialize(own);
  EXPECT_EQ(own.at("status"), 200) << json::serialize(own);
  EXPECT_NE(daemon::testing::read_file(prefs).find(R"("skipped_sign_in":true)"), std::string::npos);
}

TEST_F(DesktopPreviewTest, AnotherWindowsPipeIsRefusedAndClosingTheAppWindowClosesItsPreviews) {
  std::string other = d.second_window();
  ASSERT_FALSE(other.empty());
  // The second window's page names the first window's pipe.
  EXPECT_EQ(preview("/block", 1), json::parse(R"({"threw":"disconnected"})"));

  ASSERT_TRUE(d.client.switch_to_window(app));
  auto before = handles_now();
  ASSERT_EQ(preview("/block"), nullptr);
  ASSERT_EQ(preview("/page"), nullptr);
  std::vector<std::string> opened;
  ASSERT_TRUE(eventually([&] { return (opened = new_handles(before)).size() == 2; }));
  std::vector<std::uint16_t> ports;
  for (const auto& h : opened) {
    ASSERT_TRUE(d.client.switch_to_window(h));
    auto url = d.client.wait_for_script("return location.href", [](const json::value& v) {
      return v.is_string() && v.as_string().starts_with("http://127.0.0.1:");
    });
    ASSERT_TRUE(url) << url.error().message;
    ports.push_back(port_of(std::string(url->as_string())));
  }
  EXPECT_NE(ports[0], ports[1]);

  // The other window's previews: none, so closing it leaves these open.
  ASSERT_TRUE(d.client.switch_to_window(other));
  (void)d.page("setTimeout(() => t.call('close_window'), 0); return null");
  EXPECT_TRUE(eventually([&] { return !handles_now().contains(other); }));
  EXPECT_FALSE(refused(ports[0]));
  EXPECT_FALSE(refused(ports[1]));

  // The app window that opened both goes (the last one: it is hidden) and
  // takes its previews with it.
  ASSERT_TRUE(d.client.switch_to_window(app));
  (void)d.page("setTimeout(() => t.call('close_window'), 0); return null");
  for (auto port : ports) EXPECT_TRUE(eventually([&] { return refused(port); })) << port;
  EXPECT_TRUE(eventually([&] { return new_handles(before).empty(); }));
}

}  // namespace
}  // namespace corvanel::desktop
