// The tray of the real corvanel-desktop under Xvfb and a D-Bus session of
// its own: a small StatusNotifierWatcher (tests/support) stands in for the
// tray host, the menu is read and clicked over com.canonical.dbusmenu as a
// panel does, and the daemon is the real corvaneld started through the fake
// systemctl (tests/support/service-fakes), which stops it by its pid file.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop/src/enable/daemon_service.hpp"
#include "desktop/src/enable/tests/service_home.hpp"
#include "desktop/src/monitor/tests/asking_computer.hpp"
#include "desktop/texts/ui_text.hpp"
#include "tests/support/process.hpp"
#include "tests/support/webdriver_client.hpp"
#include "desktop/src/main/tests/window_waits.hpp"

namespace corvanel::desktop {
namespace {
using window_tests::eventually;

namespace fs = std::filesystem;
using corvanel::testing::environment_with;
using corvanel::testing::Process;
using corvanel::testing::program_output;
using daemon::testing::read_file;
using namespace std::chrono_literals;
using testing::kLongWaits;
using testing::ServiceHome;

const fs::path kDesktop = CORVANEL_DESKTOP_BINARY;
const fs::path kWatcher = STATUS_NOTIFIER_WATCHER;
const fs::path kArtefacts = CORVANEL_ARTEFACT_DIR;


// The watcher, running once it owns its name.
std::unique_ptr<Process> start_watcher(const ServiceHome& s) {
  auto watcher = std::make_unique<Process>(std::vector<std::string>{kWatcher.string()}, environment_with({}),
                                           s.daemon.output("watcher.out"), s.daemon.output("watcher.err"));
  EXPECT_TRUE(eventually([&] { return read_file(s.daemon.output("watcher.out")).starts_with("ready\n"); }));
  return watcher;
}

std::unique_ptr<Process> start_desktop(const ServiceHome& s, const std::string& name,
                                       std::vector<std::string> env = {}) {
  return std::make_unique<Process>(std::vector<std::string>{kDesktop.string(), "--menu-bar"}, environment_with(env),
                                   s.daemon.output(name + ".out"), s.daemon.output(name + ".err"));
}

// The tray's menu as a panel reaches it: the item the watcher was told of.
class TrayMenu {
 public:
  // Waits for the `count`th item to register.
  static std::optional<TrayMenu> find(const ServiceHome& s, std::size_t count = 1) {
    std::smatch found;
    std::string text;
    auto registered = [&] {
      text = read_file(s.daemon.output("watcher.out"));
      std::size_t seen = 0;
      for (auto at = text.cbegin(); std::regex_search(at, text.cend(), found, std::regex("item (\\S+) (\\S+)\n"));
           at = found.suffix().first) {
        if (++seen == count) return true;
      }
      return false;
    };
    if (!eventually(registered)) return std::nullopt;
    TrayMenu menu;
    menu.service_ = found[1];
    auto property = program_output({"gdbus", "call", "--session", "--dest", menu.service_, "--object-path",
                                    found[2], "--method", "org.freedesktop.DBus.Properties.Get",
                                    "org.kde.StatusNotifierItem", "Menu"});
    std::smatch path;
    if (!property || !std::regex_search(*property, path, std::regex("objectpath '([^']+)'"))) return std::nullopt;
    menu.path_ = path[1];
    return menu;
  }

  std::string layout() const {
    auto text = program_output({"gdbus", "call", "--session", "--dest", service_, "--object-path", path_, "--method",
                                "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    return text ? *text : "gdbus: " + text.error().message;
  }

  // The properties of the item with this label, as GetLayout writes them.
  std::optional<std::string> item(const std::string& label) const {
    const std::string text = layout();
    const std::regex entry("\\((\\d+), \\{([^{}]*)\\}");
    for (auto at = std::sregex_iterator(text.begin(), text.end(), entry); at != std::sregex_iterator(); ++at) {
      const std::string properties = (*at)[2];
      if (properties.find("'label': <'" + label + "'>") != std::string::npos) return (*at)[1].str() + properties;
    }
    return std::nullopt;
  }

  bool click(const std::string& label) const {
    auto found = item(label);
    if (!found) return false;
    const std::string id = found->substr(0, found->find_first_not_of("0123456789"));
    return static_cast<bool>(program_output({"gdbus", "call", "--session", "--dest", service_, "--object-path", path_,
                                             "--method", "com.canonical.dbusmenu.Event", "--", id, "clicked", "<\"\">",
                                             "0"}));
  }

 private:
  std::string service_;
  std::string path_;
};

// xdotool's pattern (a regular expression) of exactly `title`.
std::string exactly(const std::string& title) {
  return "^" + std::regex_replace(title, std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)") + "$";
}

// Visible top-level X windows named exactly `title`.
bool shown(const std::string& title) {
  return static_cast<bool>(program_output({"xdotool", "search", "--onlyvisible", "--name", exactly(title)}));
}

// A key pressed in the visible window named `title` until that window goes.
bool press_until_gone(const std::string& title, const std::string& key) {
  return eventually(
      [&] {
        auto ids = program_output({"xdotool", "search", "--onlyvisible", "--name", exactly(title)});
        if (!ids) return true;
        (void)program_output({"xdotool", "windowfocus", "--sync", ids->substr(0, ids->find('\n'))});
        (void)program_output({"xdotool", "key", key});
        return eventually([&] { return !shown(title); }, 2s);
      },
      30s);
}

TEST(DesktopTray, TheMenuShowsTheDaemonAndItsEntriesAct) {
  ServiceHome s;
  daemon::testing::ScopedEnv english("CORVANEL_LANG", "en");
  ASSERT_TRUE(place_and_start_daemon(s.app(), kLongWaits));
  // Sign-in skipped: the window shows the desk, whose keys close it.
  fs::create_directories(s.daemon.home() / "app");
  daemon::testing::write_file(s.daemon.home() / "app" / "prefs.json", R"({"skipped_sign_in":true})");
  auto watcher = start_watcher(s);
  auto desktop = start_desktop(s, "desktop");
  auto menu = TrayMenu::find(s);
  ASSERT_TRUE(menu) << desktop->stderr_text();

  // Running, with no config.json: not set up; the daemon's mode checked.
  ASSERT_TRUE(eventually([&] { return menu->item("Not set up").has_value(); })) << menu->layout();
  EXPECT_NE(menu->item("Not set up")->find("'enabled': <false>"), std::string::npos) << menu->layout();
  ASSERT_TRUE(eventually([&] {
    auto off = menu->item("Off");
    return off && off->find("'toggle-state': <1>") != std::string::npos;
  })) << menu->layout();
  for (const char* label : {"Open Corvanel", "Pair device…", "Keep Awake", "While Agents Work",
                            "Always When Plugged In", "Check for Updates…", "Stop Service and Quit"}) {
    EXPECT_TRUE(menu->item(label)) << label << "\n" << menu->layout();
  }

  // Open: a window where there was none.
  EXPECT_FALSE(shown("Corvanel"));
  ASSERT_TRUE(menu->click("Open Corvanel"));
  EXPECT_TRUE(eventually([] { return shown("Corvanel"); })) << desktop->stderr_text();
  // Closing the last window (the desk's Alt+Shift+W) asks for the exit,
  // which is held back: the program stays in the tray, and Open shows it again.
  ASSERT_TRUE(press_until_gone("Corvanel", "alt+shift+w")) << desktop->stderr_text();
  EXPECT_FALSE(desktop->wait(1s));
  ASSERT_TRUE(menu->click("Open Corvanel"));
  EXPECT_TRUE(eventually([] { return shown("Corvanel"); })) << desktop->stderr_text();

  // Keep awake: settings.json, then the check follows the daemon.
  const auto id_of = [&](const std::string& label) {
    auto found = menu->item(label);
    return found ? found->substr(0, found->find_first_not_of("0123456789")) : std::string("none");
  };
  const std::string open_id = id_of("Open Corvanel");
  const std::string plugged_id = id_of("Always When Plugged In");
  ASSERT_TRUE(menu->click("Always When Plugged In"));
  EXPECT_TRUE(eventually([&] { return read_file(s.daemon.file("settings.json")).find("plugged") != std::string::npos; }));
  EXPECT_TRUE(eventually([&] {
    auto plugged = menu->item("Always When Plugged In");
    auto off = menu->item("Off");
    return plugged && off && plugged->find("'toggle-state': <1>") != std::string::npos &&
           off->find("'toggle-state': <0>") != std::string::npos;
  })) << menu->layout();
  // Only the checks changed: the menu was not built again, its items keep their ids.
  EXPECT_EQ(id_of("Open Corvanel"), open_id);
  EXPECT_EQ(id_of("Always When Plugged In"), plugged_id);

  // Quit asks first; closing the question keeps everything.
  const std::string question = "Stop the service and quit?";
  ASSERT_TRUE(menu->click("Stop Service and Quit"));
  ASSERT_TRUE(eventually([&] { return shown(question); })) << desktop->stderr_text();
  // Asked from the blocking pool, the question sits over the focused window.
  const auto window = program_output({"xdotool", "search", "--onlyvisible", "--name", "^Corvanel$"});
  const auto dialog = program_output({"xdotool", "search", "--onlyvisible", "--name", exactly(question)});
  ASSERT_TRUE(window && dialog);
  const auto parent = program_output({"xprop", "-id", dialog->substr(0, dialog->find('\n')), "WM_TRANSIENT_FOR"});
  ASSERT_TRUE(parent);
  std::smatch id;
  ASSERT_TRUE(std::regex_search(*parent, id, std::regex("window id # (0x[0-9a-f]+)"))) << *parent;
  EXPECT_EQ(std::stoul(id[1], nullptr, 16), std::stoul(window->substr(0, window->find('\n'))));
  fs::create_directories(kArtefacts);
  (void)program_output({"import", "-window", "root", (kArtefacts / "tray-quit-question.png").string()});
  ASSERT_TRUE(press_until_gone(question, "Escape"));
  EXPECT_FALSE(desktop->wait(1s));
  EXPECT_TRUE(daemon::daemon_answers(s.daemon.home()));

  // Stop and Quit, the question's default: the service goes, then the program.
  ASSERT_TRUE(menu->click("Stop Service and Quit"));
  ASSERT_TRUE(eventually([&] { return shown(question); }));
  ASSERT_TRUE(press_until_gone(question, "Return"));
  auto status = desktop->wait(60s);
  ASSERT_TRUE(status) << desktop->stderr_text();
  EXPECT_EQ(*status, 0) << desktop->stderr_text();
  EXPECT_NE(s.take_systemctl_calls().find("systemctl --user disable --now corvaneld\n"), std::string::npos);
  EXPECT_FALSE(daemon::daemon_answers(s.daemon.home()));
  // The window book was saved at the exit.
  EXPECT_NE(read_file(s.daemon.home() / "app" / "windows.json").find("\"id\":\"w-"), std::string::npos);
}

// Stop and quit with no window open, and a service that cannot be removed
// (a folder with a file in it stands where its unit goes): the error dialog
// names the failure, has no parent window, and the program goes on.
TEST(DesktopTray, AFailedStopShowsItsErrorWithNoWindowAndTheProgramStays) {
  ServiceHome s;
  daemon::testing::ScopedEnv english("CORVANEL_LANG", "en");
  fs::create_directories(s.unit());
  daemon::testing::write_file(s.unit() / "kept", "");
  auto watcher = start_watcher(s);
  auto desktop = start_desktop(s, "desktop");
  auto menu = TrayMenu::find(s);
  ASSERT_TRUE(menu) << desktop->stderr_text();
  const std::string question = "Stop the service and quit?";
  ASSERT_TRUE(eventually([&] { return menu->item("Stop Service and Quit").has_value(); })) << menu->layout();
  ASSERT_TRUE(menu->click("Stop Service and Quit"));
  ASSERT_TRUE(eventually([&] { return shown(question); })) << desktop->stderr_text();
  ASSERT_TRUE(press_until_gone(question, "Return"));
  const std::string title = "The service could not be stopped";
  ASSERT_TRUE(eventually([&] { return shown(title); })) << desktop->stderr_text();
  EXPECT_FALSE(shown("Corvanel"));
  const auto dialog = program_output({"xdotool", "search", "--onlyvisible", "--name", exactly(title)});
  ASSERT_TRUE(dialog);
  const auto parent = program_output({"xprop", "-id", dialog->substr(0, dialog->find('\n')), "WM_TRANSIENT_FOR"});
  EXPECT_TRUE(!parent || parent->find("window id #") == std::string::npos) << *parent;
  fs::create_directories(kArtefacts);
  (void)program_output({"import", "-window", "root", (kArtefacts / "tray-stop-failed.png").string()});
  ASSERT_TRUE(press_until_gone(title, "Return"));
  EXPECT_FALSE(desktop->wait(1s));
  desktop->signal(SIGTERM);
  auto status = desktop->wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << desktop->stderr_text();
}

// The status line is the texts table's, in each language the run is given.
TEST(DesktopTray, TheStatusLineInEveryLanguage) {
  ServiceHome s;
  // Set up, but no daemon runs.
  fs::create_directories(s.daemon.home());
  daemon::testing::write_file(s.daemon.file("config.json"), "{}");
  ASSERT_TRUE(fs::exists(s.daemon.file("config.json")));
  auto watcher = start_watcher(s);
  for (std::size_t i = 0; i < kUiLangCount; ++i) {
    const auto lang = static_cast<UiLang>(i);
    const std::string code(language_code(lang));
    SCOPED_TRACE(code);
    auto desktop = start_desktop(s, "desktop-" + code, {"CORVANEL_LANG=" + code});
    auto menu = TrayMenu::find(s, i + 1);
    ASSERT_TRUE(menu) << desktop->stderr_text();
    const std::string status(ui_text(lang, UiKey::status_not_running));
    ASSERT_TRUE(eventually([&] { return menu->item(status).has_value(); }, 20s)) << menu->layout();
    EXPECT_TRUE(menu->item(std::string(ui_text(lang, UiKey::stop_and_quit)))) << menu->layout();
    desktop->signal(SIGTERM);
    auto status_code = desktop->wait(60s);
    ASSERT_TRUE(status_code);
    EXPECT_EQ(*status_code, 0) << desktop->stderr_text();
  }
}

// Without its library the program does not start, and says why; without a
// tray host it starts all the same, and says nothing about it.
TEST(DesktopTray, AMissingLibraryFailsTheStartAMissingHostDoesNot) {
  ServiceHome s;
  auto lost = start_desktop(s, "lost", {"CORVANEL_TRAY_LIBRARY=libcorvanel-no-tray.so.1"});
  auto status = lost->wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_NE(lost->stderr_text().find("the app could not start: libcorvanel-no-tray.so.1: cannot open shared object "
                                     "file: No such file or directory\n"),
            std::string::npos)
      << lost->stderr_text();

  auto alone = start_desktop(s, "alone");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  const fs::path icons = fs::path(runtime) / ("corvanel-tray-" + std::to_string(alone->pid()));
  ASSERT_TRUE(eventually([&] { return fs::exists(icons / "dimmed.png"); })) << alone->stderr_text();
  // A second start hands over: the program's loop runs on with no host.
  auto second = start_desktop(s, "second");
  auto handed = second->wait(60s);
  ASSERT_TRUE(handed);
  EXPECT_EQ(*handed, 0) << second->stderr_text();
  ASSERT_TRUE(eventually([] { return shown("Corvanel"); })) << alone->stderr_text();
  alone->signal(SIGTERM);
  status = alone->wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << alone->stderr_text();
  const std::string said = alone->stderr_text();
  for (const char* word : {"rror", "could not", "CRITICAL", "WARNING"}) {
    EXPECT_EQ(said.find(word), std::string::npos) << said;
  }
  // The icon files go with the program.
  EXPECT_FALSE(fs::exists(icons));
}


// An agent that waits for the person: the real daemon's Claude Code
// terminal (the stand-in of tests/support/claude) driven to its question
// through its hooks. The menu says so and names the terminal; its entry
// brings a window up.
TEST(DesktopTray, AWaitingAgentIsInTheMenuAndItsEntryOpensAWindow) {
  ServiceHome s;
  testing::Computer computer;
  computer.start();
  {
    boost::asio::io_context io;
    base::SystemClock clock;
    auto asked = boost::asio::co_spawn(io, testing::ask_on(computer, clock), boost::asio::use_future);
    io.run();
    asked.get();
  }
  ASSERT_FALSE(computer.term.empty());
  auto watcher = start_watcher(s);
  auto desktop = start_desktop(s, "desktop",
                               {"CORVANEL_LANG=en", "CORVANEL_HOME=" + computer.home.home().string(),
                                "CORVANEL_TMUX_SOCKET=" + computer.home.tmux_socket()});
  auto menu = TrayMenu::find(s);
  ASSERT_TRUE(menu) << desktop->stderr_text();
  ASSERT_TRUE(eventually([&] { return menu->item("1 agent needs you").has_value(); })) << menu->layout();
  // Its one entry: this computer's name and the terminal's.
  const std::string layout = menu->layout();
  std::smatch entry;
  ASSERT_TRUE(std::regex_search(layout, entry, std::regex("'label': <'([^']+ · [^']+)'>"))) << layout;
  EXPECT_FALSE(shown("Corvanel"));
  ASSERT_TRUE(menu->click(entry[1]));
  EXPECT_TRUE(eventually([] { return shown("Corvanel"); })) << desktop->stderr_text();

  // The question answered elsewhere: the entry goes.
  computer.type_line("1");
  EXPECT_TRUE(eventually([&] { return !menu->item("1 agent needs you").has_value(); })) << menu->layout();
  desktop->signal(SIGTERM);
  auto status = desktop->wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << desktop->stderr_text();
  computer.stop();
}

}  // namespace
}  // namespace corvanel::desktop
