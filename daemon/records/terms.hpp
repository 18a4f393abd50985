#pragma once
// The terminal registry's records in state.json: one array of StoredTerm,
// each a Term's fields at the top level of its object followed by the
// optional launch Preset. The file is written pretty, oldest terminal first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/result.hpp"
#include "daemon/records/fields.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::records {

struct Term {
  // 8 lower-case hex digits; also the tmux session's name.
  std::string id;
  std::string name;
  std::string cwd;
  // "claude", "codex", "opencode", or "shell" for a plain shell.
  std::string agent;
  // Milliseconds since 1970; never changes after creation.
  std::uint64_t created_at = 0;
  std::string agent_session;
  std::string last_session;
  std::string last_topic;
  // The pane writes the start marker before it runs the agent.
  bool marked = false;

  friend bool operator==(const Term&, const Term&) = default;
  static constexpr std::string_view record_name = "Term";
  static constexpr auto fields() {
    return std::tuple{
        field("id", &Term::id),
        field("name", &Term::name),
        field("cwd", &Term::cwd),
        field("agent", &Term::agent),
        field("createdAt", &Term::created_at),
        field("agentSession", &Term::agent_session).or_default().omit_default(),
        field("lastSession", &Term::last_session).or_default().omit_default(),
        field("lastTopic", &Term::last_topic).or_default().omit_default(),
        field("marked", &Term::marked).or_default().omit_default(),
    };
  }
};

// The model, effort and permission mode chosen when a terminal was created.
struct Preset {
  std::string model;
  std::string effort;
  std::string permission;

  friend bool operator==(const Preset&, const Preset&) = default;
  static constexpr std::string_view record_name = "Preset";
  static constexpr auto fields() {
    return std::tuple{
        field("model", &Preset::model),
        field("effort", &Preset::effort),
        field("permission", &Preset::permission),
    };
  }
};

// One terminal of state.json. Only the object form reads.
struct StoredTerm {
  Term term;
  std::optional<Preset> preset;

  friend bool operator==(const StoredTerm&, const StoredTerm&) = default;
};

// The text of state.json, or the reader's error.
Result<std::vector<StoredTerm>> read_state(std::string_view text);

// The text of state.json: the terminals by creation time, oldest first.
std::string write_state(std::vector<StoredTerm> terms);

}  // namespace corvanel::records
