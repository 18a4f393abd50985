#pragma once
// Reading opencode's full-screen interface from a captured pane: the input
// box and whether it holds text or the cursor, the working footer and the
// text being written, a half-done interrupt, question, permission and
// dialog panels, the footer's context use, cost and model, update notices.
// Pure functions of the text; a screen that does not fit gives false,
// nothing or "". Styled text is `capture-pane -e` output: its SGR colours
// tell where a panel ends and which option is highlighted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::daemon {

// One character of styled text with the SGR parameters of its colours
// ("31", "38;5;244"); empty for the default colour. Dim and inverse tell a
// placeholder and a drawn cursor.
struct Cell {
  std::string fg;
  std::string bg;
  char32_t ch = ' ';
  bool dim = false;
  bool inverse = false;
  friend bool operator==(const Cell&, const Cell&) = default;
};
using CellRow = std::vector<Cell>;

// The colours in force; they carry over from one line to the next.
struct SgrColours {
  std::string fg;
  std::string bg;
  bool dim = false;
  bool inverse = false;
};

// One line into cells. Other control sequences are dropped; an ESC that
// starts no complete sequence is a cell of its own.
CellRow parse_sgr_line(std::string_view line, SgrColours& colours);

// One row per line, the colours shared down the screen.
std::vector<CellRow> screen_cells(std::string_view styled);

// A block of "┃" rows above no input box whose hint offers enter, esc and
// dismiss or close.
struct PromptPanel {
  std::vector<CellRow> body;
  std::string hint;
  std::size_t width = 0;
};
std::optional<PromptPanel> opencode_prompt_panel(const std::vector<CellRow>& rows);

struct OptionRow {
  std::size_t number_at = 0;
  std::uint32_t number = 0;
  std::size_t text_at = 0;
  friend bool operator==(const OptionRow&, const OptionRow&) = default;
};
// "N. label", "N. [ ] label" or "N." alone, after leading blanks.
std::optional<OptionRow> option_row(const CellRow& row);

void push_cell_chars(const CellRow& cells, std::string& text);

bool opencode_panel_shown(std::string_view styled);
bool opencode_dialog_open(std::string_view styled);
bool opencode_custom_answer_open(std::string_view styled);

// The panel as the shared reader of numbered choice lists takes it: a rule
// of the panel's width, then its rows, the selected one marked "› " and a
// "↑" line when the list starts below 1. Nothing without a panel, or with
// option rows of which none stands out as selected.
struct OpencodePanelText {
  std::string text;
  std::string hint;
  bool tabbed = false;
  bool has_options = false;
  // Without options: the rows' text and its first line.
  std::string about;
  std::string asks;
};
std::optional<OpencodePanelText> opencode_panel_text(std::string_view styled);

// A tabbed form without options whose hint offers submit: the one choice
// is "Submit". Its texts, when the screen shows one.
std::optional<OpencodePanelText> opencode_submit_form(std::string_view styled);

// The line that ends at `end` is an input box row and no panel stands above.
bool opencode_prompt_line_at(std::string_view styled, std::size_t end);

// The box's "┃" rows stand above its bottom line, plain or styled.
bool opencode_has_input_box(std::string_view text);
// The same with no prompt panel above the box: opencode_prompt_line_at at
// the box's last row.
bool opencode_prompt_line(std::string_view text);

bool opencode_update_notice(std::string_view text);
// Nothing when no working footer shows; else whether it reads "esc again".
std::optional<bool> opencode_interrupt_armed(std::string_view text);
// The box's "┃" rows above its bottom line, one a line, wherever the box
// stands across the screen (opencode indents it); "" when none stands there,
// nothing without the bottom line.
std::optional<std::string> opencode_input_box(std::string_view text);
// The box's rows, one a line.
bool opencode_input_has_text(std::string_view box);
std::string opencode_working_text(std::string_view text);
bool opencode_cursor_in_input(std::string_view text, std::size_t row);
bool opencode_no_provider(std::string_view text);

// The facts the footer and the box's last row give; only what is read changes.
struct OpencodeFooterFacts {
  std::optional<std::string> model;
  std::optional<std::uint32_t> context_percent;
  std::optional<std::uint64_t> context_used;
  std::optional<double> cost_usd;
};
void read_opencode_status_line(std::string_view text, OpencodeFooterFacts& facts);
// The model the box's last row names, from a styled capture: the run after
// " · " in the colour of its first letter. opencode draws the provider's
// name right after it in another colour ("Big Pickle" then "OpenCode"),
// which a plain capture glues on.
std::optional<std::string> opencode_styled_model(std::string_view styled);

}  // namespace corvanel::daemon
