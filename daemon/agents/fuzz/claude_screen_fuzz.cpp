// A pane capture from outside through every Claude Code screen reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/agents/claude/screen.hpp"

// No result is compared with an expected one, so an input fails only by a crash or by what the
// fuzzer's own checks catch.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel::daemon;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The two box checks take the text of the box, not the whole screen, and run only for input that
  // yields one.
  auto box = read_claude_prompt(text);
  if (box) {
    (void)claude_input_is_empty(*box);
    (void)claude_prompt_has_text(*box);
  }
  (void)claude_screen_busy(text);
  (void)read_claude_spinner_status(text);
  (void)claude_is_pasting(text);
  (void)read_claude_live_reply(text);
  (void)read_claude_queued(text);
  (void)claude_prompt_matches_snapshot(text, 3, text, Cursor{.visible = true, .x = 4, .y = 3}, true);
  (void)claude_list_has_more(text);
  (void)claude_prompt_is_placeholder(text);
  (void)claude_model_menu_open(text);
  // The readers of choices need a parsed question; read_claude_model_menu takes the optional
  // itself and so also runs without one.
  auto question = claude_screen_prompt(text);
  if (question) {
    read_claude_checkboxes(question->choices, text);
    (void)classify_yes_no(*question);
    (void)read_claude_plan_prompt(text, question->choices);
  }
  (void)read_claude_model_menu(text, question);
  AgentSnapshot snapshot;
  read_claude_header(text, snapshot, true);
  (void)read_claude_approval(text, text.substr(0, size / 2));
  return 0;
}
