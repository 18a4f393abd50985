#pragma once
// One conversation rebuilt from an agent's records: the rows by id, which of
// them changed since they were last taken, where shortened rows came from
// in the record file, and the row builders and text helpers every reader
// of agent records shares.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>

#include "daemon/agents/agent_record.hpp"
#include "daemon/agents/claude/transcript.hpp"
#include "daemon/history/chat_row.hpp"

namespace corvanel::history {

// The agent settings the records reveal (context use, model, effort), each
// agent's in the form its own settings reader keeps: Codex's rollout into a
// snapshot, Claude Code's transcript lines into their reading state.
struct AgentSettings {
  daemon::AgentSnapshot codex;
  daemon::ClaudeTranscriptState claude;
  friend bool operator==(const AgentSettings&, const AgentSettings&) = default;
};

struct PendingCommand {
  std::string key;
  std::string title;
};

struct Followup {
  std::string call;
  std::string ref;
};

struct LinePlace {
  std::uint64_t line_offset = 0;
  std::uint64_t line_length = 0;
  friend bool operator==(const LinePlace&, const LinePlace&) = default;
};

struct ConversationState {
  AgentSettings settings;
  bool line_known = false;
  std::uint64_t line_offset = 0;
  std::uint64_t line_length = 0;
  std::vector<ChatRow> rows;
  std::vector<PendingCommand> pending;
  std::vector<Followup> followups;
  std::unordered_map<std::string, std::size_t> index;
  std::map<std::string, LinePlace> cut_places;
  std::set<std::size_t> changed;
  // Beside `rows`: when each row last changed, from one clock for every
  // state, so that readers sharing the state tell what is new to them.
  std::vector<std::uint64_t> stamps;
  // The latest stamp given in this state.
  std::uint64_t last_stamp = 0;
  std::uint64_t turn_started = 0;
  // Rows that were "running" when last changed, so that settling the
  // running rows does not walk the whole conversation.
  std::vector<std::size_t> maybe_running;
  // Beside `rows`: what each row counts for in `bytes`.
  std::vector<std::size_t> row_bytes;
  // Roughly the memory the rows and cut places hold, counted as they
  // change, so that measuring a large view costs nothing.
  std::size_t bytes = 0;
};

ConversationState new_conversation_state();
void put_row(ConversationState& state, ChatRow row);
// Every change to a row is told here, which also counts it in `bytes`.
void mark_row_changed(ConversationState& state, std::size_t position);
// Only the rows at `positions` count as changed since the state was last
// taken whole; the rest as taken already.
void restamp_changed_only(ConversationState& state, const std::vector<std::size_t>& positions);
// Roughly the memory one row holds and one cut place, in bytes.
std::size_t row_bytes(const ChatRow& row);
std::size_t cut_place_bytes(const std::string& id);
void settle_running_rows(ConversationState& state);
bool same_row(const ChatRow& a, const ChatRow& b);
// Copies of the changed rows in row order; the changed set is emptied.
std::vector<ChatRow> collect_changed_rows(ConversationState& state);

// Text limits of the rows, in bytes.
inline constexpr std::size_t kMessageLimit = 24000;
inline constexpr std::size_t kToolTextLimit = 3000;
inline constexpr std::size_t kToolTitleLimit = 300;
inline constexpr std::size_t kDiffLimit = 6000;

// kind "user" or "agent".
ChatRow text_row(std::string id, std::string_view kind, std::string_view text);
// state "running", "ok" or "failed".
ChatRow tool_row(std::string id, std::string_view title, std::string_view text, std::string_view state);
// The text is taken as it is; callers cut error texts first.
ChatRow note_row(std::string id, std::string_view code, std::string text);

std::optional<std::string> strip_pasted_tags(std::string_view text);

struct Diff {
  std::string text;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
};
Diff structured_patch_diff(const boost::json::value& result);
void attach_diff(ChatRow& row, const Diff& diff);

std::string path_file_name(std::string_view path);
std::optional<std::uint64_t> parse_utc_millis(std::string_view text);
std::string humanize_type_name(std::string_view name);

}  // namespace corvanel::history
