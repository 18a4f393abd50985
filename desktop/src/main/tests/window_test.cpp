// The real corvanel-desktop under Xvfb and a D-Bus session of its own
// (tests/support/desktop-window-test), driven through WebKitWebDriver.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/windows/book.hpp"
#include "tests/support/http_standin.hpp"
#include "tests/support/process.hpp"
#include "tests/support/webdriver_client.hpp"
#include "desktop/src/main/tests/window_waits.hpp"

namespace corvanel::desktop {
namespace {
using window_tests::eventually;

using daemon::testing::read_file;
using daemon::testing::ScopedEnv;
using daemon::testing::TempHome;
using testing::environment_with;
using testing::html_answer;
using testing::HttpStandIn;
using testing::Process;
using testing::program_output;
using testing::WebDriverClient;
using testing::WebDriverServer;
namespace fs = std::filesystem;

const fs::path kDesktop = CORVANEL_DESKTOP_BINARY;
const fs::path kArtefacts = CORVANEL_ARTEFACT_DIR;

// corvanel-desktop started directly, not through WebDriver, on the home's
// CORVANEL_HOME; its output in <home>/<name>.out and .err.
std::unique_ptr<Process> start_desktop(const TempHome& home, const std::string& name,
                                       const std::vector<std::string>& args, std::vector<std::string> env = {}) {
  env.insert(env.begin(), "CORVANEL_HOME=" + home.root().string());
  std::vector<std::string> argv{kDesktop.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Process>(argv, environment_with(env), home.root() / (name + ".out"),
                                   home.root() / (name + ".err"));
}

// A desktop's end after SIGTERM or a hand-over, on a loaded machine.
constexpr std::chrono::seconds kEnd{60};

// The lines of `xwininfo -root -children` naming the app's windows.
std::vector<std::string> app_windows_on_screen() {
  std::vector<std::string> out;
  auto listing = program_output({"xwininfo", "-root", "-children"});
  if (!listing) return out;
  std::istringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"Corvanel\": (") != std::string::npos) out.push_back(line);
  }
  return out;
}

// The X id of a listed window ("     0x20000e \"Corvanel\": ...").
std::string window_id(const std::string& line) {
  auto start = line.find("0x");
  return line.substr(start, line.find(' ', start) - start);
}


std::string pixel(const fs::path& png, int x, int y) {
  auto text = program_output({"convert", png.string(), "-format", "%[pixel:p{" + std::to_string(x) + "," +
                                                                     std::to_string(y) + "}]", "info:"});
  return text ? *text : text.error().message;
}

std::vector<Win> booked(const fs::path& app) {
  auto text = read_file(app / "windows.json");
  auto windows = read_book_text(text);
  return windows ? *windows : std::vector<Win>{};
}

// A valid view record of one tab showing `term`, its sidebar 9000 wide.
boost::json::value wide_view(std::string_view term) {
  return boost::json::parse(R"({"tabs":[{"id":"a","root":{"t":"pane","id":"p","term":")" + std::string(term) +
                            R"("},"focus":"p","zoom":false}],"active":"a","closed":[],)"
                            R"("left":{"open":true,"width":9000,"by":"folder"},"right":{"open":false,"width":380}})");
}

// Whether a saved view shows `term` in its one tab, its sidebar `width` wide.
bool shows(const boost::json::value& view, std::string_view term, int width) {
  if (!view.is_object()) return false;
  const auto* tabs = view.as_object().if_contains("tabs");
  const auto* left = view.as_object().if_contains("left");
  if (tabs == nullptr || !tabs->is_array() || tabs->as_array().size() != 1 || left == nullptr || !left->is_object()) {
    return false;
  }
  const auto* root = tabs->as_array()[0].is_object() ? tabs->as_array()[0].as_object().if_contains("root") : nullptr;
  const auto* shown = root != nullptr && root->is_object() ? root->as_object().if_contains("term") : nullptr;
  const auto* wide = left->as_object().if_contains("width");
  return shown != nullptr && shown->is_string() && shown->as_string() == term && wide != nullptr && *wide == width;
}

TEST(DesktopWindow, AStartOpensOneWindowWithThePageOnItsBackground) {
  TempHome home;
  ScopedEnv corvanel_home("CORVANEL_HOME", home.root().string());
  WebDriverServer server;
  WebDriverClient client(server);
  auto started = client.new_session(kDesktop, {"--automation"});
  ASSERT_TRUE(started) << started.error().message;
  auto ready = client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; });
  ASSERT_TRUE(ready) << ready.error().message;
  EXPECT_EQ(client.url().value_or(""), "app://localhost/desktop.html");
  auto title = client.execute_async("const done = arguments[0]; requestAnimationFrame(() => done(document.title))");
  EXPECT_EQ(title.value_or(nullptr), "Corvanel");
  auto body = client.element("body");
  EXPECT_TRUE(body && !body->empty()) << (body ? "" : body.error().message);

  // The policy comes with the page from the embedded table: a written style
  // applies, a written inline script and eval are refused.
  auto color = client.execute_sync(
      "const s = document.createElement('style'); s.textContent = 'body { color: rgb(255, 0, 0) }';"
      "document.head.appendChild(s); const c = getComputedStyle(document.body).color; s.remove(); return c");
  EXPECT_EQ(color.value_or(nullptr), "rgb(255, 0, 0)");
  auto inline_ran = client.execute_sync(
      "const s = document.createElement('script'); s.textContent = 'window.inlineRan = true';"
      "document.head.appendChild(s); return window.inlineRan === true");
  EXPECT_EQ(inline_ran.value_or(nullptr), false);
  auto evaluated = client.execute_sync("try { return eval('1 + 1') === 2 } catch (e) { return e.name }");
  EXPECT_EQ(evaluated.value_or(nullptr), "EvalError");

  auto windows = app_windows_on_screen();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_NE(windows[0].find(" 1280x820+"), std::string::npos) << windows[0];
  // The configuration's icon, 32 by 32, on a window that sets none.
  auto icon = program_output({"xprop", "-id", window_id(windows[0]), "_NET_WM_ICON"});
  ASSERT_TRUE(icon) << icon.error().message;
  EXPECT_NE(icon->find("Icon (32 x 32):"), std::string::npos) << icon->substr(0, 200);

  auto png = client.screenshot();
  ASSERT_TRUE(png) << png.error().message;
  fs::create_directories(kArtefacts);
  fs::path picture = kArtefacts / "start.png";
  std::ofstream(picture, std::ios::binary) << *png;
  for (auto [x, y] : {std::pair{10, 10}, {640, 700}, {1270, 810}}) {
    EXPECT_EQ(pixel(picture, x, y), "srgb(16,16,18)") << x << "," << y;
  }

  // CORVANEL_HOME moves the app's folder; the saver books the window.
  fs::path app = home.root() / "app";
  ASSERT_TRUE(eventually([&] { return booked(app).size() == 1; }));
  auto win = booked(app).at(0);
  EXPECT_TRUE(std::regex_match(win.id, std::regex("w-[0-9a-f]{12}"))) << win.id;
  EXPECT_EQ(win.frame, (Frame{0, 0, 1280, 820}));
  EXPECT_TRUE(client.delete_session());
  // WebKitWebDriver ends the program after the session; the next test's
  // windows must be its own.
  EXPECT_TRUE(eventually([] { return app_windows_on_screen().empty(); }));
}

TEST(DesktopWindow, ASecondStartHandsOverAndExitsZero) {
  TempHome home;
  auto primary = start_desktop(home, "primary", {});
  ASSERT_GT(primary->pid(), 0);
  // Its own window, booked in its own folder.
  ASSERT_TRUE(eventually([&] { return booked(home.root() / "app").size() == 1; })) << primary->stderr_text();
  ASSERT_EQ(app_windows_on_screen().size(), 1u);

  auto second = start_desktop(home, "second", {"an-ignored-argument"});
  auto ended = second->wait(kEnd);
  ASSERT_TRUE(ended) << "the second start did not end: " << second->stderr_text() << "\nthe first: "
                     << primary->stderr_text();
  EXPECT_EQ(*ended, 0) << second->stderr_text();
  auto handed_over = [&] { return primary->stderr_text().find("activated by a second start") != std::string::npos; };
  ASSERT_TRUE(eventually(handed_over))
      << primary->stderr_text();
  auto windows = app_windows_on_screen();
  ASSERT_EQ(windows.size(), 1u);

  // Brought to the front: given the focus, or on top of the stack.
  auto focus = program_output({"xdotool", "getwindowfocus"});
  auto listing = program_output({"xwininfo", "-root", "-children"});
  ASSERT_TRUE(listing);
  std::string last_child;
  std::istringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("0x") != std::string::npos && line.find("  ") == 0) last_child = line;
  }
  std::string id = windows[0].substr(windows[0].find("0x"), windows[0].find(' ', windows[0].find("0x")) -
                                                                  windows[0].find("0x"));
  bool focused = focus && std::stoul(*focus) == std::stoul(id, nullptr, 16);
  EXPECT_TRUE(focused || last_child.find(id) != std::string::npos) << *listing;

  // SIGTERM saves the book and exits 0.
  primary->signal(SIGTERM);
  auto status = primary->wait(kEnd);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << primary->stderr_text();
  ASSERT_EQ(booked(home.root() / "app").size(), 1u);
}

TEST(DesktopWindow, WithoutASessionBusOneLineAndTheWindowStillOpens) {
  TempHome home;
  auto lone =
      start_desktop(home, "lone", {}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.root() / "no-bus").string()});
  ASSERT_TRUE(eventually([&] { return booked(home.root() / "app").size() == 1; })) << lone->stderr_text();
  EXPECT_EQ(app_windows_on_screen().size(), 1u);
  std::string err = lone->stderr_text();
  EXPECT_NE(err.find("no session bus, so a second start opens a second program: "), std::string::npos) << err;
  lone->signal(SIGTERM);
  auto status = lone->wait(kEnd);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << lone->stderr_text();
}

TEST(DesktopWindow, ARestartRestoresTheBookAndAResizeIsBooked) {
  TempHome home;
  fs::path app = home.root() / "app";
  fs::create_directories(app);
  // Each view's sidebar is too wide: a page that was handed its own view
  // saves it back with the width cut to 420 and its own terminal kept.
  std::vector<Win> saved{{.id = "w-00000000000a", .frame = Frame{100, 60, 1000, 700}, .view = wide_view("t1")},
                         {.id = "w-00000000000b", .frame = Frame{200, 120, 900, 600}, .view = wide_view("t2")}};
  std::ofstream(app / "windows.json") << book_text(saved);

  auto desktop = start_desktop(home, "desktop", {});
  ASSERT_TRUE(eventually([] { return app_windows_on_screen().size() == 2; })) << desktop->stderr_text();
  auto windows = app_windows_on_screen();
  std::string listed = windows[0] + "\n" + windows[1];
  EXPECT_NE(listed.find(" 1000x700+100+60 "), std::string::npos) << listed;
  EXPECT_NE(listed.find(" 900x600+200+120 "), std::string::npos) << listed;
  std::string first = window_id(windows[0].find(" 1000x700+") != std::string::npos ? windows[0] : windows[1]);
  ASSERT_TRUE(eventually([&] {
    auto now = booked(app);
    return now.size() == 2 && shows(now[0].view, "t1", 420) && shows(now[1].view, "t2", 420);
  })) << read_file(app / "windows.json") << desktop->stderr_text();
  auto pages_saved = booked(app);
  EXPECT_EQ(pages_saved[0].frame, saved[0].frame);
  EXPECT_EQ(pages_saved[1].frame, saved[1].frame);
  saved = pages_saved;

  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(program_output({"xdotool", "windowsize", first, "1100", "750"}));
  ASSERT_TRUE(eventually([&] {
    auto now = booked(app);
    return now.size() == 2 && now[0].frame == Frame{100, 60, 1100, 750};
  })) << read_file(app / "windows.json");
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::cout << "the resize was in windows.json after " << took.count() << " ms\n";

  desktop->signal(SIGTERM);
  auto status = desktop->wait(kEnd);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << desktop->stderr_text();
  saved[0].frame = Frame{100, 60, 1100, 750};
  EXPECT_EQ(booked(app), saved);
}

// new_window from a page: the new window stands 28 right and 28 down of the
// caller's frame, same size, and its page is handed the view given.
TEST(DesktopWindow, ANewWindowCascadesFromItsCallerWithTheViewGiven) {
  TempHome home;
  fs::path app = home.root() / "app";
  ScopedEnv corvanel_home("CORVANEL_HOME", home.root().string());
  WebDriverServer server;
  WebDriverClient client(server);
  ASSERT_TRUE(client.new_session(kDesktop, {"--automation"}));
  ASSERT_TRUE(client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; }));
  ASSERT_TRUE(eventually([&] {
    auto now = booked(app);
    return now.size() == 1 && now[0].frame == Frame{0, 0, 1280, 820};
  })) << read_file(app / "windows.json");

  auto opened = client.execute_async(
      "const [view, done] = arguments;"
      "window.webkit.messageHandlers.corvanel.postMessage({cmd: 'new_window', args: {view}})"
      ".then((v) => done({reply: v}), (e) => done({threw: String(e)}))",
      {wide_view("t9")});
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, boost::json::parse(R"({"reply":null})")) << boost::json::serialize(*opened);
  ASSERT_TRUE(eventually([] { return app_windows_on_screen().size() == 2; }));
  auto windows = app_windows_on_screen();
  std::string listed = windows[0] + "\n" + windows[1];
  EXPECT_NE(listed.find(" 1280x820+28+28 "), std::string::npos) << listed;
  ASSERT_TRUE(eventually([&] {
    auto now = booked(app);
    return now.size() == 2 && now[1].frame == Frame{28, 28, 1280, 820} && shows(now[1].view, "t9", 420);
  })) << read_file(app / "windows.json");
  EXPECT_TRUE(std::regex_match(booked(app)[1].id, std::regex("w-[0-9a-f]{12}")));
  EXPECT_NE(booked(app)[1].id, booked(app)[0].id);
  EXPECT_TRUE(client.delete_session());
  EXPECT_TRUE(eventually([] { return app_windows_on_screen().empty(); }));
}

// The page reads its window's stored view back through window_state and
// saves the valid record it made of it with save_view.
TEST(DesktopWindow, ThePageSavesTheValidRecordOfADamagedView) {
  TempHome home;
  fs::path app = home.root() / "app";
  fs::create_directories(app);
  std::vector<Win> stored{{.id = "w-00000000000c",
                           .frame = Frame{100, 60, 1000, 700},
                           .view = boost::json::parse(
                               R"({"tabs":[{"id":"watch","root":{"t":"pane","id":"p","term":"t1"}},5],"left":{"width":9000}})")}};
  std::ofstream(app / "windows.json") << book_text(stored);
  auto desktop = start_desktop(home, "desktop", {});
  auto saved = [&]() -> boost::json::value {
    auto now = booked(app);
    return now.size() == 1 ? now[0].view : nullptr;
  };
  ASSERT_TRUE(eventually([&] { return saved().is_object() && saved().as_object().contains("right"); }))
      << read_file(app / "windows.json") << desktop->stderr_text();
  auto view = saved().as_object();
  ASSERT_EQ(view.at("tabs").as_array().size(), 1u) << boost::json::serialize(view);
  const auto& tab = view.at("tabs").as_array()[0].as_object();
  EXPECT_NE(tab.at("id"), "watch");
  EXPECT_EQ(view.at("active"), tab.at("id"));
  EXPECT_EQ(tab.at("root").at("term"), "t1");
  EXPECT_EQ(view.at("left").at("width"), 420);
  desktop->signal(SIGTERM);
  ASSERT_TRUE(desktop->wait(kEnd));
}

TEST(DesktopWindow, ThePageCannotLeaveTheAppOrigin) {
  HttpStandIn outside(html_answer("<title>outside</title>"));
  std::string address = "http://127.0.0.1:" + std::to_string(outside.port()) + "/";
  TempHome home;
  ScopedEnv corvanel_home("CORVANEL_HOME", home.root().string());
  WebDriverServer server;
  WebDriverClient client(server);
  ASSERT_TRUE(client.new_session(kDesktop, {"--automation"}));
  ASSERT_TRUE(client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; }));

  ASSERT_TRUE(client.execute_sync("location.href = arguments[0]; return null", {address + "page"}));
  // A subframe's refused load ends on the empty page; by then the main
  // frame's navigation, asked for first, was decided too.
  auto frame = client.execute_async(
      "const [address, done] = arguments; const f = document.createElement('iframe');"
      "f.onload = () => done(f.contentWindow.location.href); f.src = address + 'frame';"
      "document.body.appendChild(f)",
      {address});
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_EQ(*frame, "about:blank");
  EXPECT_EQ(client.url().value_or(""), "app://localhost/desktop.html");
  EXPECT_EQ(client.execute_sync("return document.title").value_or(nullptr), "Corvanel");
  EXPECT_EQ(outside.requests(), 0);
  EXPECT_TRUE(client.delete_session());
  EXPECT_TRUE(eventually([] { return app_windows_on_screen().empty(); }));
}

TEST(DesktopWindow, ClosingTheLastWindowHidesItAndTheProgramStays) {
  TempHome home;
  ScopedEnv corvanel_home("CORVANEL_HOME", home.root().string());
  WebDriverServer server;
  WebDriverClient client(server);
  ASSERT_TRUE(client.new_session(kDesktop, {"--automation"}));
  ASSERT_TRUE(client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; }));
  auto windows = app_windows_on_screen();
  ASSERT_EQ(windows.size(), 1u);
  auto visible = [] { return program_output({"xdotool", "search", "--onlyvisible", "--name", "^Corvanel$"}); };
  ASSERT_TRUE(visible());
  ASSERT_TRUE(eventually([&] { return booked(home.root() / "app").size() == 1; }));

  (void)client.close_window();
  // Unmapped, its X window is still there: the program lives on.
  ASSERT_TRUE(eventually([&] { return !visible(); }));
  windows = app_windows_on_screen();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(booked(home.root() / "app").size(), 1u);
  EXPECT_TRUE(client.delete_session());
  EXPECT_TRUE(eventually([] { return app_windows_on_screen().empty(); }));
}

TEST(DesktopWindow, MenuBarOpensNoWindowUntilAStartAsksForOne) {
  TempHome home;
  fs::path app = home.root() / "app";
  fs::create_directories(app);
  // Windows from the last good start only: the saver writes windows.json
  // once the start is through, which tells the test when to look.
  std::ofstream(app / "windows.last.json") << book_text({Win{.id = "w-00000000000a"}});
  auto tray = start_desktop(home, "tray", {"--menu-bar"});
  ASSERT_TRUE(eventually([&] { return fs::exists(app / "windows.json"); })) << tray->stderr_text();
  EXPECT_TRUE(app_windows_on_screen().empty());

  auto second = start_desktop(home, "second", {});
  auto ended = second->wait(kEnd);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, 0) << second->stderr_text();
  ASSERT_TRUE(eventually([] { return app_windows_on_screen().size() == 1; })) << tray->stderr_text();
  EXPECT_EQ(booked(app).size(), 1u);
  tray->signal(SIGTERM);
  auto status = tray->wait(kEnd);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << tray->stderr_text();
}

// A set-up step that fails (here the app's folder: no CORVANEL_HOME,
// XDG_DATA_HOME or home folder) stops the program with its error, before
// any window or the tray.
TEST(DesktopWindow, ASetUpThatFailsStopsTheProgramWithNoWindow) {
  TempHome home;
  auto env = environment_with({"HOME="});
  std::erase_if(env, [](const std::string& e) {
    return e.starts_with("CORVANEL_HOME=") || e.starts_with("XDG_DATA_HOME=");
  });
  Process desktop({kDesktop.string()}, env, home.root() / "desktop.out", home.root() / "desktop.err");
  auto status = desktop.wait(kEnd);
  ASSERT_TRUE(status) << desktop.stderr_text();
  EXPECT_EQ(*status, 1) << desktop.stderr_text();
  EXPECT_NE(desktop.stderr_text().find("the app could not start: the app's folder could not be found: no home folder\n"),
            std::string::npos)
      << desktop.stderr_text();
  EXPECT_TRUE(app_windows_on_screen().empty());
}

// A person's own start (no CORVANEL_HOME): the first one adds the app to
// start at login, for the tray only, and notes it in prefs.json; an entry
// the person removed afterwards is not made again.
TEST(DesktopWindow, AFirstStartAddsItselfToStartAtLoginOnce) {
  TempHome home;
  const fs::path user = home.root() / "user";
  const fs::path app = user / ".local/share/com.corvanel.linux";
  const fs::path entry = user / ".config/autostart/com.corvanel.linux.desktop";
  fs::create_directories(user);
  // An account service that answers nothing, so no start reaches out.
  auto env = environment_with({"HOME=" + user.string(), "CORVANEL_ACCOUNT_URL=http://127.0.0.1:9"});
  std::erase_if(env, [](const std::string& e) {
    return e.starts_with("CORVANEL_HOME=") || e.starts_with("XDG_DATA_HOME=") || e.starts_with("XDG_CONFIG_HOME=") ||
           e.starts_with("XDG_CACHE_HOME=");
  });
  auto start = [&](const std::string& name) {
    auto desktop = std::make_unique<Process>(std::vector<std::string>{kDesktop.string()}, env,
                                             home.root() / (name + ".out"), home.root() / (name + ".err"));
    // The window comes after every set-up step.
    EXPECT_TRUE(eventually([] { return app_windows_on_screen().size() == 1; })) << desktop->stderr_text();
    return desktop;
  };
  auto stop = [](Process& desktop) {
    desktop.signal(SIGTERM);
    auto status = desktop.wait(kEnd);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << desktop.stderr_text();
    EXPECT_TRUE(eventually([] { return app_windows_on_screen().empty(); }));
  };

  auto first = start("first");
  EXPECT_NE(read_file(entry).find("\nExec=\"" + fs::canonical(kDesktop).string() + "\" --menu-bar\n"), std::string::npos)
      << read_file(entry);
  EXPECT_NE(read_file(app / "prefs.json").find(R"("login_item_set":true)"), std::string::npos)
      << read_file(app / "prefs.json");
  // The app's folder and the web engine's (names, folders and unsent
  // messages of every computer) are the person's alone, whatever the umask.
  for (const fs::path& folder : {app, user / ".local/share/corvanel-desktop", user / ".cache/corvanel-desktop"})
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  ASSERT_NO_FATAL_FAILURE(stop(*first));

  fs::remove(entry);
  auto second = start("second");
  EXPECT_FALSE(fs::exists(entry));
  ASSERT_NO_FATAL_FAILURE(stop(*second));
  EXPECT_FALSE(fs::exists(entry));
}

// Run under a 1366x768 screen (its own ctest entry).
// An app folder whose start goes straight to the desk: sign-in was skipped.
void skip_sign_in(const fs::path& home) {
  fs::create_directories(home / "app");
  std::ofstream(home / "app" / "prefs.json") << R"({"skipped_sign_in":true})";
}

// Gives the X window the focus, so that xdotool's key presses reach it.
bool focus(const std::string& id) {
  return eventually([&] {
    (void)program_output({"xdotool", "windowfocus", id});
    auto focused = program_output({"xdotool", "getwindowfocus"});
    return focused && std::stoul(*focused) == std::stoul(id, nullptr, 16);
  });
}

TEST(DesktopWindow, ARealCtrlShiftKOpensThePalette) {
  TempHome home;
  skip_sign_in(home.root());
  ScopedEnv corvanel_home("CORVANEL_HOME", home.root().string());
  WebDriverServer server;
  WebDriverClient client(server);
  ASSERT_TRUE(client.new_session(kDesktop, {"--automation"}));
  ASSERT_TRUE(client.wait_for_script("return document.querySelector('.desk:not([inert])') !== null",
                                     [](auto& v) { return v == true; }));
  auto windows = app_windows_on_screen();
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_TRUE(focus(window_id(windows[0])));
  ASSERT_TRUE(program_output({"xdotool", "key", "--clearmodifiers", "ctrl+shift+k"}));
  auto open = client.wait_for_script(
      "const field = document.querySelector('.palette input'); return field !== null && field === document.activeElement",
      [](auto& v) { return v == true; }, std::chrono::seconds(20));
  EXPECT_TRUE(open) << open.error().message;
  EXPECT_TRUE(client.delete_session());
  EXPECT_TRUE(eventually([] { return app_windows_on_screen().empty(); }));
}

// The view record the page saved for the one booked window.
boost::json::value saved_view(const fs::path& app) {
  auto windows = booked(app);
  return windows.size() == 1 ? windows[0].view : boost::json::value();
}

TEST(DesktopWindow, WithoutAutomationCtrlShiftIOpensNoInspector) {
  TempHome home;
  skip_sign_in(home.root());
  fs::path app = home.root() / "app";
  auto desktop = start_desktop(home, "desktop", {});
  // The page has drawn the desk once it saved its view.
  ASSERT_TRUE(eventually([&] { return saved_view(app).is_object(); })) << desktop->stderr_text();
  auto windows = app_windows_on_screen();
  ASSERT_EQ(windows.size(), 1u);
  auto before = program_output({"xwininfo", "-root", "-children"});
  ASSERT_TRUE(before);
  ASSERT_TRUE(focus(window_id(windows[0])));
  bool left_open = saved_view(app).at("left").at("open").as_bool();
  ASSERT_TRUE(program_output({"xdotool", "key", "--clearmodifiers", "ctrl+shift+i"}));
  // A key after it that the page answers in its saved view: both were taken.
  ASSERT_TRUE(program_output({"xdotool", "key", "--clearmodifiers", "ctrl+shift+b"}));
  ASSERT_TRUE(eventually([&] {
    auto view = saved_view(app);
    return view.is_object() && view.at("left").at("open").as_bool() != left_open;
  })) << desktop->stderr_text();
  auto after = program_output({"xwininfo", "-root", "-children"});
  ASSERT_TRUE(after);
  auto count = [](const std::string& listing) { return std::count(listing.begin(), listing.end(), '\n'); };
  EXPECT_EQ(count(*after), count(*before)) << *before << "\n---\n" << *after;
  // Nor one docked in the window: its lower part is still the page's own.
  fs::create_directories(kArtefacts);
  fs::path shot = kArtefacts / "window-after-ctrl-shift-i.png";
  ASSERT_TRUE(program_output({"import", "-window", window_id(windows[0]), shot.string()}));
  auto size = program_output({"identify", "-format", "%w %h", shot.string()});
  ASSERT_TRUE(size);
  int width = 0, height = 0;
  std::istringstream(*size) >> width >> height;
  EXPECT_EQ(pixel(shot, width / 2, height - 12), pixel(shot, width / 2, 200));
  desktop->signal(SIGTERM);
  ASSERT_TRUE(desktop->wait());
}

TEST(DesktopSmallScreen, TheWindowIsSizedToTheMonitorAndCentred) {
  TempHome home;
  auto desktop = start_desktop(home, "desktop", {});
  ASSERT_TRUE(eventually([&] { return booked(home.root() / "app").size() == 1; })) << desktop->stderr_text();
  auto windows = app_windows_on_screen();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_NE(windows[0].find(" 1280x736+43+16 "), std::string::npos) << windows[0];
  ASSERT_TRUE(eventually([&] { return booked(home.root() / "app").at(0).frame == Frame{43, 16, 1280, 736}; }))
      << read_file(home.root() / "app" / "windows.json");
  desktop->signal(SIGTERM);
  ASSERT_TRUE(desktop->wait(kEnd));
}

}  // namespace
}  // namespace corvanel::desktop
