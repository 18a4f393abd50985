/*
 * Talks to a running Codex app-server with JSON messages over a WebSocket on a Unix socket, to
 * find its loaded thread and change that thread's model and effort. Each public operation opens
 * its own connection, which is initialized before use, and then makes its calls one after another.
 * Before a thread is accepted, it must be the single one loaded, have no parent and run in the
 * expected folder. A failed step ends the operation with an error, and settings are sent only
 * after these checks have passed.
 */
#include "daemon/agents/codex/live.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/blocking.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
using local = asio::local::stream_protocol;

namespace {

// sun_path holds 108 bytes with its NUL.
constexpr std::size_t kMaxSocketPath = 107;

Error error(std::string_view text) { return Error(std::string(text)); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

const json::value* member(const json::value& value, std::string_view key) {
  return value.is_object() ? value.as_object().if_contains(key) : nullptr;
}

// Boost.JSON parses a whole number as int64 when it fits and as uint64 only above that, so both
// kinds are compared. Negative numbers are refused before the cast, which would otherwise turn
// them into huge ids.
bool is_id(const json::value* value, std::uint64_t id) {
  if (value == nullptr) return false;
  if (value->is_uint64()) return value->as_uint64() == id;
  if (value->is_int64()) return value->as_int64() >= 0 && static_cast<std::uint64_t>(value->as_int64()) == id;
  return false;
}

bool missing_or_null(const json::value* value) { return value == nullptr || value->is_null(); }

}  // namespace

// Joins the two with a colon: "t1" and "abc" give "t1:abc".
std::string codex_target_text(std::string_view term, std::string_view thread) {
  std::string out(term);
  out += ':';
  out += thread;
  return out;
}

// Accepts the 8-4-4-4-12 form of a UUID: 36 characters with hyphens at 8, 13, 18 and 23 and hex
// digits of either case elsewhere. Version and variant digits are not checked.
bool is_codex_thread_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

asio::awaitable<Result<CodexLiveConnection>> codex_live_connect(fs::path path) {
  // This refers to the coroutine's own copy of the path, so it stays valid across the waits below.
  const std::string& text = path.native();
  if (text.size() > kMaxSocketPath || text.find('\0') != std::string::npos) co_return error(kCodexUnavailable);
  local::socket socket(co_await asio::this_coro::executor);
  auto [connect_ec] = co_await socket.async_connect(local::endpoint(text), asio::as_tuple(asio::use_awaitable));
  if (connect_ec) co_return error(kCodexUnavailable);
  net::WsClientRequest request{"localhost", "localhost", "/", {}};
  auto opened = co_await net::websocket_handshake(std::move(socket), std::move(request));
  if (!opened) co_return error(kCodexUnavailable);
  CodexLiveConnection connection{std::move(opened).value()};
  json::object info{{"name", "corvanel"}, {"title", "Corvanel"}, {"version", "0.1.4"}};
  json::object params{{"clientInfo", std::move(info)}, {"capabilities", json::object{{"experimentalApi", true}}}};
  std::string initialize = "initialize", initialized_method = "initialized";
  // The connection is usable only after both steps: the "initialize" call with id 1 has to be
  // answered before the "initialized" notice goes out.
  auto initialized = co_await codex_live_call(connection, 1, initialize, std::move(params));
  if (!initialized) co_return std::move(initialized).error();
  json::object nothing;
  auto told = co_await codex_live_call(connection, 0, initialized_method, std::move(nothing));
  if (!told) co_return std::move(told).error();
  co_return std::move(connection);
}

// Sends one request and waits for its answer. Id 0 means a notification: the message carries no
// id, no answer is read and the result is null. Calls on one connection must not overlap, because
// each call throws away answers meant for other ids.
asio::awaitable<Result<json::value>> codex_live_call(CodexLiveConnection& connection, std::uint64_t id,
                                                     std::string method, json::value params) {
  json::object request;
  if (id != 0) request["id"] = id;
  request["method"] = method;
  request["params"] = std::move(params);
  std::string text = json::serialize(request);
  auto sent = co_await connection.socket.send_text(text);
  if (!sent) co_return error(kCodexUnavailable);
  if (id == 0) co_return json::value();
  for (;;) {
    auto message = co_await connection.socket.read();
    // A failed read, the end of the stream and a close frame all count as Codex being unavailable,
    // since no answer can follow.
    if (!message || !message->has_value() || (*message)->kind == net::WsKind::Close) co_return error(kCodexUnavailable);
    if ((*message)->kind != net::WsKind::Text) continue;
    const Bytes& data = (*message)->data;
    boost::system::error_code bad;
    json::value answer =
        json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), bad);
    if (bad) co_return error(kCodexUnavailable);
    // The server may send its own notifications and requests in between. Those carry a "method"
    // and are skipped, even when a request of its own happens to use the same id.
    if (!answer.is_object() || member(answer, "method") != nullptr || !is_id(member(answer, "id"), id)) continue;
    // An error in the answer gives its own message, so callers can tell a refusal from a lost
    // connection.
    if (member(answer, "error") != nullptr) co_return error(kCodexRejected);
    const json::value* result = member(answer, "result");
    if (result == nullptr) co_return error(kCodexUnavailable);
    co_return *result;
  }
}

Result<std::string> check_loaded_thread_list(const json::value& result) {
  const json::value* data = member(result, "data");
  // Exactly one loaded thread is accepted. With none or several it would be a guess which one the
  // terminal shows, and a cursor would mean that the list goes on.
  if (data == nullptr || !data->is_array() || data->as_array().size() != 1) return error(kCodexUnconfirmed);
  if (!missing_or_null(member(result, "nextCursor"))) return error(kCodexUnconfirmed);
  const json::value& only = data->as_array()[0];
  if (!only.is_string() || !is_codex_thread_id(only.as_string())) return error(kCodexUnconfirmed);
  return std::string(only.as_string());
}

bool canonical_paths_differ(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return false;
  // Empty parts are skipped, because a trailing slash adds one: "/a/b/" and "/a/b" count as the
  // same path.
  auto next = [](fs::path::const_iterator at, fs::path::const_iterator end) {
    while (at != end && at->empty()) ++at;
    return at;
  };
  auto x = next(a.begin(), a.end()), y = next(b.begin(), b.end());
  while (x != a.end() && y != b.end()) {
    if (x->native() != y->native()) return true;
    x = next(++x, a.end());
    y = next(++y, b.end());
  }
  // Parts left over on one side mean that one path lies inside the other, as with "/a" and "/a/b".
  return x != a.end() || y != b.end();
}

// Checks identity, parent and folder before the status, so a busy thread that is also the wrong
// one is reported as unconfirmed rather than as not idle.
Result<void> check_live_thread(const json::value& thread, std::string_view id, const std::string& cwd,
                               bool must_be_idle) {
  const json::value* thread_cwd = member(thread, "cwd");
  const json::value* thread_id = member(thread, "id");
  if (thread_cwd == nullptr || !thread_cwd->is_string() || thread_id == nullptr || !thread_id->is_string() ||
      thread_id->as_string() != id)
    return error(kCodexUnconfirmed);
  if (!missing_or_null(member(thread, "parentThreadId"))) return error(kCodexUnconfirmed);
  if (cwd.empty()) return error(kCodexUnconfirmed);
  std::string their(thread_cwd->as_string());
  // Equal text skips the file system. Otherwise both folders are resolved, so links to the same
  // place match, and a folder that cannot be resolved fails the check.
  if (their != cwd) {
    std::error_code failed;
    fs::path theirs = fs::canonical(their, failed);
    if (failed) return error(kCodexUnconfirmed);
    fs::path ours = fs::canonical(cwd, failed);
    if (failed || canonical_paths_differ(theirs, ours)) return error(kCodexUnconfirmed);
  }
  const json::value* status = member(thread, "status");
  const json::value* type = status != nullptr ? member(*status, "type") : nullptr;
  if (type != nullptr && type->is_string()) {
    if (type->as_string() == "idle") return {};
    // "idle" passes in both modes and "active" only when the caller allows it; a missing or
    // different status ends in the error below.
    if (type->as_string() == "active" && !must_be_idle) return {};
  }
  return error(kCodexNotIdle);
}

asio::awaitable<Result<std::string>> codex_live_threads(CodexLiveConnection& connection, std::string cwd,
                                                       bool must_be_idle) {
  std::string list_method = "thread/loaded/list", read_method = "thread/read";
  // Asking for two is enough to show that a second thread is loaded, which
  // check_loaded_thread_list then refuses.
  json::object limit{{"limit", 2}};
  auto list = co_await codex_live_call(connection, 2, list_method, std::move(limit));
  if (!list) co_return std::move(list).error();
  auto id = check_loaded_thread_list(*list);
  if (!id) co_return std::move(id).error();
  json::object params{{"threadId", *id}, {"includeTurns", false}};
  // The ids 1 to 4 are each used once per connection, across connecting, these two calls and the
  // settings update, so an answer cannot be taken for that of another call.
  auto read = co_await codex_live_call(connection, 3, read_method, std::move(params));
  if (!read) co_return std::move(read).error();
  const json::value* found = member(*read, "thread");
  // A reply without a thread becomes null, which check_live_thread refuses as unconfirmed.
  json::value thread = found != nullptr ? *found : json::value();
  // Resolving the folders touches the file system.
  std::string asked = *id;
  // The closure owns everything it reads, so it does not depend on this coroutine's variables
  // while it runs. The id is copied because it is returned afterwards.
  auto check = [thread = std::move(thread), asked, cwd = std::move(cwd), must_be_idle] {
    return check_live_thread(thread, asked, cwd, must_be_idle);
  };
  auto checked = co_await base::run_blocking(std::move(check));
  if (!checked) co_return std::move(checked).error();
  co_return asked;
}

asio::awaitable<Result<std::string>> codex_live_active_thread(fs::path socket, std::string cwd) {
  auto connection = co_await codex_live_connect(std::move(socket));
  if (!connection) co_return std::move(connection).error();
  // An active thread is fine here, since this only reports which thread is loaded and changes
  // nothing.
  co_return co_await codex_live_threads(*connection, std::move(cwd), false);
}

asio::awaitable<Result<void>> codex_live_settings(fs::path socket, std::string cwd, std::string thread,
                                                  std::string model, std::string effort) {
  auto connection = co_await codex_live_connect(std::move(socket));
  if (!connection) co_return std::move(connection).error();
  auto loaded = co_await codex_live_threads(*connection, std::move(cwd), true);
  if (!loaded) co_return std::move(loaded).error();
  // The thread Codex has loaded must be the one the caller chose. If the user has moved to another
  // conversation since, the settings are not sent.
  if (*loaded != thread) co_return error(kCodexUnconfirmed);
  json::object params{{"threadId", thread}, {"model", model}, {"effort", effort}};
  std::string update = "thread/settings/update";
  auto updated = co_await codex_live_call(*connection, 4, update, std::move(params));
  if (!updated) co_return std::move(updated).error();
  co_return Result<void>();
}

asio::awaitable<Result<void>> codex_live_apply_settings(base::Clock& clock, fs::path socket, std::string cwd,
                                                        std::string thread, std::string model, std::string effort) {
  auto work = codex_live_settings(std::move(socket), std::move(cwd), std::move(thread), std::move(model),
                                  std::move(effort));
  // The limit spans the whole operation, from connecting to the last answer. Running out of time
  // does not tell whether the update was already sent, so Codex may still have applied it.
  auto done = co_await base::timeout(clock, kCodexApplyLimit, std::move(work));
  if (!done) co_return error(kCodexTooSlow);
  // The outer result belongs to the time limit and the inner one to the work, so an error from the
  // work itself is passed on unchanged.
  co_return std::move(*done);
}

}  // namespace corvanel::daemon
