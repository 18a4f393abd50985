#pragma once
// What the message queue and `say` need from the agent integrations: the
// conversation a terminal runs now, typing a message in, and whether the
// agent's input is free for a queued one. The host state holds one set;
// until the integrations fill their own, the queue uses the plain one of
// requests (the terminal's record, and tmux's paste and Enter).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "core/result.hpp"
#include "daemon/agents/status_map.hpp"
#include "daemon/records/queue.hpp"

namespace corvanel::daemon {

struct HostContext;

// The conversation of another terminal of the same agent in the same folder.
struct OtherConversation {
  std::string session;
  std::string topic;
  std::uint64_t since = 0;
  friend bool operator==(const OtherConversation&, const OtherConversation&) = default;
};

// The conversation running in a terminal now.
struct LiveConversation {
  AgentKind agent = AgentKind::claude;
  std::string cwd;
  std::string session;
  std::string topic;
  std::vector<OtherConversation> others;
  std::uint64_t since = 0;
  // The session id was read from the agent's own live source.
  bool confirmed = false;
  // A Codex conversation under the daemon's own live Codex session server.
  bool managed = false;
};

// A queued message's check, run just before its text is typed, that the
// terminal still takes it; empty for `say`. The queue owns it, so the typing
// needs nothing of the queue.
using ReadyToType = std::function<boost::asio::awaitable<bool>()>;

struct AgentTyping {
  // None when no agent runs in the terminal.
  std::function<boost::asio::awaitable<Result<std::optional<LiveConversation>>>(std::shared_ptr<HostContext>,
                                                                                std::string term)>
      current_conversation;
  // Types the text for `say` (no check) or a queued delivery; sets `typed`
  // once the text is handed to tmux. {"sent": true} or {"sent": false,
  // "why": reason}, or the error text.
  std::function<boost::asio::awaitable<Result<boost::json::value>>(std::shared_ptr<HostContext>, std::string term,
                                                                   std::string text, ReadyToType ready,
                                                                   std::shared_ptr<std::atomic<bool>> typed)>
      send_to_agent;
  // The agent's own screen shows a free, empty input and no spinner or
  // question, for a queued message to the agent named.
  std::function<boost::asio::awaitable<bool>(std::shared_ptr<HostContext>, std::string term, AgentKind agent)>
      input_is_free;
  // A Codex terminal that does not run under the daemon's live session
  // server: the session its history shows the item's text was written in.
  std::function<boost::asio::awaitable<bool>(std::shared_ptr<HostContext>, std::string term, records::Target target)>
      message_in_conversation;
  // Drops the terminal's remembered live-Codex session.
  std::function<void(HostContext&, std::string_view term)> forget_codex_live;
};

// Whether a stored target names the conversation that runs now.
bool same_target(const records::Target& target, const LiveConversation& live);

}  // namespace corvanel::daemon
