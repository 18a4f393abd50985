#pragma once
// A terminal's agent status: what the agent is doing and, while it waits for
// the person, its question or permission prompt with the keys that answer
// it, and the rules of storing one. Hook events, screen readings and device
// answers write it into the terminal's record; the terminal list, the chat
// view and status.json read it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "daemon/records/status.hpp"

namespace corvanel::daemon {

using records::AgentState;

// The coding agent a terminal runs; a plain shell has none.
enum class AgentKind : std::uint8_t { codex, claude, opencode };

// "codex", "claude", "opencode": the word in records and requests.
std::string_view agent_key(AgentKind kind);
std::optional<AgentKind> agent_from_key(std::string_view key);

// "idle", "working", "blocked", "done", "error".
std::string_view state_name(AgentState state);

// The keys that allow or deny a permission prompt.
struct PromptKeys {
  std::string allow;
  std::string deny;
  friend bool operator==(const PromptKeys&, const PromptKeys&) = default;
};

// The three pairs in use: Claude Code, opencode, Codex.
const std::array<PromptKeys, 3>& known_prompt_keys();

struct TermStatus {
  AgentState state = AgentState::idle;
  // "question" or "permission", only while blocked.
  std::optional<std::string> kind;
  // At most 500 characters once stored.
  std::string msg;
  std::vector<std::string> options;
  std::optional<PromptKeys> keys;
  // What a permission prompt is about in full; never sent or saved.
  std::string detail;
  // A device's answer to the prompt and whether it has been typed.
  std::optional<std::string> approval;
  bool approval_sent = false;
  // Milliseconds since 1970; 0 for a status never stored.
  std::uint64_t updated_at = 0;
  friend bool operator==(const TermStatus&, const TermStatus&) = default;
};

inline constexpr std::size_t kMaxStatusChars = 500;

// A blocked status with this kind and message, everything else default.
TermStatus blocked_status(std::string_view kind, std::string_view msg);

// Wall-clock milliseconds since 1970; 0 before it.
std::uint64_t now_ms();

// The form devices receive in a terminal row: keys in byte order, the
// empty and absent members left out, detail and approval_sent never sent.
boost::json::object status_json(const TermStatus& status);

// A status an agent event reports; a soft one never replaces a blocked
// status, a forced one always counts as a change.
struct StatusUpdate {
  TermStatus status;
  bool soft = false;
  bool force = false;
};

// The storing rules, on a terminal's status slot (empty: none stored yet).
// Their callers hold the lock of the record the slot lives in.

// Stores the status unless it equals the stored one (`force` stores anyway)
// or `keep_blocked` and the stored one is blocked; true when written. The
// message is cut to 500 characters and the prompt fields are dropped unless
// the state is blocked. Update times strictly increase, even when the wall
// clock steps back.
bool store_status(std::optional<TermStatus>& slot, TermStatus status, bool force, bool keep_blocked);

// Nothing: false. Otherwise stored by the update's flags; true when written.
bool store_status_update(std::optional<TermStatus>& slot, std::optional<StatusUpdate> update);

// Records the device's answer on the permission prompt it saw, when the
// stored status is still exactly that one; the status after the call.
std::optional<TermStatus> record_answer(std::optional<TermStatus>& slot, const TermStatus& seen,
                                        const std::optional<std::string>& approval);

// Marks the recorded answer as typed; true when the flag was set.
bool mark_answer_sent(std::optional<TermStatus>& slot, std::uint64_t updated_at, std::string_view approval);

// A device saw a finished or failed turn: back to idle. True when reset.
bool acknowledge_finished(std::optional<TermStatus>& slot);

}  // namespace corvanel::daemon
