#pragma once
// opencode's own events, as its plug-ins forward them, turned into the
// terminal's agent state: working, blocked on a question or permission,
// done with the last reply, failed, or idle after an interruption. One
// OpencodeState per terminal; opencode 1 and 2 events both land here.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "daemon/agents/status_map.hpp"

namespace corvanel::daemon {

// Every list and map below holds at most about this many entries: each hook
// line may carry 1 MiB of local input.
inline constexpr std::size_t kMaxOpencodeEntries = 500;

struct OpencodePrompt {
  std::string id;
  TermStatus status;
  friend bool operator==(const OpencodePrompt&, const OpencodePrompt&) = default;
};

struct OpencodeState {
  // The first four are kept in status.json.
  // Sub-agent sessions, oldest first; the oldest goes past the limit.
  std::vector<std::string> children;
  // The current turn was interrupted, aborted or refused.
  bool aborted = false;
  // The current turn's failure, at most 200 characters.
  std::optional<std::string> failed;
  std::optional<std::string> session;

  bool retrying = false;
  // Open questions and permission requests, oldest (the one shown) first.
  std::vector<OpencodePrompt> prompts;
  // The assistant's messages in the order first seen.
  std::vector<std::string> assistant_ids;
  std::map<std::string, std::string, std::less<>> roles;
  std::map<std::string, std::string, std::less<>> texts;

  friend bool operator==(const OpencodeState&, const OpencodeState&) = default;
};

// Applies one event; the terminal's new status, or nothing when it stays.
std::optional<TermStatus> opencode_event(OpencodeState& state, const boost::json::value& event);

// What an event tells of the conversation and its model.
struct OpencodeContextHint {
  std::optional<std::string> model;
  std::string conversation;
  bool starts_conversation = false;
  friend bool operator==(const OpencodeContextHint&, const OpencodeContextHint&) = default;
};

// Only a main session's "session.created" and an assistant's
// "message.updated" give one.
std::optional<OpencodeContextHint> opencode_context_hint(const boost::json::value& event);

}  // namespace corvanel::daemon
