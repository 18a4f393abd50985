// The desk's main road in the real corvanel-desktop window (WebKitWebDriver
// under Xvfb) against a real corvaneld with its own tmux server: the
// terminal it already has is listed, the launcher starts a shell in the
// empty pane, keys typed on the X display reach tmux, and a word selected
// with the mouse and copied with Ctrl+Shift+C is on the display's clipboard.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "desktop/src/monitor/tests/asking_computer.hpp"
#include "tests/support/webdriver_client.hpp"
#include "desktop/src/main/tests/window_waits.hpp"

namespace corvanel::desktop {
namespace {
using window_tests::eventually;
using window_tests::kThere;
using window_tests::kClick;

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using corvanel::testing::program_output;
using corvanel::testing::WebDriverClient;
using corvanel::testing::WebDriverServer;
using daemon::testing::ScopedEnv;
using testing::Computer;
using testing::Control;

const fs::path kDesktop = CORVANEL_DESKTOP_BINARY;
const fs::path kArtefacts = CORVANEL_ARTEFACT_DIR;



// A shell terminal made on the computer over attach.sock: its id and name.
std::pair<std::string, std::string> make_shell(Computer& computer) {
  // The coroutine lives on an io_context of its own, run to its end on the calling thread, so the
  // test gets a plain return value.
  asio::io_context io;
  base::SystemClock clock;
  auto made = [&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    auto session = co_await device::connect_daemon(computer.home.home(), clock);
    // A failed connection or stream gives two empty strings, which the test's first assertions
    // turn into a stop.
    if (!session) co_return std::pair<std::string, std::string>{};
    auto stream = co_await session->request_stream(testing::bytes_of(R"({"kind":"control"})"));
    if (!stream) co_return std::pair<std::string, std::string>{};
    Control control(std::move(*stream));
    json::object create;
    create["op"] = "create";
    create["cwd"] = computer.project.string();
    create["agent"] = "shell";
    create["cols"] = 80;
    create["rows"] = 24;
    json::value created = co_await control.request(std::move(create));
    std::pair<std::string, std::string> out;
    // A refused create leaves the id empty. The name is then looked up in a fresh list by that id,
    // so it is the one the daemon reports to its clients.
    if (created.at("ok") == true) out.first = std::string(created.at("data").at("id").as_string());
    json::object list;
    list["op"] = "list";
    json::value listed = co_await control.request(std::move(list));
    for (const auto& row : listed.at("data").as_array()) {
      if (row.at("id") == out.first.c_str()) out.second = std::string(row.at("name").as_string());
    }
    session->close_session();
    co_return out;
  };
  // io.run returns when the coroutine is done, so get does not wait; it rethrows whatever the
  // coroutine threw.
  auto future = asio::co_spawn(io, made(), asio::use_future);
  io.run();
  return future.get();
}

// The X id of the visible app window.
std::string app_window() {
  // xdotool prints one id a line and the first is taken; with no newline, find gives npos and
  // substr keeps the whole text. The anchored pattern leaves out windows whose title merely
  // contains the word.
  auto ids = program_output({"xdotool", "search", "--onlyvisible", "--name", "^Corvanel$"});
  return ids ? ids->substr(0, ids->find('\n')) : "";
}

TEST(DesktopDesk, TheMainRoadInTheRealWindow) {
  Computer computer;
  computer.start();
  // Made before the window opens, so the sidebar row checked later can only come from the daemon's
  // own list.
  const auto [premade, premade_name] = make_shell(computer);
  ASSERT_FALSE(premade.empty());
  ASSERT_FALSE(premade_name.empty());

  // The environment is set before the WebDriver server starts, because child processes take a copy
  // of it at their start.
  ScopedEnv home("CORVANEL_HOME", computer.home.home().string());
  ScopedEnv socket("CORVANEL_TMUX_SOCKET", computer.home.tmux_socket());
  ScopedEnv english("CORVANEL_LANG", "en");
  ScopedEnv shell("SHELL", "/bin/sh");
  // Sign-in skipped: the page opens on the desk.
  fs::create_directories(computer.home.home() / "app");
  daemon::testing::write_file(computer.home.home() / "app" / "prefs.json", R"({"skipped_sign_in":true})");

  WebDriverServer server;
  WebDriverClient client(server);
  auto started = client.new_session(kDesktop, {"--automation"});
  ASSERT_TRUE(started) << started.error().message;
  // A script call that fails counts as not there yet and is asked again until the limit.
  auto there = [&](const std::string& css, std::chrono::seconds limit = 60s) {
    return eventually(
        [&] {
          auto answer = client.execute_sync(kThere, {json::string(css)});
          return answer && *answer == true;
        },
        limit);
  };
  // Empty both for a missing element and for a failed script, so it can be used freely in failure
  // messages.
  auto text_of = [&](const std::string& css) {
    auto answer = client.execute_sync("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
                                      {json::string(css)});
    return answer && answer->is_string() ? std::string(answer->as_string()) : std::string();
  };

  ASSERT_TRUE(there(".desk:not([inert])")) << server.output();
  ASSERT_TRUE(there(".side-row[data-term=\"" + premade + "\"]:not(.placeholder)")) << server.output();
  EXPECT_NE(text_of(".side-row[data-term=\"" + premade + "\"]").find(premade_name), std::string::npos);

  // A new tab's empty pane shows the launcher; its shell button starts one.
  ASSERT_TRUE(client.execute_sync(kClick, {json::string(".tab-strip button[aria-label=\"New tab\"]")}));
  // The selector leaves out a disabled button, so the wait below ends only when a click can take
  // effect.
  const std::string shell_button = ".pane.focused .launcher button[data-agent=\"shell\"]:not([disabled])";
  ASSERT_TRUE(there(shell_button)) << text_of(".desk");
  ASSERT_TRUE(client.execute_sync(kClick, {json::string(shell_button)}));
  ASSERT_TRUE(there(".pane.focused .term-pane[data-term] .xterm-rows"));
  auto term = client.execute_sync("return document.querySelector('.pane.focused .term-pane').dataset.term;");
  ASSERT_TRUE(term && term->is_string());
  const std::string launched(term->as_string());
  // A different id shows that the launcher made a new terminal and did not attach to the one
  // already listed.
  EXPECT_NE(launched, premade);
  ASSERT_TRUE(there(".side-row[data-term=\"" + launched + "\"]"));
  // Typing waits until the pane shows no notice.
  ASSERT_TRUE(eventually([&] {
    auto notices = client.execute_sync("return document.querySelectorAll('.pane.focused .pane-notice').length;");
    return notices && *notices == 0;
  }));

  // Real keys on the test's display, into the focused window.
  const std::string window = app_window();
  ASSERT_FALSE(window.empty());
  // xdotool type and key, given no window, send to whichever window has the focus; --sync waits
  // until the focus has really moved.
  ASSERT_TRUE(program_output({"xdotool", "windowfocus", "--sync", window}));
  const std::vector<std::string> tmux{"tmux", "-L", computer.home.tmux_socket()};
  auto screen = [&] {
    auto argv = tmux;
    // In a tmux target, "=" asks for the exact session name instead of a prefix match, and the
    // colon ends the session part: id ab1 gives "=p-ab1:", that session's current pane.
    argv.insert(argv.end(), {"capture-pane", "-p", "-t", "=p-" + launched + ":"});
    auto text = program_output(argv);
    return text ? *text : std::string();
  };
  // Compares whole lines without their trailing spaces. After "echo hi", the typed line "$ echo
  // hi" does not match, but the output line "hi" does, so a match means the shell ran the command.
  auto has_line = [](const std::string& text, const std::string& wanted) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (line == wanted) return true;
    }
    return false;
  };
  ASSERT_TRUE(program_output({"xdotool", "type", "--delay", "30", "echo hi"}));
  ASSERT_TRUE(program_output({"xdotool", "key", "Return"}));
  // tmux is asked first and the page second: the first wait shows the keys arrived, the second
  // that the output came back to the window.
  ASSERT_TRUE(eventually([&] { return has_line(screen(), "hi"); }, 20s)) << screen();
  ASSERT_TRUE(eventually([&] {
    auto rows = client.execute_sync(
        "return [...document.querySelectorAll('.pane.focused .xterm-rows > div')].some((r) => r.textContent.trim() === 'hi');");
    return rows && *rows == true;
  }, 20s)) << text_of(".pane.focused .xterm-rows");

  // The word "hi" of the output, double-clicked on the display and copied.
  auto place = client.execute_sync(
      "const row = [...document.querySelectorAll('.pane.focused .xterm-rows > div')]"
      ".find((r) => r.textContent.trim() === 'hi'); const box = row.getBoundingClientRect();"
      "return {x: box.left + 3, y: box.top + box.height / 2, w: window.innerWidth, h: window.innerHeight};");
  ASSERT_TRUE(place && place->is_object()) << (place ? json::serialize(*place) : place.error().message);
  auto geometry = program_output({"xdotool", "getwindowgeometry", "--shell", window});
  ASSERT_TRUE(geometry);
  // The matches point into the geometry string, which therefore has to stay alive while they are
  // read.
  std::smatch width, height;
  ASSERT_TRUE(std::regex_search(*geometry, width, std::regex("WIDTH=(\\d+)")));
  ASSERT_TRUE(std::regex_search(*geometry, height, std::regex("HEIGHT=(\\d+)")));
  // The page fills the window below its menu bar, if any.
  const double top = std::stod(height[1]) - place->at("h").to_number<double>();
  // What the window has beyond the page is taken to lie above and to the left. With HEIGHT=800 and
  // an innerHeight of 770, top is 30, so a row centred at 100 in the page is clicked at 130 in the
  // window.
  const double left = std::stod(width[1]) - place->at("w").to_number<double>();
  const int x = static_cast<int>(left + place->at("x").to_number<double>());
  const int y = static_cast<int>(top + place->at("y").to_number<double>());
  ASSERT_TRUE(program_output({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)}));
  // Two presses 60 ms apart make a double-click, which selects the word under the pointer; 3
  // pixels in from the row's edge is on its first letter.
  ASSERT_TRUE(program_output({"xdotool", "click", "--repeat", "2", "--delay", "60", "1"}));
  ASSERT_TRUE(program_output({"xdotool", "key", "ctrl+shift+c"}));
  std::string copied;
  // An X selection is served by the program that owns it, so the clipboard is read while the
  // window is still open. A failed xclip counts as empty and is tried again.
  EXPECT_TRUE(eventually([&] {
    auto text = program_output({"xclip", "-selection", "clipboard", "-o"});
    copied = text ? *text : "";
    return copied == "hi";
  }, 20s)) << "clipboard: '" << copied << "'";

  fs::create_directories(kArtefacts);
  auto png = client.screenshot();
  ASSERT_TRUE(png);
  daemon::testing::write_file(kArtefacts / "desk-main-road.png", *png);
  EXPECT_TRUE(client.delete_session());
  computer.stop();
}


// The folder picker is GTK's own folder dialog (no portal here): the path
// typed into its location field and taken comes back to the page as text,
// and a dialog closed with Escape answers null.
TEST(DesktopDesk, TheFolderDialogAnswersTheFolderTakenInIt) {
  Computer computer;
  computer.start();
  // The space in the name checks that the path comes back as plain text, unescaped.
  const fs::path chosen = computer.project / "chosen one";
  fs::create_directories(chosen);
  ScopedEnv home("CORVANEL_HOME", computer.home.home().string());
  ScopedEnv socket("CORVANEL_TMUX_SOCKET", computer.home.tmux_socket());
  ScopedEnv english("CORVANEL_LANG", "en");
  WebDriverServer server;
  WebDriverClient client(server);
  auto started = client.new_session(kDesktop, {"--automation"});
  ASSERT_TRUE(started) << started.error().message;
  // The sign-in is not skipped here: the script posts its message to the bridge directly, so a
  // loaded page is enough.
  ASSERT_TRUE(client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; }));
  const std::string window = app_window();
  ASSERT_FALSE(window.empty());

  // The dialog: the visible window that is not the app's.
  auto dialog = [&] {
    std::string found;
    eventually(
        [&] {
          auto ids = program_output({"xdotool", "search", "--onlyvisible", "--name", ".*"});
          if (!ids) return false;
          std::istringstream lines(*ids);
          for (std::string id; std::getline(lines, id);) {
            // GTK's dialog sits over the app's window.
            auto parent = program_output({"xprop", "-id", id, "WM_TRANSIENT_FOR"});
            // xprop prints the parent in hex and xdotool prints ids in decimal, so they are
            // compared as numbers: 0x1400003 is 20971523.
            std::smatch over;
            if (parent && std::regex_search(*parent, over, std::regex("window id # (0x[0-9a-f]+)")) &&
                std::stoul(over[1], nullptr, 16) == std::stoul(window)) {
              found = id;
            }
          }
          return !found.empty();
        },
        30s);
    return found;
  };
  auto pick = [&](const std::function<void(const std::string&)>& answer) {
    json::value reply;
    // The script's promise settles only once the dialog is answered, so the blocking call gets its
    // own thread while this one works the dialog. Until the join, only that thread uses client.
    std::thread asking([&] {
      auto got = client.execute_async(
          "const done = arguments[0]; window.webkit.messageHandlers.corvanel.postMessage({cmd: 'pick_folder', args: {}})"
          ".then((v) => done({reply: v}), (e) => done({threw: e}))");
      // A WebDriver error becomes a plain string, which equals neither expected reply and shows up
      // in the failure message.
      reply = got ? *got : json::value(json::string("webdriver: " + got.error().message));
    });
    const std::string id = dialog();
    if (!id.empty()) answer(id);
    // The join comes before reply is read and before any check, as destroying a thread that is
    // still joinable ends the whole program.
    asking.join();
    EXPECT_FALSE(id.empty()) << "no dialog";
    return reply;
  };

  const json::value taken = pick([&](const std::string& id) {
    (void)program_output({"xdotool", "windowfocus", "--sync", id});
    // Out of the Recent list, whose location field only searches.
    (void)program_output({"xdotool", "key", "alt+Home"});
    (void)program_output({"xdotool", "key", "ctrl+l"});
    (void)program_output({"xdotool", "type", "--delay", "20", chosen.string()});
    (void)program_output({"xdotool", "key", "Return"});
    // The dialog's default takes the folder typed; pressed again while it stays.
    auto visible = [&] {
      // Newlines on both sides make the id match a whole line, so 123 is not found inside 41234. A
      // search that fails counts as the dialog being gone.
      auto ids = program_output({"xdotool", "search", "--onlyvisible", "--name", ".*"});
      return ids && ("\n" + *ids).find("\n" + id + "\n") != std::string::npos;
    };
    eventually(
        [&] {
          // Looked at before each press, so that Return is not sent again once the dialog has
          // closed.
          if (!visible()) return true;
          (void)program_output({"xdotool", "windowfocus", "--sync", id});
          (void)program_output({"xdotool", "key", "Return"});
          // Gives the dialog two seconds to go before the outer wait focuses it and presses again.
          return eventually([&] { return !visible(); }, 2s);
        },
        20s);
  });
  // The whole object is compared, so a rejected promise, which comes back under "threw", fails
  // too.
  EXPECT_EQ(taken, (json::value{{"reply", chosen.string()}})) << json::serialize(taken);

  const json::value closed = pick([](const std::string& id) {
    (void)program_output({"xdotool", "windowfocus", "--sync", id});
    (void)program_output({"xdotool", "key", "Escape"});
  });
  // The null has to arrive under "reply": closing the dialog is an ordinary answer, not an error.
  EXPECT_EQ(closed, (json::value{{"reply", nullptr}})) << json::serialize(closed);
  EXPECT_TRUE(client.delete_session());
  computer.stop();
}

}  // namespace
}  // namespace corvanel::desktop
