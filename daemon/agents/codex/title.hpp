#pragma once
// Codex has no hooks into the daemon: its pane title is how it tells what
// it does (a braille spinner while it works, an "Action Required" mark while
// it waits for an approval). The terminal list turns each Codex pane's title
// into the terminal's agent state with a small per-terminal record, which
// distrusts a spinner met early (a title left over from before).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/agents/status_map.hpp"

namespace corvanel::daemon {

struct CodexTitle {
  enum class Kind { plain, working, action };
  Kind kind = Kind::plain;
  std::string topic;  // for action
  friend bool operator==(const CodexTitle&, const CodexTitle&) = default;
};

CodexTitle parse_codex_action_title(std::string_view title);

// One per Codex terminal, kept by the terminal list. Times in wall-clock ms.
struct CodexTitleWatch {
  std::optional<std::uint64_t> first_seen;
  std::optional<std::uint64_t> working_seen;
  std::uint64_t spell_start = 0;
  bool busy = false;
  bool trusted = false;
  friend bool operator==(const CodexTitleWatch&, const CodexTitleWatch&) = default;
};

// The status the title gives, or none for no change. updated_at is left 0:
// the caller stores it with set_terminal_status.
std::optional<TermStatus> codex_title_status(CodexTitleWatch& watch, std::string_view title, std::uint64_t now_ms);

// The conversation topic the title carries: the text before its last " | ".
std::string_view codex_title_topic(std::string_view title);

}  // namespace corvanel::daemon
