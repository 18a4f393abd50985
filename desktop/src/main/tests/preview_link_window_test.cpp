// A local terminal's web server opened from the real page of the real
// corvanel-desktop (WebDriver under Xvfb) against a real corvaneld on the
// same home: the preview sheet's port button reaches the real open_link,
// and a stub xdg-open first on PATH records the address it was given.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <boost/json/serialize.hpp>

#include "daemon/host/tests/home_fixture.hpp"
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
using testing::Process;
using testing::program_output;
using testing::WebDriverClient;
using testing::WebDriverServer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kDesktop = CORVANEL_DESKTOP_BINARY;


// A loopback port nothing listens on as the test starts.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port field stays 0, so bind has the kernel pick an unused port and getsockname writes that
  // choice back into the same struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Probes with a real connect, then hangs up without sending a request. A port with no listener
// gives false, so the test can poll this while the server starts.
bool listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Socket addresses hold the port in network byte order: 8000 is 0x1F40 and must be stored as the
  // bytes 1F 40 on any machine.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

// Clicks the first element the selector finds; true when there was one.
bool click(WebDriverClient& client, const std::string& css) {
  // Finding and clicking happen in one script run. A missing or disabled element answers false and
  // is looked for again; the first true ends the wait, so the element is clicked once. Serializing
  // the selector as JSON escapes its quotes, so [data-agent="shell"] stays inside the script's
  // string literal.
  auto done = client.wait_for_script(
      "const found = document.querySelector(" + boost::json::serialize(boost::json::string(css)) +
          "); if (!found || found.disabled) return false; found.click(); return true;",
      [](auto& v) { return v == true; });
  return static_cast<bool>(done);
}

TEST(DesktopWindow, ALocalTerminalsPortButtonOpensTheAddressWithXdgOpen) {
  TempHome home;
  fs::create_directories(home.root() / "app");
  // Must be on disk before the desktop starts, so that the app finds the sign-in already skipped.
  std::ofstream(home.root() / "app" / "prefs.json") << R"({"skipped_sign_in":true})";
  const fs::path stub = home.root() / "stub";
  const fs::path opened = home.root() / "opened.txt";
  fs::create_directories(stub);
  // The stub appends its first argument and a newline. Appending keeps each call visible: a second
  // opening would leave two lines and fail the comparison below.
  std::ofstream(stub / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(stub / "xdg-open", fs::perms::owner_all);
  // The process id keeps runs side by side on separate tmux servers, away from the user's own.
  const std::string tmux_socket = "corvanel-preview-window-" + std::to_string(::getpid());
  // A child process gets its environment at launch, so these are set before the daemon and the
  // desktop start.
  ScopedEnv corvanel_home("CORVANEL_HOME", home.root().string());
  ScopedEnv tmux("CORVANEL_TMUX_SOCKET", tmux_socket);
  ScopedEnv english("CORVANEL_LANG", "en");
  // The stub folder comes first to win the lookup of xdg-open; the rest of PATH stays so that tmux
  // and python3 are still found.
  ScopedEnv path("PATH", stub.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  // A tmux server detaches from whatever started it, so it is killed explicitly. A destructor does
  // this even when an ASSERT leaves the test early, and it runs before the home folder declared
  // above it goes.
  struct TmuxEnd {
    std::string socket;
    ~TmuxEnd() { (void)program_output({"tmux", "-L", socket, "kill-server"}); }
  } tmux_end{tmux_socket};
  Process daemon({CORVANELD_PATH, "run"}, environment_with({}), home.root() / "daemon.out", home.root() / "daemon.err");
  ASSERT_TRUE(eventually([&] { return fs::exists(home.root() / "attach.sock"); })) << read_file(home.root() / "daemon.err");

  WebDriverServer server;
  WebDriverClient client(server);
  ASSERT_TRUE(client.new_session(kDesktop, {"--automation"}));
  ASSERT_TRUE(client.wait_for_script("return document.querySelector('.desk:not([inert])') !== null",
                                     [](auto& v) { return v == true; }));
  // A new tab's launcher starts a shell once the page is connected.
  ASSERT_TRUE(click(client, ".desk-bar .tab-strip > button.tool:last-child"));
  ASSERT_TRUE(click(client, ".pane.focused .launcher button[data-agent=\"shell\"]")) << read_file(home.root() / "daemon.err");
  ASSERT_TRUE(client.wait_for_script("return document.querySelector('.pane.focused .term-pane[data-term]') !== null",
                                     [](auto& v) { return v == true; }));

  const int port = free_port();
  std::string pane;
  // Keeps the first line of the listing: "%0\n" gives "%0". A failed tmux command leaves the pane
  // empty, and the listing is tried again.
  ASSERT_TRUE(eventually([&] {
    auto panes = program_output({"tmux", "-L", tmux_socket, "list-panes", "-a", "-F", "#{pane_id}"});
    if (panes) pane = panes->substr(0, panes->find('\n'));
    return !pane.empty();
  }));
  // The command is typed into the terminal's own shell, so the web server runs as that terminal's
  // child. "Enter" is a separate argument because tmux reads it as a key name.
  ASSERT_TRUE(program_output({"tmux", "-L", tmux_socket, "send-keys", "-t", pane,
                              "python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1", "Enter"}));
  ASSERT_TRUE(eventually([&] { return listening(port); }));

  ASSERT_TRUE(click(client, ".pane.focused .pane-head button[aria-label=\"Web preview\"]"));
  ASSERT_TRUE(click(client, ".preview-port[data-port=\"" + std::to_string(port) + "\"]"));
  const std::string address = "http://localhost:" + std::to_string(port) + "/\n";
  EXPECT_TRUE(eventually([&] { return read_file(opened) == address; })) << read_file(opened);
  // The sheet closes once open_link has answered.
  EXPECT_TRUE(client.wait_for_script("return document.querySelector('.preview-sheet') === null",
                                     [](auto& v) { return v == true; }));
  EXPECT_TRUE(client.delete_session());
  daemon.signal(SIGTERM);
  EXPECT_TRUE(daemon.wait());
}

}  // namespace
}  // namespace corvanel::desktop
