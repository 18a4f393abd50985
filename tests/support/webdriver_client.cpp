/*
 * Runs a WebDriver driver as a child process, sends it commands as single HTTP exchanges, and
 * turns a dead driver or a sanitizer report into an error. The server starts the driver on a port,
 * waits until that very process listens there, and collects its output in a thread of its own.
 * Client commands go through call(), which asks running() before and during the exchange and again
 * when it fails. At the end the started programs go first, then the driver, then the reader, and
 * only then is the output searched. The client's destructor still uses the server, so the client
 * must be destroyed first.
 */
#include "tests/support/webdriver_client.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>

#include "base/process.hpp"
#include "base/write_all.hpp"

// The driver inherits the environment as it is at its start, so a test sets its variables before
// constructing the server.
extern char** environ;

namespace corvanel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;

namespace {

// Binding to port 0 makes the kernel choose. The port is free again on return and anyone may take
// it, which is why start_on() checks who listens.
unsigned short free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One exchange; it ends early when `running` says the driver is gone, which
// a closed connection does not always show: the programs it started may
// hold a copy of the socket.
Result<std::string> http_call(unsigned short port, http::verb method, const std::string& target, std::string body,
                              const std::function<Result<void>()>& running) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  // A session start launches the program and may take long on a loaded machine.
  stream.expires_after(std::chrono::seconds(120));
  http::request<http::string_body> request(method, target, 11);
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  // Only POST carries the body; for other methods it is dropped. prepare_payload() derives the
  // length from it and so has to come after.
  if (method == http::verb::post) request.body() = std::move(body);
  request.prepare_payload();
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  // Empty while the exchange runs. The first step that fails sets it, or else the final read does,
  // with an error code that then means success.
  std::optional<boost::system::error_code> ended;
  stream.async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port),
                       [&](boost::system::error_code error) {
                         // The comma with void() stores the error and returns nothing in one
                         // statement.
                         if (error) return ended.emplace(error), void();
                         http::async_write(stream, request, [&](boost::system::error_code error, std::size_t) {
                           if (error) return ended.emplace(error), void();
                           http::async_read(stream, buffer, response,
                                            [&](boost::system::error_code error, std::size_t) { ended = error; });
                         });
                       });
  // Runs in slices of 100 ms, so a dead driver is noticed soon instead of at the 120 s limit.
  while (!ended) {
    io.run_for(std::chrono::milliseconds(100));
    if (ended) break;
    if (auto up = running(); !up) {
      // Closing cancels the pending step, but its handler still has to run, and it refers to
      // locals of this function. Running the context dry here makes sure none is left when they
      // go.
      stream.close();
      io.restart();
      io.run();
      return up.error();
    }
  }
  // The HTTP status is not looked at: WebDriver describes its errors in the body, and call() reads
  // them there.
  if (*ended) return fail("webdriver " + target + ": " + ended->message());
  return std::move(response.body());
}

// waitpid() is used here without asking for stopped children, so a status that is not an exit is a
// signal.
std::string how_it_ended(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "killed by signal " + std::to_string(WTERMSIG(status));
}

// The last lines of a text, for a message.
std::string last_lines(const std::string& text, int count) {
  // A final newline does not count as a line of its own: the last 2 lines of "a\nb\nc\n" are
  // "b\nc\n". A text with fewer lines than asked for comes back whole.
  std::size_t at = text.ends_with('\n') ? text.size() - 1 : text.size();
  while (count-- > 0) {
    auto line = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    if (line == std::string::npos) return text;
    at = line;
  }
  return text.substr(at + 1);
}

// The inode of the socket listening on 127.0.0.1:port, from /proc/net/tcp.
std::optional<std::string> listening_inode(unsigned short port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", unsigned(port));
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // Accepted connections have the same local address as the listener, so the state must match
    // too: 0A is listening.
    if (address == local && state == "0A") return inode;
  }
  return std::nullopt;
}

// The entries of a folder; one that cannot be read ends the list without an
// exception (processes come and go under /proc while it is read).
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    out.push_back(it->path());
  }
  return out;
}

// Whether that process holds the socket that listens on the port: another
// program may have taken the port between its choice and the driver's start.
bool listens_on(pid_t pid, unsigned short port) {
  auto inode = listening_inode(port);
  if (!inode) return false;
  for (const auto& fd : entries_of("/proc/" + std::to_string(pid) + "/fd")) {
    // A descriptor closed since the folder was listed gives an empty path, which matches nothing.
    std::error_code unreadable;
    if (std::filesystem::read_symlink(fd, unreadable).string() == "socket:[" + *inode + "]") return true;
  }
  return false;
}

// Parent and state of a process, from /proc/<pid>/stat. A process that
// ends between the open and the read fails the read (ESRCH), which a file
// stream throws out of its iterator: read(2) just says so.
std::optional<std::pair<pid_t, char>> parent_and_state(const std::string& pid) {
  const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  const std::string stat(buffer, static_cast<std::size_t>(got));
  // The name stands in parentheses and may itself contain spaces and parentheses, so the fields
  // are counted from the last one: "42 (a) b) S 7" gives state S and parent 7.
  auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(name_end + 1));
  char state = 0;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return std::pair{parent, state};
}

// The condition is tested before the clock, so at least once, and not again once it held. Callers
// rely on that when it is a waitpid(), which can collect a child only once.
template <class Condition>
bool within(std::chrono::seconds limit, Condition condition) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

constexpr int kStartTries = 5;

}  // namespace

// Takes the earliest of the marks, npos being the largest value and so losing to any find, and
// goes back to the start of its line. In "a\nbook.cpp:9:3: runtime error: x" the report starts at
// index 2. Everything after it is included, other output too.
std::optional<std::string> sanitizer_report(std::string_view text) {
  static constexpr std::string_view kMarks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                                "ERROR: UndefinedBehaviorSanitizer", ": runtime error: "};
  std::size_t first = std::string_view::npos;
  for (auto mark : kMarks) first = std::min(first, text.find(mark));
  if (first == std::string_view::npos) return std::nullopt;
  auto line = text.rfind('\n', first);
  return std::string(text.substr(line == std::string_view::npos ? 0 : line + 1));
}

// Does not throw: a failed start is kept in `started_`, and running() returns it to every later
// call.
WebDriverServer::WebDriverServer(WebDriverOptions options) : options_(std::move(options)) {
  int fds[2];
  // Close-on-exec keeps the pipe out of other children. A stray copy of the writing end would hold
  // it open, and the reader would never see its end.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    started_ = fail("no pipe for the driver's output");
    return;
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  // Reads from before the first start, so a driver that prints a lot cannot block on a full pipe.
  reader_ = std::thread([this] { read_output(); });
  std::string tried;
  for (int attempt = 0; attempt < kStartTries; ++attempt) {
    // A port asked for is tried once; further attempts take fresh ones, and each failure is added
    // to the final message.
    unsigned short port = attempt == 0 && options_.first_port ? *options_.first_port : free_loopback_port();
    started_ = start_on(port);
    if (started_) break;
    tried += "\n" + started_.error().message;
  }
  // Only the driver and what it starts write into the pipe now.
  ::close(write_fd_);
  write_fd_ = -1;
  if (!started_) started_ = fail(options_.program + " did not start:" + tried);
}

Result<void> WebDriverServer::start_on(unsigned short port) {
  std::string port_arg = "--port=" + std::to_string(port);
  std::string target_arg = "--target=" + options_.target;
  // These pointers lead into the strings above and into `options_`, which must stay unchanged
  // until the spawn has returned.
  std::vector<char*> argv{options_.program.data(), port_arg.data(), const_cast<char*>("--host=127.0.0.1")};
  if (!options_.target.empty()) argv.push_back(target_arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 are not close-on-exec, so the driver keeps them as its output and
  // error, and so do the programs it starts.
  posix_spawn_file_actions_adddup2(&actions, write_fd_, 1);
  posix_spawn_file_actions_adddup2(&actions, write_fd_, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that what it leaves behind can be ended.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  int spawned = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp() returns the error number itself. The pid is then unspecified, and -1 keeps
  // finish() from signalling some other process.
  if (spawned != 0) {
    pid_ = -1;
    return fail(options_.program + ": " + std::strerror(spawned));
  }
  // Clears the exit status an earlier attempt may have left, which would make running() report
  // this driver as ended.
  status_.reset();
  port_ = port;
  // Ready once it holds the port itself and answers its status there.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // A driver that cannot use the port usually exits, and its status is collected here so the
    // next attempt can begin at once.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      return fail("on port " + std::to_string(port) + ": " + how_it_ended(status));
    }
    if (listens_on(pid_, port)) {
      // running() is of no use here: on a retry `started_` still holds the failure of the attempt
      // before.
      auto answer = http_call(port, http::verb::get, "/status", "", [] { return Result<void>(); });
      if (answer && answer->find("\"ready\":true") != std::string::npos) return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("on port " + std::to_string(port) + ": not ready after 60 s");
}

// A test that called finish() itself has had the report, and the second call succeeds, so the same
// report does not fail it twice.
WebDriverServer::~WebDriverServer() {
  auto finished = finish();
  if (!finished) ADD_FAILURE() << finished.error().message;
}

Result<void> WebDriverServer::running() {
  if (!started_) return started_;
  // A child can be collected only once, so its status is kept and later calls answer from it.
  // Nothing locks it: these calls belong in the test's thread, not the reader's.
  if (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return {};
    status_ = status;
  }
  return fail(std::filesystem::path(options_.program).filename().string() + " ended during the test (" +
              how_it_ended(*status_) + "); its last lines:\n" + last_lines(output(), 10));
}

// Finds direct children only, by the parent recorded in /proc. Zombies are left out: they have
// already ended and just wait for the driver to collect them, so counting them would prolong the
// wait in end_programs().
std::vector<pid_t> WebDriverServer::programs() const {
  std::vector<pid_t> out;
  for (const auto& entry : entries_of("/proc")) {
    std::string name = entry.filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto found = parent_and_state(name);
    if (found && found->first == pid_ && found->second != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

void WebDriverServer::end_programs() {
  // Once the driver is dead its children have another parent and programs() cannot find them;
  // finish() reaches them through the process group.
  if (pid_ <= 0 || status_) return;
  auto started = programs();
  for (pid_t pid : started) ::kill(pid, SIGTERM);
  if (within(std::chrono::seconds(60), [&] { return programs().empty(); })) return;
  // Listed anew, because programs from the first list may have ended and new ones may have
  // started.
  for (pid_t pid : programs()) ::kill(pid, SIGKILL);
}

// The order matters. Programs are ended while the driver lives, since they are found as its
// children; the driver is collected next; the signal to the group takes what remains. Only the
// first call does this, and later ones succeed without looking at the output.
Result<void> WebDriverServer::finish() {
  if (finished_) return {};
  finished_ = true;
  if (pid_ > 0) {
    end_programs();
    if (!status_) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      if (!within(std::chrono::seconds(30), [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      status_ = status;
    }
    // What a driver that died left running.
    ::kill(-pid_, SIGKILL);
  }
  // The pipe ends when the last program holding it has.
  within(std::chrono::seconds(30), [&] { return output_ended_.load(); });
  // A program that left the group can still hold the pipe, so after the wait the reader is told to
  // stop; it notices within its 100 ms poll. The join must precede the close, because the reader
  // uses the descriptor, and also the search, so that all it read is in the output.
  stop_reading_ = true;
  if (reader_.joinable()) reader_.join();
  if (read_fd_ >= 0) ::close(read_fd_);
  read_fd_ = -1;
  if (auto report = sanitizer_report(output())) {
    return fail("a program started through WebDriver reported:\n" + *report);
  }
  return {};
}

std::string WebDriverServer::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

// Echoes the output to standard error as it comes and keeps a copy for messages and the report
// search. The echo happens outside the lock, so a slow terminal does not hold up output().
void WebDriverServer::read_output() {
  char buffer[8192];
  while (!stop_reading_) {
    pollfd ready{read_fd_, POLLIN, 0};
    // The timeout lets the loop see `stop_reading_` while nothing is written.
    if (::poll(&ready, 1, 100) <= 0) continue;
    ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    (void)base::write_all(2, std::string_view(buffer, std::size_t(n)));
    std::lock_guard lock(mutex_);
    output_.append(buffer, std::size_t(n));
  }
  output_ended_ = true;
}

// Errors of the deletion are dropped, as the programs it concerns have already been ended.
WebDriverClient::~WebDriverClient() {
  if (session_.empty()) return;
  // Ended by the driver, the program would be killed before LeakSanitizer looks.
  server_.end_programs();
  (void)delete_session();
}

Result<json::value> WebDriverClient::call(std::string_view method, const std::string& target, const json::value& body) {
  http::verb verb = method == "GET" ? http::verb::get : method == "POST" ? http::verb::post : http::verb::delete_;
  // Asked before connecting, because after the driver's death another server may answer on its
  // port.
  if (auto up = server_.running(); !up) return up.error();
  auto text = http_call(server_.port(), verb, target, json::serialize(body), [this] { return server_.running(); });
  if (!text) {
    // A refused or cut connection says less than how the driver ended.
    if (auto up = server_.running(); !up) return up.error();
    return text.error();
  }
  json::value answer;
  try {
    answer = json::parse(*text);
  } catch (const std::exception& e) {
    return fail("webdriver " + target + " answered no JSON: " + *text);
  }
  // Answers are wrapped as {"value": ...}. One such as {"value":{"error":"no such window"}}
  // becomes an error starting with "no such window: ", and delete_session() relies on that
  // beginning. Any object with an `error` member counts as a failure, so a script should not
  // return one. A null value is a success.
  const json::value* value = answer.is_object() ? answer.as_object().if_contains("value") : nullptr;
  if (value == nullptr) return fail("webdriver " + target + " answered no value: " + *text);
  if (value->is_object() && value->as_object().contains("error")) {
    return fail(std::string(value->at("error").as_string()) + ": " + json::serialize(*value));
  }
  return *value;
}

// The program and its arguments go under the option name that WebKitGTK's driver reads. `session_`
// changes only on success; a reply without a session id makes at() throw.
Result<void> WebDriverClient::new_session(const std::filesystem::path& binary, std::vector<std::string> args) {
  json::array arguments;
  for (auto& a : args) arguments.emplace_back(a);
  json::object options{{"binary", binary.string()}, {"args", std::move(arguments)}};
  json::object always{{"webkitgtk:browserOptions", options}};
  json::object body{{"capabilities", json::object{{"alwaysMatch", always}}}};
  auto answer = call("POST", "/session", body);
  if (!answer) return answer.error();
  session_ = json::value_to<std::string>(answer->at("sessionId"));
  return {};
}

// Asks for a session without naming a program, and repeats after any error until the limit. It
// tries at least once, and the last error is the one returned.
Result<void> WebDriverClient::attach_session(std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto answer = call("POST", "/session", json::object{{"capabilities", json::object{}}});
    if (answer) {
      session_ = json::value_to<std::string>(answer->at("sessionId"));
      return {};
    }
    if (std::chrono::steady_clock::now() > until) return answer.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Result<std::string> WebDriverClient::url() {
  // The null body is left out of a GET or DELETE by http_call().
  auto answer = call("GET", "/session/" + session_ + "/url", nullptr);
  if (!answer) return answer.error();
  return json::value_to<std::string>(*answer);
}

Result<json::value> WebDriverClient::execute_sync(std::string_view script, json::array args) {
  return call("POST", "/session/" + session_ + "/execute/sync", json::object{{"script", script}, {"args", args}});
}

// The script is handed a callback as its last argument, and the result is what it passes to that
// callback; its own return value does not end the call.
Result<json::value> WebDriverClient::execute_async(std::string_view script, json::array args) {
  return call("POST", "/session/" + session_ + "/execute/async", json::object{{"script", script}, {"args", args}});
}

// Returns the driver's reference to the first match. To pass the element to a script, wrap the
// reference in an object under the same key.
Result<std::string> WebDriverClient::element(std::string_view css) {
  auto answer = call("POST", "/session/" + session_ + "/element",
                     json::object{{"using", "css selector"}, {"value", css}});
  if (!answer) return answer.error();
  // The W3C element key.
  return json::value_to<std::string>(answer->at("element-6066-11e4-a52e-4f735466cecf"));
}

Result<std::string> WebDriverClient::screenshot() {
  auto answer = call("GET", "/session/" + session_ + "/screenshot", nullptr);
  if (!answer) return answer.error();
  std::string text = json::value_to<std::string>(*answer);
  // Four base64 characters make three bytes. "QUI=" gets a buffer of 3, decodes to a count of 3,
  // and loses one for the padding, leaving the two bytes "AB".
  std::string bytes(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return fail("the screenshot is not base64");
  // EVP_DecodeBlock counts the padding as bytes.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  bytes.resize(std::size_t(n) - padding);
  return bytes;
}

Result<std::vector<std::string>> WebDriverClient::window_handles() {
  auto answer = call("GET", "/session/" + session_ + "/window/handles", nullptr);
  if (!answer) return answer.error();
  return json::value_to<std::vector<std::string>>(*answer);
}

// The new window is not made the current one; switch_to_window() with this handle does that.
Result<std::string> WebDriverClient::new_window() {
  auto answer = call("POST", "/session/" + session_ + "/window/new", json::object{{"type", "window"}});
  if (!answer) return answer.error();
  return json::value_to<std::string>(answer->at("handle"));
}

Result<void> WebDriverClient::switch_to_window(std::string_view handle) {
  auto answer = call("POST", "/session/" + session_ + "/window", json::object{{"handle", handle}});
  if (!answer) return answer.error();
  return {};
}

// Closes the current window and selects no other, so switch to one that is left before sending it
// commands.
Result<void> WebDriverClient::close_window() {
  auto answer = call("DELETE", "/session/" + session_ + "/window", nullptr);
  if (!answer) return answer.error();
  return {};
}

Result<void> WebDriverClient::delete_session() {
  auto answer = call("DELETE", "/session/" + session_, nullptr);
  // Cleared whatever the answer, so the destructor does not try a second time. A window that is
  // already gone counts as a session ended.
  session_.clear();
  if (!answer && !answer.error().message.starts_with("no such window")) return answer.error();
  return {};
}

// Runs the script at least once, then every 50 ms. A failing script is retried just like a value
// `ok` refuses, so a page still loading is no error; `ok` sees only successful answers. After the
// limit the message carries the last value or error.
Result<json::value> WebDriverClient::wait_for_script(std::string_view script,
                                                      const std::function<bool(const json::value&)>& ok,
                                                      std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto answer = execute_sync(script);
    if (answer && ok(*answer)) return answer;
    if (std::chrono::steady_clock::now() > until) {
      return fail("still not so after the wait: " + (answer ? json::serialize(*answer) : answer.error().message));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Returns standard output unchanged, with any final newline. If the program ran but did not
// succeed, the error carries what it wrote to standard error.
Result<std::string> program_output(std::vector<std::string> argv) {
  auto run =
      base::run_process_blocking(base::ProcessSpec{.argv = std::move(argv), .time_limit = std::chrono::seconds(60)});
  if (!run) return run.error();
  if (!run->success()) return fail("the program failed: " + run->stderr_bytes);
  return std::move(run->stdout_bytes);
}

}  // namespace corvanel::testing
