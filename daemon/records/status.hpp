#pragma once
// The records of status.json, what each terminal's agent was last doing:
// one File mapping terminal ids to Entries, each with the SavedStatus of
// the agent and the opencode integration's SavedChildren. Written compact,
// fields at their defaults left out, terminals in ascending order of id.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "daemon/records/fields.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::records {

enum class AgentState : std::uint8_t { idle, working, blocked, done, error };

constexpr std::array<std::string_view, 5> enum_names(AgentState) {
  return {"idle", "working", "blocked", "done", "error"};
}

// The agent is on a turn or waits for its person: nothing may be typed in.
constexpr bool is_busy(AgentState state) { return state == AgentState::working || state == AgentState::blocked; }

// Where a state stands in the terminal list, higher first:
// blocked, error, working, done, idle.
constexpr int attention_rank(AgentState state) {
  constexpr int ranks[] = {0, 2, 4, 1, 3};
  return ranks[static_cast<std::size_t>(state)];
}

struct SavedStatus {
  AgentState state = AgentState::idle;
  // The pending prompt's kind, such as "question" or "permission".
  std::optional<std::string> kind;
  // At most 500 characters.
  std::string msg;
  std::vector<std::string> options;
  // The raw keys that accept and dismiss the pending prompt.
  std::optional<std::array<std::string, 2>> keys;
  // Milliseconds since 1970; strictly increases per terminal.
  std::uint64_t updated_at = 0;

  friend bool operator==(const SavedStatus&, const SavedStatus&) = default;
  static constexpr std::string_view record_name = "Saved";
  static constexpr auto fields() {
    using R = SavedStatus;
    return std::tuple{
        field("state", &R::state),
        field("kind", &R::kind).or_default().omit_default(),
        field("msg", &R::msg).or_default().omit_default(),
        field("options", &R::options).or_default().omit_default(),
        field("keys", &R::keys).or_default().omit_default(),
        field("updatedAt", &R::updated_at).or_default(),
    };
  }
};

// The opencode integration's record of a terminal's sessions.
struct SavedChildren {
  std::vector<std::string> children;
  bool aborted = false;
  std::optional<std::string> failed;
  std::optional<std::string> session;

  friend bool operator==(const SavedChildren&, const SavedChildren&) = default;
  static constexpr std::string_view record_name = "Saved";
  static constexpr auto fields() {
    using R = SavedChildren;
    return std::tuple{
        field("children", &R::children).or_default().omit_default(),
        field("aborted", &R::aborted).or_default().omit_default(),
        field("failed", &R::failed).or_default().omit_default(),
        field("session", &R::session).or_default().omit_default(),
    };
  }
};

struct Entry {
  std::optional<SavedStatus> status;
  // The integration that last reported, such as "claude".
  std::string reporter;
  bool codex_busy = false;
  std::optional<SavedChildren> opencode;

  friend bool operator==(const Entry&, const Entry&) = default;
  static constexpr std::string_view record_name = "Entry";
  static constexpr auto fields() {
    return std::tuple{
        field("status", &Entry::status).or_default().omit_default(),
        field("reporter", &Entry::reporter).or_default().omit_default(),
        field("codexBusy", &Entry::codex_busy).or_default().omit_default(),
        field("opencode", &Entry::opencode).or_default().omit_default(),
    };
  }
};

struct File {
  // The format's version; this daemon reads and writes 1.
  std::uint32_t v = 1;
  // By terminal id; a repeated id keeps its later entry.
  std::map<std::string, Entry> terms;

  friend bool operator==(const File&, const File&) = default;
  static constexpr std::string_view record_name = "File";
  static constexpr auto fields() { return std::tuple{field("v", &File::v), field("terms", &File::terms)}; }
};

}  // namespace corvanel::records
