#pragma once
// What the desktop window tests drive the real corvanel-desktop with:
// WebKitWebDriver on a loopback port that it was seen to hold itself, and a
// small WebDriver client on Boost.Beast and Boost.JSON. The program is
// started by the session, with --automation.
//
// Everything the driver and the programs it starts write on standard error
// goes through one pipe: it is passed on to the test's own standard error
// and kept, and the running test fails when a sanitizer reported in it.
// The driver kills its program when a session ends, which would leave
// LeakSanitizer no exit to look at, so a session the test left open is
// ended by ending the program first (SIGTERM: it exits 0 the ordinary way).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/value.hpp>

#include "core/result.hpp"

namespace corvanel::testing {

struct WebDriverOptions {
  // The driver's program (a stand-in in the harness's own tests).
  std::string program = "WebKitWebDriver";
  // A port tried before free ones.
  std::optional<unsigned short> first_port;
  // Given ("127.0.0.1:<port>"), sessions drive the program already running
  // with WEBKIT_INSPECTOR_SERVER at that address instead of starting one.
  std::string target;
};

// The first sanitizer report in the text, from its first line on.
std::optional<std::string> sanitizer_report(std::string_view text);

class WebDriverServer {
 public:
  explicit WebDriverServer(WebDriverOptions options = {});
  WebDriverServer(const WebDriverServer&) = delete;
  WebDriverServer& operator=(const WebDriverServer&) = delete;
  // finish(); its error fails the running test.
  ~WebDriverServer();

  unsigned short port() const { return port_; }
  // An error saying why the driver is not there to answer: it never
  // started, or how it ended.
  Result<void> running();
  // Ends the programs the driver started with SIGTERM and waits for them.
  void end_programs();
  // Ends the programs, then the driver, and reads what they wrote to its
  // end; an error holding the report when a sanitizer reported.
  Result<void> finish();
  // What was written on standard error so far.
  std::string output() const;

 private:
  Result<void> start_on(unsigned short port);
  std::vector<pid_t> programs() const;
  void read_output();

  WebDriverOptions options_;
  unsigned short port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> status_;
  Result<void> started_;
  bool finished_ = false;
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread reader_;
  std::atomic<bool> output_ended_{false};
  std::atomic<bool> stop_reading_{false};
  mutable std::mutex mutex_;
  std::string output_;
};

class WebDriverClient {
 public:
  explicit WebDriverClient(WebDriverServer& server) : server_(server) {}
  WebDriverClient(const WebDriverClient&) = delete;
  WebDriverClient& operator=(const WebDriverClient&) = delete;
  // Ends a session still open, its program first (see above).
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

  WebDriverServer& server_;
  std::string session_;
};

// Runs a program to its end and gives what it wrote on standard output.
Result<std::string> program_output(std::vector<std::string> argv);

}  // namespace corvanel::testing
