// Claude Code's records from outside, as the daemon reads them: one input
// as a transcript line for the context and model readers, as a hook payload
// (without its transcript), as a reduced status line, and as a transcript's
// end for the stop text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/json/parse.hpp>

#include "daemon/agents/claude/context.hpp"
#include "daemon/agents/claude/hooks.hpp"
#include "daemon/agents/claude/transcript.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel::daemon;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)stop_text_of_tail(text);
  boost::system::error_code bad;
  boost::json::value value = boost::json::parse(text, bad);
  if (bad) return 0;
  ClaudeTranscriptState state;
  claude_transcript_special(value, state, true, 1);
  claude_transcript_model(value, state, 2);
  (void)claude_hook_event(value, {});
  (void)claude_tool_summary("Bash", value);
  (void)parse_claude_context(value, 3);
  TermAgentRecord record;
  claude_context_event(record, ReportingAgent::claude, value, claude_hook_observation(value), 4);
  return 0;
}
