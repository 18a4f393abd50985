// A new user's first road in the real corvanel-desktop window (WebKitWebDriver
// under Xvfb), run from the build's bin/ as README says, beside the tmux the
// build put there: the fake systemctl of tests/support/service-fakes starts
// the real corvaneld the set-up copied into the home, or fails; the account
// stand-in answers the sign-in. The first-run screen, the desk with a split
// and the Pair device page are kept as pictures.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "daemon/host/local_connect.hpp"
#include "desktop/src/enable/tests/service_home.hpp"
#include "tests/support/account_standin.hpp"
#include "tests/support/process.hpp"
#include "tests/support/webdriver_client.hpp"
#include "desktop/src/main/tests/window_waits.hpp"

namespace corvanel::desktop {
namespace {
using window_tests::eventually;
using window_tests::kThere;
using window_tests::kClick;

namespace fs = std::filesystem;
namespace json = boost::json;
using corvanel::testing::AccountStandin;
using corvanel::testing::environment_with;
using corvanel::testing::Process;
using corvanel::testing::program_output;
using corvanel::testing::WebDriverClient;
using corvanel::testing::WebDriverServer;
using daemon::testing::read_file;
using daemon::testing::ScopedEnv;
using daemon::testing::write_file;
using namespace std::chrono_literals;
using testing::ServiceHome;

const fs::path kDesktop = CORVANEL_DESKTOP_BINARY;
const fs::path kArtefacts = CORVANEL_ARTEFACT_DIR;

constexpr std::string_view kFill =
    "const [css, value] = arguments; const field = document.querySelector(css);"
    "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, value);"
    "field.dispatchEvent(new Event('input', {bubbles: true})); return true;";


// The program from the build's bin/, driven through its page.
struct Window {
  WebDriverServer server;
  WebDriverClient client{server};

  void start() {
    auto started = client.new_session(kDesktop, {"--automation"});
    ASSERT_TRUE(started) << started.error().message;
  }
  bool there(const std::string& css, std::chrono::seconds limit = 60s) {
    return eventually(
        [&] {
          auto answer = client.execute_sync(kThere, {json::string(css)});
          return answer && *answer == true;
        },
        limit);
  }
  bool click(const std::string& css) { return client.execute_sync(kClick, {json::string(css)}).ok(); }
  bool fill(const std::string& css, const std::string& value) {
    return client.execute_sync(kFill, {json::string(css), json::string(value)}).ok();
  }
  std::string text_of(const std::string& css) {
    auto answer = client.execute_sync("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
                                      {json::string(css)});
    return answer && answer->is_string() ? std::string(answer->as_string()) : std::string();
  }
  // The window's picture once `drawn` shows in it: more than one colour
  // inside its box (a picture taken before the paint is one colour).
  void keep_picture(const std::string& name, const std::string& drawn) {
    fs::create_directories(kArtefacts);
    const fs::path file = kArtefacts / name;
    auto box = client.execute_sync(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return `${Math.floor(r.width)}x${Math.floor(r.height)}+${Math.floor(r.left)}+${Math.floor(r.top)}`;",
        {json::string(drawn)});
    ASSERT_TRUE(box && box->is_string()) << drawn;
    const std::string crop(box->as_string());
    EXPECT_TRUE(eventually([&] {
      auto png = client.screenshot();
      if (!png) return false;
      write_file(file, *png);
      auto colours = program_output({"convert", file.string(), "-crop", crop, "-format", "%k", "info:"});
      return colours && std::atoi(colours->c_str()) > 1;
    }, 30s)) << name;
  }
};

// The X id of the visible app window.
std::string app_window() {
  auto ids = program_output({"xdotool", "search", "--onlyvisible", "--name", "^Corvanel$"});
  return ids ? ids->substr(0, ids->find('\n')) : "";
}

bool has_line(const std::string& text, const std::string& wanted) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line == wanted) return true;
  }
  return false;
}

// A shell from the focused pane's launcher; its terminal id.
std::string launch_shell(Window& w) {
  EXPECT_TRUE(w.click(".tab-strip button[aria-label=\"New tab\"]"));
  const std::string shell_button = ".pane.focused .launcher button[data-agent=\"shell\"]:not([disabled])";
  EXPECT_TRUE(w.there(shell_button, 120s)) << w.text_of(".desk");
  EXPECT_TRUE(w.click(shell_button));
  EXPECT_TRUE(w.there(".pane.focused .term-pane[data-term] .xterm-rows"));
  auto term = w.client.execute_sync("return document.querySelector('.pane.focused .term-pane').dataset.term;");
  return term && term->is_string() ? std::string(term->as_string()) : std::string();
}

// The RGB of one pixel of a PNG picture, as ImageMagick reads it.
std::string pixel(const fs::path& png, int x, int y) {
  auto text = program_output({"convert", png.string(), "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                              "-depth", "8", "txt:-"});
  std::smatch rgb;
  if (!text || !std::regex_search(*text, rgb, std::regex("#([0-9A-Fa-f]{6})"))) return "";
  return rgb[1];
}

// Sign-in skipped, "Set up this computer" pressed: the programs the build put
// beside the program are in the home's bin, the desk opens, and a shell typed
// into answers in tmux. Then a split, whose pane heads' state dots are drawn
// whole, and Pair device, which offers the set-up beside its failure.
TEST(DesktopFirstRoad, FromTheBuildTheSetUpReachesTheDeskAndAShell) {
  ServiceHome s;
  ScopedEnv english("CORVANEL_LANG", "en");
  for (const char* name : {"corvaneld", "corvanel", "tmux"}) {
    ASSERT_TRUE(fs::is_regular_file(kDesktop.parent_path() / name)) << name;
  }
  Window w;
  w.start();
  ASSERT_TRUE(w.there(".first-run[data-step='signIn']")) << w.server.output();
  ASSERT_TRUE(w.click(".sign-in-foot .link"));
  ASSERT_TRUE(w.there(".first-run[data-step='enable'] .agents-here ul, .first-run[data-step='enable'] .agents-here p"));
  EXPECT_EQ(w.text_of(".enable-step h1"), "Set up this computer");
  w.keep_picture("first-run.png", ".enable-step h1");
  ASSERT_TRUE(w.click(".enable-go"));
  ASSERT_TRUE(w.there(".desk:not([inert])", 120s)) << w.text_of(".first-run") << read_file(s.log());
  EXPECT_FALSE(w.there(".first-run", 1s));
  for (const char* name : {"corvaneld", "corvanel", "tmux"}) {
    const fs::path copy = s.daemon.file("bin") / name;
    EXPECT_EQ(daemon::testing::mode_of(copy), 0755u) << name;
    EXPECT_EQ(read_file(copy), read_file(kDesktop.parent_path() / name)) << name;
  }
  EXPECT_TRUE(daemon::daemon_answers(s.daemon.home()));
  // Settings shows the service that runs now, and still offers the set-up
  // for the account.
  ASSERT_TRUE(w.click("button.tool[aria-label='Settings']"));
  EXPECT_TRUE(eventually([&] { return w.text_of(".settings-section.service .service-running") == "0.1.4"; }))
      << w.text_of(".settings-section.service");
  EXPECT_TRUE(w.there(".settings-section.service .settings-row .button"));
  ASSERT_TRUE(w.click(".settings-top button.tool"));
  ASSERT_TRUE(w.there(".desk:not([inert])"));

  const std::string term = launch_shell(w);
  ASSERT_FALSE(term.empty());
  ASSERT_TRUE(eventually([&] {
    auto notices = w.client.execute_sync("return document.querySelectorAll('.pane.focused .pane-notice').length;");
    return notices && *notices == 0;
  }));
  // The renderer sits 6 2 4 10 inside its pane's room.
  auto room = w.client.execute_sync(
      "const host = document.querySelector('.pane.focused .term-host').getBoundingClientRect();"
      "const screen = document.querySelector('.pane.focused .term-screen').getBoundingClientRect();"
      "return [screen.top - host.top, host.right - screen.right, host.bottom - screen.bottom, screen.left - host.left];");
  ASSERT_TRUE(room);
  EXPECT_EQ(*room, json::parse("[6,2,4,10]")) << json::serialize(*room);
  const std::string window = app_window();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(program_output({"xdotool", "windowfocus", "--sync", window}));
  auto screen = [&] {
    auto text = program_output({"tmux", "-L", s.daemon.tmux_socket(), "capture-pane", "-p", "-t", "=p-" + term + ":"});
    return text ? *text : std::string();
  };
  ASSERT_TRUE(program_output({"xdotool", "type", "--delay", "30", "echo first-road"}));
  ASSERT_TRUE(program_output({"xdotool", "key", "Return"}));
  ASSERT_TRUE(eventually([&] { return has_line(screen(), "first-road"); }, 30s)) << screen();

  // A split: a second pane beside the shell, with its launcher.
  ASSERT_TRUE(w.click(".pane.focused .pane-head button[aria-label=\"Split right\"]"));
  ASSERT_TRUE(w.there(".pane.focused .launcher"));
  ASSERT_TRUE(w.there(".pane-head .dot"));
  w.keep_picture("desk-split.png", ".pane-head .dot");
  // The dot inside its head, and drawn whole: its ring shows at both ends.
  auto boxes = w.client.execute_sync(
      "const dot = document.querySelector('.pane-head .dot'); const head = dot.closest('.pane-head');"
      "const pane = dot.closest('.pane'); const d = dot.getBoundingClientRect();"
      "const h = head.getBoundingClientRect(); const p = pane.getBoundingClientRect();"
      "return {left: d.left, right: d.right, top: d.top, bottom: d.bottom, headRight: h.right,"
      " paneRight: p.right, ratio: window.devicePixelRatio};");
  ASSERT_TRUE(boxes && boxes->is_object()) << (boxes ? json::serialize(*boxes) : boxes.error().message);
  const auto at = [&](const char* key) { return boxes->at(key).to_number<double>(); };
  EXPECT_EQ(at("ratio"), 1.0);
  EXPECT_LE(at("right"), at("headRight") - 2) << json::serialize(*boxes);
  EXPECT_LE(at("headRight"), at("paneRight")) << json::serialize(*boxes);
  const fs::path picture = kArtefacts / "desk-split.png";
  const int middle = static_cast<int>((at("top") + at("bottom")) / 2);
  const std::string left = pixel(picture, static_cast<int>(at("left")), middle);
  const std::string right = pixel(picture, static_cast<int>(at("right")) - 1, middle);
  const std::string beyond = pixel(picture, static_cast<int>(at("right")) + 1, middle);
  EXPECT_FALSE(left.empty());
  EXPECT_EQ(right, left) << json::serialize(*boxes);
  EXPECT_NE(right, beyond) << json::serialize(*boxes);

  // Pair device before the computer is set up for the account: the failure
  // and, beside it, the set-up, which opens the first-run screen at it.
  ASSERT_TRUE(w.click("button.tool[aria-label='Pair device']"));
  ASSERT_TRUE(w.there(".pair-sheet .alert"));
  ASSERT_TRUE(w.there(".pair-sheet button.pair-set-up"));
  EXPECT_EQ(w.text_of(".pair-sheet .alert"), "This computer has not been enabled yet");
  EXPECT_EQ(w.text_of(".pair-sheet button.pair-set-up"), "Set up this computer");
  w.keep_picture("pair-device.png", ".pair-sheet button.pair-set-up");
  ASSERT_TRUE(w.click(".pair-sheet button.pair-set-up"));
  ASSERT_TRUE(w.there(".first-run[data-step='enable']"));
  EXPECT_FALSE(w.there(".pair-sheet", 1s));
  EXPECT_TRUE(w.client.delete_session());
}

// systemctl --user fails, as where there is no user session manager: the step
// says so, "Not now" reaches the desk, and corvaneld run started by hand from
// the home's bin, as README says, is found by the desk, whose launcher then
// starts a terminal on it that the sidebar lists.
TEST(DesktopFirstRoad, WithoutSystemctlTheStepSaysSoAndNotNowReachesTheDesk) {
  ServiceHome s;
  ScopedEnv english("CORVANEL_LANG", "en");
  ScopedEnv fails("CORVANEL_FAKE_FAIL", "daemon-reload");
  Window w;
  w.start();
  ASSERT_TRUE(w.there(".first-run[data-step='signIn']")) << w.server.output();
  ASSERT_TRUE(w.click(".sign-in-foot .link"));
  ASSERT_TRUE(w.there(".first-run[data-step='enable']"));
  ASSERT_TRUE(w.click(".enable-go"));
  ASSERT_TRUE(w.there(".first-run .failure", 120s)) << w.text_of(".first-run");
  const std::string failure = w.text_of(".first-run .failure");
  EXPECT_EQ(failure.rfind("The service did not start", 0), 0u) << failure;
  EXPECT_NE(failure.find("systemctl --user is not usable here: fake systemctl: daemon-reload failed"), std::string::npos)
      << failure;
  EXPECT_EQ(w.text_of(".enable-go"), "Try again");
  EXPECT_EQ(w.text_of(".enable-not-now"), "Not now");
  ASSERT_TRUE(w.click(".enable-not-now"));
  ASSERT_TRUE(w.there(".desk:not([inert])"));
  EXPECT_FALSE(w.there(".first-run", 1s));

  Process daemon({(s.daemon.file("bin") / "corvaneld").string(), "run"}, environment_with({}),
                 s.daemon.output("by-hand.out"), s.daemon.output("by-hand.err"));
  ASSERT_TRUE(eventually([&] { return daemon::daemon_answers(s.daemon.home()); })) << read_file(s.daemon.output("by-hand.err"));
  const std::string term = launch_shell(w);
  ASSERT_FALSE(term.empty());
  EXPECT_TRUE(w.there(".side-row[data-term=\"" + term + "\"]:not(.placeholder)"));
  EXPECT_TRUE(w.client.delete_session());
  daemon.signal(SIGTERM);
  EXPECT_TRUE(daemon.wait(60s));
}

// Signed in, the copy of the programs fails (a file stands where the home's
// bin goes): the failure shows, "Not now" reaches the desk with this computer
// not set up, and the next start opens on the desk too; Settings' set-up row
// brings the step back.
TEST(DesktopFirstRoad, AFailedCopyLeadsToTheDeskAndTheNextStartDoesNotTrap) {
  ServiceHome s;
  ScopedEnv english("CORVANEL_LANG", "en");
  AccountStandin account;
  ScopedEnv account_url("CORVANEL_ACCOUNT_URL", account.origin());
  account.set_code("ana@example.com", "424242");
  fs::create_directories(s.daemon.home());
  write_file(s.daemon.file("bin"), "");
  {
    Window w;
    w.start();
    ASSERT_TRUE(w.there(".first-run[data-step='signIn'] input[type=email]")) << w.server.output();
    ASSERT_TRUE(w.fill("input[type=email]", "ana@example.com"));
    ASSERT_TRUE(w.click(".sign-in-form button[type=submit]"));
    ASSERT_TRUE(w.there("input[name=code]"));
    ASSERT_TRUE(w.fill("input[name=code]", "42 42 42"));
    ASSERT_TRUE(w.click(".sign-in-form button[type=submit]"));
    ASSERT_TRUE(w.there(".first-run[data-step='enable'] .account-line .mono"));
    ASSERT_TRUE(w.click(".enable-go"));
    ASSERT_TRUE(w.there(".first-run .failure", 120s)) << w.text_of(".first-run");
    EXPECT_EQ(w.text_of(".first-run .failure").rfind("The programs could not be copied into place", 0), 0u)
        << w.text_of(".first-run .failure");
    ASSERT_TRUE(w.click(".enable-not-now"));
    ASSERT_TRUE(w.there(".desk:not([inert])"));
    ASSERT_TRUE(w.there(".side-foot"));
    EXPECT_NE(w.text_of(".side-foot").find("Not set up"), std::string::npos) << w.text_of(".side-foot");
    EXPECT_TRUE(w.client.delete_session());
  }
  EXPECT_EQ(read_file(s.daemon.home() / "app" / "prefs.json").find("\"skipped_sign_in\":true") != std::string::npos,
            true);
  Window again;
  again.start();
  ASSERT_TRUE(again.there(".desk:not([inert])")) << again.server.output();
  EXPECT_FALSE(again.there(".first-run", 2s));
  ASSERT_TRUE(again.click("button.tool[aria-label='Settings']"));
  ASSERT_TRUE(again.there(".settings-section.service .settings-row .button"));
  ASSERT_TRUE(again.click(".settings-section.service .settings-row .button"));
  ASSERT_TRUE(again.there(".first-run[data-step='enable'] .account-line .mono"));
  EXPECT_TRUE(again.client.delete_session());
}

}  // namespace
}  // namespace corvanel::desktop
