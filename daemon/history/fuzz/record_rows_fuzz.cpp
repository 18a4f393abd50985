// Agent record lines from outside: every line goes through both readers
// into one state each, whose invariants must hold afterwards.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/json.hpp>

#include "daemon/history/claude_reader.hpp"
#include "daemon/history/codex_reader.hpp"
#include "daemon/history/conversation_state.hpp"

namespace {

using corvanel::history::ConversationState;

// Aborts instead of using assert, so the checks also run in builds that define NDEBUG. The
// position is tested before it is used to read a row.
void check(const ConversationState& state) {
  if (state.index.size() != state.rows.size()) std::abort();
  for (const auto& [id, position] : state.index)
    if (id.empty() || position >= state.rows.size() || state.rows[position].id != id) std::abort();
  for (std::size_t p : state.changed)
    if (p >= state.rows.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Both states live across all lines of one input, so later lines meet the rows that earlier ones
  // left.
  ConversationState claude, codex;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // An unterminated last line takes all that is left; `nl + 1` would wrap to 0 there and loop
    // forever.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(boost::json::string_view(line.data(), line.size()), ec);
    // Lines that are not JSON are skipped without ending the input.
    if (ec) continue;
    corvanel::history::claude_transcript_rows(value, claude);
    corvanel::history::codex_rollout_rows(value, codex);
  }
  check(claude);
  check(codex);
  return 0;
}
