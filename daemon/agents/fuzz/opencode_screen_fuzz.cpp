// Feeds an arbitrary captured screen to every opencode screen reader; the
// readers must neither crash nor give a panel wider than the screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon/agents/opencode/screen.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel::daemon;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t longest = 0;
  for (const CellRow& row : screen_cells(text)) longest = row.size() > longest ? row.size() : longest;
  if (auto panel = opencode_prompt_panel(screen_cells(text)); panel && panel->width > longest) std::abort();
  (void)opencode_panel_text(text);
  (void)opencode_submit_form(text);
  (void)opencode_dialog_open(text);
  (void)opencode_custom_answer_open(text);
  (void)opencode_prompt_line_at(text, size == 0 ? 0 : data[0] % (size + 1));
  // A box free of panels is a box.
  if (opencode_prompt_line(text) && !opencode_has_input_box(text)) std::abort();
  (void)opencode_update_notice(text);
  (void)opencode_interrupt_armed(text);
  (void)opencode_input_has_text(text);
  (void)opencode_working_text(text);
  (void)opencode_cursor_in_input(text, size == 0 ? 0 : data[size - 1]);
  (void)opencode_no_provider(text);
  // The box read where it stands holds nothing but its bar rows.
  if (auto box = opencode_input_box(text); box && !box->empty() && !box->starts_with("\u2503")) std::abort();
  (void)opencode_styled_model(text);
  OpencodeFooterFacts facts;
  read_opencode_status_line(text, facts);
  if (facts.context_percent && *facts.context_percent > 100) std::abort();
  return 0;
}
