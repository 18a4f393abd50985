#pragma once
// What the desktop window tests drive the real corvanel-desktop with:
// WebKitWebDriver started on a free loopback port, and a small WebDriver
// client on Boost.Beast and Boost.JSON. The program is started by the
// session, with --automation, and ends with it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "core/result.hpp"

namespace corvanel::testing {

// WebKitWebDriver on 127.0.0.1; stopped when dropped. Given a target
// ("127.0.0.1:<port>"), its sessions drive the program already running
// with WEBKIT_INSPECTOR_SERVER at that address instead of starting one.
class WebDriverServer {
 public:
  explicit WebDriverServer(const std::string& target = "");
  WebDriverServer(const WebDriverServer&) = delete;
  WebDriverServer& operator=(const WebDriverServer&) = delete;
  ~WebDriverServer();

  unsigned short port() const { return port_; }

 private:
  unsigned short port_ = 0;
  pid_t pid_ = -1;
};

class WebDriverClient {
 public:
  explicit WebDriverClient(unsigned short port) : port_(port) {}
  WebDriverClient(const WebDriverClient&) = delete;
  WebDriverClient& operator=(const WebDriverClient&) = delete;
  // Deletes a session still open.
  ~WebDriverClient();

  // Starts the program with these arguments under a new session.
  Result<void> new_session(const std::filesystem::path& binary, std::vector<std::string> args);
  // A session on the server's target; tried until the program listens
  // (or `limit` passed).
  Result<void> attach_session(std::chrono::seconds limit = std::chrono::seconds(60));
  Result<std::string> url();
  Result<boost::json::value> execute_sync(std::string_view script, boost::json::array args = {});
  // The script ends by calling its last argument with the answer.
  Result<boost::json::value> execute_async(std::string_view script, boost::json::array args = {});
  // The element reference of the first match of a CSS selector.
  Result<std::string> element(std::string_view css);
  // The PNG bytes of the page as WebKit draws it.
  Result<std::string> screenshot();
  // The handles of the session's windows, the first one first.
  Result<std::vector<std::string>> window_handles();
  // A new top-level window (the program is asked for one); its handle.
  Result<std::string> new_window();
  // Later commands go to the window with this handle.
  Result<void> switch_to_window(std::string_view handle);
  // Closes the session's current window.
  Result<void> close_window();
  // "no such window" counts as done: the program lives on with no window.
  Result<void> delete_session();

  // Calls until `ok` holds for the answer or the time runs out.
  Result<boost::json::value> wait_for_script(std::string_view script,
                                             const std::function<bool(const boost::json::value&)>& ok,
                                             std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  Result<boost::json::value> call(std::string_view method, const std::string& target, const boost::json::value& body);

  unsigned short port_;
  std::string session_;
};

// Runs a program to its end and gives what it wrote on standard output.
Result<std::string> program_output(std::vector<std::string> argv);

}  // namespace corvanel::testing
