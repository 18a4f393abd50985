#pragma once
// A stand-in for a Codex terminal's app-server: a WebSocket server on a
// Unix socket, on a thread of its own. Each text message a client sends is
// kept, and the test's script says what goes back: any texts (answers,
// notifications, answers with other ids, bad JSON), or nothing at all.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

namespace corvanel::testing {

class CodexAppServer {
 public:
  // What goes back for one request (a parsed JSON object); nothing leaves
  // the client waiting.
  using Script = std::function<std::vector<std::string>(const boost::json::object& request)>;

  // The answers of an idle, single-thread server in folder `cwd`.
  static Script idle_thread(std::string thread, std::string cwd);

  CodexAppServer(std::filesystem::path socket, Script script);
  ~CodexAppServer();
  CodexAppServer(const CodexAppServer&) = delete;
  CodexAppServer& operator=(const CodexAppServer&) = delete;

  // Every text message received so far, across connections, in order.
  std::vector<std::string> received() const;
  // The request target and Host header of the last handshake.
  std::string last_target() const;
  std::string last_host() const;
  std::size_t connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// An answer with `id` and this result or error member text.
std::string codex_result(std::uint64_t id, const std::string& result_json);
std::string codex_error(std::uint64_t id);

}  // namespace corvanel::testing
