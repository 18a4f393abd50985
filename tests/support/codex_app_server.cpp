/*
 * Runs a WebSocket server on a Unix socket with blocking calls: one thread accepts, and each
 * connection gets its own thread in serve(). serve() notes the upgrade's target and host, then
 * records each message and writes back the replies the script returns for it. The threads share
 * State through a shared_ptr, and its mutex guards what the getters read. The destructor unblocks
 * and joins the accepting thread first and the sessions after it.
 */
#include "tests/support/codex_app_server.hpp"

#include <sys/socket.h>

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace corvanel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using local = asio::local::stream_protocol;

struct CodexAppServer::State {
  Script script;
  asio::io_context io;
  local::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> received;
  std::string target, host;
  std::size_t connections = 0;
  std::vector<std::thread> sessions;
  std::vector<int> open;  // the sessions' sockets, -1 once a session ended
};

namespace {

void serve(std::shared_ptr<CodexAppServer::State> state, local::socket socket, std::size_t slot) {
  struct Ended {
    CodexAppServer::State& state;
    std::size_t slot;
    ~Ended() {
      std::lock_guard lock(state.mutex);
      state.open[slot] = -1;
    }
  };
  try {
    beast::websocket::stream<local::socket> ws(std::move(socket));
    // Declared after ws, so it is destroyed first: the slot turns to -1 before the descriptor is
    // closed. Otherwise the server's destructor could shut down a number the system had already
    // given to another file.
    Ended ended{*state, slot};
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> upgrade;
    // The upgrade is read by hand to get at its target and host, which are stored before accept()
    // replies, so a client whose handshake is done finds them set.
    beast::http::read(ws.next_layer(), buffer, upgrade);
    {
      std::lock_guard lock(state->mutex);
      state->target = std::string(upgrade.target());
      state->host = std::string(upgrade[beast::http::field::host]);
    }
    ws.accept(upgrade);
    for (;;) {
      beast::flat_buffer message;
      ws.read(message);
      std::string text = beast::buffers_to_string(message.data());
      {
        std::lock_guard lock(state->mutex);
        state->received.push_back(text);
      }
      json::value request = json::parse(text);
      // The script runs outside the lock on the session's thread, so several connections can call
      // it at the same time. An empty list sends nothing.
      for (const std::string& reply : state->script(request.as_object())) {
        ws.text(true);
        ws.write(asio::buffer(reply));
      }
    }
  } catch (const std::exception&) {
    // The client went, or the server is shutting down.
  }
}

}  // namespace

CodexAppServer::Script CodexAppServer::idle_thread(std::string thread, std::string cwd) {
  return [thread, cwd](const json::object& request) -> std::vector<std::string> {
    const json::value* id = request.if_contains("id");
    if (id == nullptr) return {};
    std::uint64_t n = id->to_number<std::uint64_t>();
    std::string method(request.at("method").as_string());
    if (method == "initialize") return {codex_result(n, R"({"userAgent":"stand-in"})")};
    // The thread id goes in as it stands, so it must need no JSON escaping; thread/read builds its
    // answer with json::serialize, which escapes cwd too.
    if (method == "thread/loaded/list") return {codex_result(n, R"({"data":[")" + thread + R"("],"nextCursor":null})")};
    if (method == "thread/read")
      return {codex_result(n, json::serialize(json::object{
                                  {"thread", json::object{{"id", thread}, {"cwd", cwd}, {"status", {{"type", "idle"}}}}}}))};
    if (method == "thread/settings/update") return {codex_result(n, "{}")};
    return {codex_error(n)};
  };
}

CodexAppServer::CodexAppServer(std::filesystem::path socket, Script script) : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
  state_->acceptor.open();
  state_->acceptor.bind(local::endpoint(socket.string()));
  state_->acceptor.listen();
  state_->thread = std::thread([state = state_] {
    for (;;) {
      boost::system::error_code ec;
      local::socket arrived(state->io);
      state->acceptor.accept(arrived, ec);
      if (ec) return;
      std::lock_guard lock(state->mutex);
      ++state->connections;
      // The descriptor is noted before the move empties the socket, and its index becomes the
      // session's slot: 0 for the first connection. Slots are not reused.
      state->open.push_back(arrived.native_handle());
      state->sessions.emplace_back(serve, state, std::move(arrived), state->open.size() - 1);
    }
  });
}

CodexAppServer::~CodexAppServer() {
  boost::system::error_code ignored;
  // The shutdown() wakes the thread blocked in accept(), which closing the descriptor alone does
  // not do on Linux. Once that thread is joined, no session can be added.
  state_->acceptor.cancel(ignored);
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
  state_->acceptor.close(ignored);
  state_->thread.join();
  {
    std::lock_guard lock(state_->mutex);
    for (int fd : state_->open)
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined outside the lock, because a session that ends takes the mutex in ~Ended().
  for (auto& session : state_->sessions) session.join();
}

std::vector<std::string> CodexAppServer::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}
std::string CodexAppServer::last_target() const {
  std::lock_guard lock(state_->mutex);
  return state_->target;
}
std::string CodexAppServer::last_host() const {
  std::lock_guard lock(state_->mutex);
  return state_->host;
}
std::size_t CodexAppServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// result_json goes in unchecked and must be valid JSON: codex_result(7, "{}") gives
// {"id":7,"result":{}}.
std::string codex_result(std::uint64_t id, const std::string& result_json) {
  return R"({"id":)" + std::to_string(id) + R"(,"result":)" + result_json + "}";
}
std::string codex_error(std::uint64_t id) {
  return R"({"id":)" + std::to_string(id) + R"(,"error":{"code":-32600,"message":"no"}})";
}

}  // namespace corvanel::testing
