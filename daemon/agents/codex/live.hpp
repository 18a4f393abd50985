#pragma once
// The daemon's client of a Codex terminal's own app-server (started by
// start.sh): which thread is loaded there, and setting that thread's model
// and effort. Every operation opens a fresh Unix-socket connection, runs a
// WebSocket handshake and a short JSON-RPC exchange, and drops it.

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "base/clock.hpp"
#include "core/result.hpp"
#include "net/websocket.hpp"

namespace corvanel::daemon {

using namespace std::chrono_literals;

inline constexpr std::string_view kCodexUnavailable = "the Codex session server is unavailable";
inline constexpr std::string_view kCodexRejected = "Codex rejected the session settings request";
inline constexpr std::string_view kCodexUnconfirmed =
    "the active Codex thread cannot be confirmed; reopen its model menu";
inline constexpr std::string_view kCodexNotIdle = "wait for Codex to become idle before changing its settings";
inline constexpr std::string_view kCodexTooSlow =
    "Codex did not confirm the change in time; check the terminal before retrying";

inline constexpr base::Clock::duration kCodexApplyLimit = 6s;
// The conversation finder's limit on codex_live_active_thread.
inline constexpr base::Clock::duration kCodexActiveThreadLimit = 2s;

struct CodexLiveConnection {
  net::WebSocket socket;
};

// Connects (following the link), handshakes and initializes.
boost::asio::awaitable<Result<CodexLiveConnection>> codex_live_connect(std::filesystem::path socket);

// One request and its answer's result; id 0 sends a notification and gives
// null once it is sent.
boost::asio::awaitable<Result<boost::json::value>> codex_live_call(CodexLiveConnection& connection, std::uint64_t id,
                                                                   std::string method, boost::json::value params);

// The one loaded thread of the server, checked against the working folder.
boost::asio::awaitable<Result<std::string>> codex_live_threads(CodexLiveConnection& connection, std::string cwd,
                                                              bool must_be_idle);

// 36 characters 8-4-4-4-12, hex digits in either case.
bool is_codex_thread_id(std::string_view text);
// The thread of one terminal as a page names it, "{term}:{thread}": a page
// gets it from the chat stream and hands it back to change the settings.
std::string codex_target_text(std::string_view term, std::string_view thread);

Result<std::string> check_loaded_thread_list(const boost::json::value& result);
// Blocking: resolves the folders when they differ byte for byte.
Result<void> check_live_thread(const boost::json::value& thread, std::string_view id, const std::string& cwd,
                               bool must_be_idle);

// Byte comparison first, then component by component (doubled and trailing
// separators make no difference).
bool canonical_paths_differ(const std::filesystem::path& a, const std::filesystem::path& b);

boost::asio::awaitable<Result<std::string>> codex_live_active_thread(std::filesystem::path socket, std::string cwd);

boost::asio::awaitable<Result<void>> codex_live_settings(std::filesystem::path socket, std::string cwd,
                                                         std::string thread, std::string model, std::string effort);

// codex_live_settings within kCodexApplyLimit.
boost::asio::awaitable<Result<void>> codex_live_apply_settings(base::Clock& clock, std::filesystem::path socket,
                                                               std::string cwd, std::string thread, std::string model,
                                                               std::string effort);


}  // namespace corvanel::daemon
