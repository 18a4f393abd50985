/*
 * Turns a captured screen into facts by finding fixed marks in it: the bar that starts box and
 * panel rows, the box's bottom corner, the footer's words. Styled text becomes rows of coloured
 * cells through screen_cells, and opencode_prompt_panel cuts a panel out of them for the panel
 * readers; the other readers search plain lines. An input box and a panel both draw bars, so the
 * bottom corner beneath them tells the two apart. Searches for the box start from the lowest line,
 * since the conversation above may hold similar marks. No state outlives a call; the colours are
 * carried along within one capture.
 */
#include "daemon/agents/opencode/screen.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/utf8.hpp"
#include "daemon/agents/agent_text.hpp"
#include "daemon/terminals/plain_text.hpp"

namespace corvanel::daemon {

namespace {

// The same marks twice: code points to compare with cells, UTF-8 text to search in plain lines.
constexpr char32_t kBar = U'\u2503';
constexpr char32_t kBoxBottom = U'\u2579';
constexpr std::string_view kBarText = "\u2503";
constexpr std::string_view kBottomLine = "\u2579\u2580";

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Empty text is no number, which is how sgr_number refuses a lone "+".
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A parameter as a number: an optional "+", digits; "" is 0. Nothing for
// anything else, a lone sign included. Large values saturate.
std::optional<std::uint64_t> sgr_number(std::string_view text) {
  if (text.empty()) return 0;
  if (text.front() == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  // Growth stops once the value has passed 1000000, so a long run of digits cannot overflow; no
  // code that apply_sgr knows is near that size.
  for (char c : text) value = value > 1000000 ? value : value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

// Gives one part more than there are marks, and one empty part for empty text. So "ESC[m" has a
// single empty parameter, which reads as 0 and resets the colours. The parts are views, so the
// text must outlive them.
std::vector<std::string_view> split_at(std::string_view text, char mark) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = text.find(mark);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string joined(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ';';
    out += parts[i];
  }
  return out;
}

// Parameters are applied from left to right, so "0;31" resets first and then sets red. One that is
// no number resets like 0, and codes without a branch here change nothing.
void apply_sgr(std::string_view params, SgrColours& colours) {
  std::vector<std::string_view> parts = split_at(params, ';');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::optional<std::uint64_t> n = sgr_number(parts[i]);
    if (!n || *n == 0) {
      colours = SgrColours{};
      continue;
    }
    if (*n == 38 || *n == 48) {
      // An extended colour spans several parameters. In "38;5;244" the "5" takes 2 more, giving
      // parts 0 to 2; in "38;2;10;20;30" 4 more are taken. The end is capped for a sequence cut
      // short.
      std::size_t take = i + 1 < parts.size() && parts[i + 1] == "5" ? 2 : 4;
      std::size_t end = std::min(parts.size(), i + 1 + take);
      (*n == 38 ? colours.fg : colours.bg) = joined(parts, i, end);
      // Skips the colour's own parameters; otherwise the 5 or the 244 would be read as a code.
      i = end - 1;
    } else if ((*n >= 30 && *n <= 37) || (*n >= 90 && *n <= 97)) {
      colours.fg = std::string(parts[i]);
    } else if ((*n >= 40 && *n <= 47) || (*n >= 100 && *n <= 107)) {
      colours.bg = std::string(parts[i]);
    } else if (*n == 2 || *n == 22) {
      colours.dim = *n == 2;
    } else if (*n == 7 || *n == 27) {
      colours.inverse = *n == 7;
    } else if (*n == 39) {
      colours.fg.clear();
    } else if (*n == 49) {
      colours.bg.clear();
    }
  }
}

std::vector<std::string_view> screen_lines(std::string_view text) {
  std::vector<std::string_view> lines = split_at(text, '\n');
  // The last piece is left out, as no line feed followed it and its "\r" belongs to no line
  // ending.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].ends_with('\r')) lines[i].remove_suffix(1);
  }
  return lines;
}

// Works by pointer distance, so it relies on utf8::trim giving a view into the same text. Trailing
// blanks stay.
std::string_view trim_start(std::string_view text) {
  std::string_view trimmed = utf8::trim(text);
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Points into the row, so the row must outlive the result; nothing for a row of blanks or an empty
// one.
const Cell* first_non_blank(const CellRow& row) {
  for (const Cell& cell : row) {
    if (cell.ch != ' ') return &cell;
  }
  return nullptr;
}

bool bar_row(const CellRow& row) {
  const Cell* first = first_non_blank(row);
  return first && first->ch == kBar;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view word : split_space(text)) out.emplace_back(word);
  return out;
}

bool has_word(std::string_view text, std::string_view word) {
  auto all = words(text);
  return std::find(all.begin(), all.end(), word) != all.end();
}

// The cells of a panel row between its bar and the panel's right edge,
// with the span's length before its trailing blanks go.
std::pair<CellRow, std::size_t> barred_row_span(const CellRow& row) {
  std::size_t bar = 0;
  while (bar < row.size() && row[bar].ch == ' ') ++bar;
  std::size_t end = row.size();
  // The background left of the bar is the screen outside the panel, and the panel ends where that
  // background returns. With blanks in columns 0 and 1, the bar in 2 and 40 panel cells after it,
  // the end is 43 and the length 40. With the bar in column 0, or no change of background, the
  // span runs to the end of the row.
  if (bar > 0 && row[bar].bg != row[bar - 1].bg) {
    const std::string& outside = row[bar - 1].bg;
    for (std::size_t i = bar + 1; i < row.size(); ++i) {
      if (row[i].bg == outside) {
        end = i;
        break;
      }
    }
  }
  // Needs a row that has a bar: without one, bar + 1 would lie past the end. opencode_prompt_panel
  // passes nothing but rows that bar_row accepted.
  CellRow span(row.begin() + static_cast<std::ptrdiff_t>(bar + 1), row.begin() + static_cast<std::ptrdiff_t>(end));
  std::size_t length = span.size();
  while (!span.empty() && span.back().ch == ' ') span.pop_back();
  return {std::move(span), length};
}

std::string span_texts(const std::vector<CellRow>& spans) {
  std::string text;
  for (const CellRow& span : spans) {
    push_cell_chars(span, text);
    // The blank keeps the last word of one row apart from the first of the next, since has_word
    // looks for whole words.
    text += ' ';
  }
  return text;
}

std::string chars_of(const CellRow& cells) {
  std::string text;
  push_cell_chars(cells, text);
  return text;
}

bool starts_with_tool_mark(std::string_view text) {
  if (text.size() >= 4) {
    utf8::CodePoint point = utf8::next(text, 0);
    // A braille spinner sign and a blank mark a running tool. U+2800, the empty pattern, is left
    // out; 4 bytes are the 3 of the sign and the blank.
    if (point.value >= 0x2801 && point.value <= 0x28FF && text.substr(point.length).starts_with(' ')) return true;
  }
  for (std::string_view mark : {"\u26A0 ", "+ ", "~ ", "\u2192 ", "\u2190 ", "\u2731 ", "\u2699 ", "% ", "\u25C7 ",
                                "$ ", "# "}) {
    if (text.starts_with(mark)) return true;
  }
  return false;
}

// The lowest line that, trimmed at the start, is longer than 5 bytes and
// begins with the input box's bottom "╹▀".
std::optional<std::size_t> box_bottom(const std::vector<std::string_view>& lines) {
  for (std::size_t i = lines.size(); i-- > 0;) {
    std::string_view line = trim_start(lines[i]);
    if (line.size() > 5 && line.starts_with(kBottomLine)) return i;
  }
  return std::nullopt;
}

// How many lines directly above `bottom` begin with "┃" once trimmed at the start.
std::size_t box_rows_above(const std::vector<std::string_view>& lines, std::size_t bottom) {
  std::size_t k = 0;
  while (k < bottom && trim_start(lines[bottom - k - 1]).starts_with(kBarText)) ++k;
  return k;
}

// Needs both a progress square and " esc " between blanks, so neither sign alone in the
// conversation counts as the footer.
bool working_footer(std::string_view line) {
  return (line.find("\u2B1D") != std::string_view::npos || line.find("\u25A0") != std::string_view::npos) &&
         line.find(" esc ") != std::string_view::npos;
}

std::optional<double> decimal(std::string_view text) {
  // The first character must be a digit or a dot, which keeps out signs and the words "inf" and
  // "nan" that from_chars would accept.
  if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) return std::nullopt;
  double value = 0;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
    return std::nullopt;
  return value;
}

// Reads backwards from "ctrl+p commands". "12.3K (6%) · $0.04 ctrl+p commands" gives 6 percent and
// a cost of 0.04. Nothing is stored until the percentage and the number before it have both
// passed, so a line that does not fit leaves the earlier facts alone.
void read_footer(std::string_view line, OpencodeFooterFacts& facts) {
  std::size_t commands = line.rfind("ctrl+p commands");
  if (commands == std::string_view::npos) return;
  std::string_view x = utf8::trim(line.substr(0, commands));
  std::size_t open = x.rfind(" (");
  if (open == std::string_view::npos) return;
  std::string_view y = x.substr(open + 2);
  std::size_t close = y.find("%)");
  if (close == std::string_view::npos) return;
  std::optional<std::uint32_t> percent = parse_u32(y.substr(0, close));
  if (!percent || *percent > 100) return;
  auto before = split_space(x.substr(0, open));
  if (before.empty()) return;
  std::string_view word = before.back();
  std::string_view number = word;
  while (!number.empty() && std::string_view("KMkm").find(number.back()) != std::string_view::npos)
    number.remove_suffix(1);
  if (!decimal(number)) return;
  facts.context_percent = percent;
  // Only a count written out in digits is exact: "8421" is kept, while "12.3K" clears the earlier
  // value.
  facts.context_used = all_digits(word) ? parse_u64(word) : std::nullopt;
  // Cleared before the cost is looked for, so a footer that shows none does not keep an old one.
  facts.cost_usd.reset();
  std::string_view after = utf8::trim(y.substr(close + 2));
  if (after.starts_with("\u00B7 $")) {
    auto cost = split_space(after.substr(std::string_view("\u00B7 $").size()));
    if (!cost.empty()) facts.cost_usd = decimal(cost.front());
  }
}

// The panel keeps its full body and hint; the rows are a copy that read_panel may shorten.
struct PanelReading {
  PromptPanel panel;
  std::vector<CellRow> rows;  // body with the title and a form's tab bar gone
  bool tabbed = false;
};

// Trailing blanks are already gone from a span, so a row that looks blank has no cells.
bool empty_span(const CellRow& span) { return span.empty(); }

std::optional<PanelReading> read_panel(std::string_view styled) {
  auto panel = opencode_prompt_panel(screen_cells(styled));
  if (!panel) return std::nullopt;
  PanelReading reading{*panel, panel->body, false};
  auto& rows = reading.rows;
  auto drop_empty_top = [&] {
    while (!rows.empty() && empty_span(rows.front())) rows.erase(rows.begin());
  };
  drop_empty_top();
  if (!rows.empty() && utf8::trim(chars_of(rows.front())) == "Questions") {
    rows.erase(rows.begin());
    drop_empty_top();
  }
  // Counts the first paragraph, the rows before the first empty one. It is a tab bar if the hint
  // mentions "tab" and its last row ends in "Confirm" or "Submit".
  std::size_t paragraph = 0;
  while (paragraph < rows.size() && !empty_span(rows[paragraph])) ++paragraph;
  if (paragraph > 0 && panel->hint.find("tab") != std::string::npos) {
    std::string last = std::string(utf8::trim(chars_of(rows[paragraph - 1])));
    std::vector<std::string> pieces;
    for (std::size_t at = 0;;) {
      // Two blanks part the tabs, so a tab name may hold single ones: "Main dish  Drink  Confirm"
      // gives three pieces.
      std::size_t gap = last.find("  ", at);
      std::string piece = std::string(utf8::trim(std::string_view(last).substr(at, gap == std::string::npos ? gap : gap - at)));
      if (!piece.empty()) pieces.push_back(piece);
      if (gap == std::string::npos) break;
      at = gap + 2;
    }
    if (!pieces.empty() && (pieces.back() == "Confirm" || pieces.back() == "Submit")) {
      // The whole paragraph goes, not just its last row, so a tab bar drawn over several rows
      // leaves nothing behind.
      rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(paragraph));
      drop_empty_top();
      reading.tabbed = true;
    }
  }
  return reading;
}

}  // namespace

CellRow parse_sgr_line(std::string_view line, SgrColours& colours) {
  CellRow cells;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < line.size() && !is_letter(line[end])) ++end;
      if (end < line.size()) {
        // Only sequences ending in "m" carry colours; others are stepped over without making a
        // cell, so columns still match the screen.
        if (line[end] == 'm') apply_sgr(line.substr(at + 2, end - at - 2), colours);
        at = end + 1;
        continue;
      }
    }
    utf8::CodePoint point = utf8::next(line, at);
    cells.push_back({colours.fg, colours.bg, point.value, colours.dim, colours.inverse});
    at += point.length;
  }
  return cells;
}

std::vector<CellRow> screen_cells(std::string_view styled) {
  // Declared outside the loop because a colour set on one line holds on the next until it is
  // changed.
  SgrColours colours;
  std::vector<CellRow> rows;
  for (std::string_view line : screen_lines(styled)) rows.push_back(parse_sgr_line(line, colours));
  return rows;
}

void push_cell_chars(const CellRow& cells, std::string& text) {
  for (const Cell& cell : cells) utf8::append(text, cell.ch);
}

std::optional<PromptPanel> opencode_prompt_panel(const std::vector<CellRow>& rows) {
  std::size_t last = rows.size();
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (bar_row(rows[i])) {
      last = i;
      break;
    }
  }
  if (last == rows.size()) return std::nullopt;
  // A bottom corner at or below the lowest bar row means these bars are the input box, not a
  // panel.
  for (std::size_t i = last; i < rows.size(); ++i) {
    const Cell* first = first_non_blank(rows[i]);
    if (first && first->ch == kBoxBottom) return std::nullopt;
  }
  std::size_t top = last;
  while (top > 0 && bar_row(rows[top - 1])) --top;

  PromptPanel panel;
  std::vector<CellRow> spans;
  for (std::size_t i = top; i <= last; ++i) {
    auto [span, length] = barred_row_span(rows[i]);
    // The length counts trailing blanks, so the width is that of the drawn panel and not of its
    // longest text.
    panel.width = std::max(panel.width, length);
    spans.push_back(std::move(span));
  }
  while (!spans.empty() && spans.back().empty()) spans.pop_back();
  // The hint is the last paragraph. From the rows "Allow?", an empty one and "enter confirm  esc
  // dismiss", the last becomes the hint and the first two the body.
  std::size_t hint_from = spans.size();
  while (hint_from > 0 && !spans[hint_from - 1].empty()) --hint_from;
  panel.hint = span_texts(std::vector<CellRow>(spans.begin() + static_cast<std::ptrdiff_t>(hint_from), spans.end()));
  panel.body.assign(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(hint_from));
  // Whole words are compared, so "escape" does not stand in for "esc". Barred text in the
  // conversation without these keys is no panel.
  if (!has_word(panel.hint, "enter") || !has_word(panel.hint, "esc") ||
      !(has_word(panel.hint, "dismiss") || has_word(panel.hint, "close")))
    return std::nullopt;
  return panel;
}

// For "  2. [x] Tea" the number is at 2 and the label at 9, past the dot, the blank and the check
// box. "3.5" is refused, as a blank or the row's end must follow the dot. For "3." alone the
// label's place lies past the row's end, so callers must check it before use.
std::optional<OptionRow> option_row(const CellRow& row) {
  std::size_t at = 0;
  while (at < row.size() && row[at].ch == ' ') ++at;
  std::size_t digits = at;
  std::string number;
  while (at < row.size() && row[at].ch >= '0' && row[at].ch <= '9') number += static_cast<char>(row[at++].ch);
  if (number.empty()) return std::nullopt;
  std::optional<std::uint32_t> value = parse_u32(number);
  if (!value || at >= row.size() || row[at].ch != '.') return std::nullopt;
  ++at;
  if (at < row.size() && row[at].ch != ' ') return std::nullopt;
  std::size_t text_at = at + 1;
  if (text_at + 2 < row.size() && row[text_at].ch == '[' && row[text_at + 2].ch == ']') text_at += 4;
  return OptionRow{digits, *value, text_at};
}

bool opencode_panel_shown(std::string_view styled) { return opencode_prompt_panel(screen_cells(styled)).has_value(); }

bool opencode_dialog_open(std::string_view styled) {
  auto panel = opencode_prompt_panel(screen_cells(styled));
  // "close" sets a dialog apart from a question or permission panel, whose hint offers "dismiss".
  return panel && has_word(panel->hint, "close");
}

bool opencode_custom_answer_open(std::string_view styled) {
  auto panel = opencode_prompt_panel(screen_cells(styled));
  if (!panel) return false;
  return std::any_of(panel->body.begin(), panel->body.end(), [](const CellRow& row) {
    return chars_of(row).find("Type your own answer") != std::string::npos;
  });
}

std::optional<OpencodePanelText> opencode_panel_text(std::string_view styled) {
  auto reading = read_panel(styled);
  if (!reading) return std::nullopt;
  const auto& rows = reading->rows;
  OpencodePanelText out{.hint = reading->panel.hint, .tabbed = reading->tabbed};
  std::vector<std::pair<std::size_t, OptionRow>> options;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto option = option_row(rows[i])) options.emplace_back(i, *option);
  }
  // Without numbered rows there is nothing to select, so the rows are given as plain text.
  if (options.empty()) {
    std::string about;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) about += '\n';
      about += chars_of(rows[i]);
    }
    out.about = std::string(utf8::trim(about));
    std::string_view first = std::string_view(out.about).substr(0, out.about.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    out.asks = std::string(first);
    return out;
  }

  // The selected option: its label in its number's colour, else the one
  // number whose colour no other option shares.
  auto digit = [&](const std::pair<std::size_t, OptionRow>& o) -> const Cell& {
    return rows[o.first][o.second.number_at];
  };
  std::optional<std::size_t> selected;
  std::vector<std::size_t> same;
  for (std::size_t k = 0; k < options.size(); ++k) {
    const auto& [index, option] = options[k];
    // The bounds check keeps out an option that is a bare "N.", which has no label cell to
    // compare.
    if (option.text_at < rows[index].size() && rows[index][option.text_at].fg == digit(options[k]).fg) same.push_back(k);
  }
  if (same.size() == 1) {
    selected = same.front();
  } else if (options.size() >= 3) {
    // Number colours 90, 90 and 34 leave the third apart. Two options cannot be told apart this
    // way: their colours are either equal or both unique.
    std::vector<std::size_t> apart;
    for (std::size_t k = 0; k < options.size(); ++k) {
      bool shared = false;
      for (std::size_t j = 0; j < options.size(); ++j) shared |= j != k && digit(options[j]).fg == digit(options[k]).fg;
      if (!shared) apart.push_back(k);
    }
    if (apart.size() == 1) selected = apart.front();
  }
  if (!selected) return std::nullopt;

  std::string text;
  for (std::size_t i = 0; i < reading->panel.width; ++i) text += "\u2500";
  text += '\n';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A first number above 1 means the list is scrolled, with earlier options out of sight.
    if (i == options.front().first && options.front().second.number > 1) text += "\u2191\n";
    std::string line = chars_of(rows[i]);
    if (i == options[*selected].first) {
      const OptionRow& option = options[*selected].second;
      // The marker takes the two columns before the number, so a number in column 4 stays there
      // after two blanks and "› ". A number in column 0 or 1 moves right to make room.
      std::string marked(option.number_at >= 2 ? option.number_at - 2 : 0, ' ');
      marked += "\u203A ";
      marked += trim_start(line);
      // A selected row of just "3." has no label yet, so it gets one and becomes "› 3. Type your
      // own answer".
      if (option.text_at >= rows[i].size()) {
        marked = std::string(trim_space_end(marked)) + " Type your own answer";
      }
      line = std::move(marked);
    }
    text += line;
    text += '\n';
  }
  out.text = std::move(text);
  out.has_options = true;
  return out;
}

std::optional<OpencodePanelText> opencode_submit_form(std::string_view styled) {
  auto read = opencode_panel_text(styled);
  if (!read || read->has_options || !read->tabbed || read->hint.find("submit") == std::string::npos)
    return std::nullopt;
  return read;
}

bool opencode_prompt_line_at(std::string_view styled, std::size_t end) {
  std::string_view before = styled.substr(0, std::min(end, styled.size()));
  // Without this a line break just before the end would make an empty last row, and the bar would
  // be looked for there.
  if (before.ends_with('\n')) before.remove_suffix(1);
  // Read as cells: in a styled capture the bar's colour comes before it.
  std::vector<CellRow> rows = screen_cells(before);
  return !rows.empty() && bar_row(rows.back()) && !opencode_prompt_panel(rows);
}

namespace {

// The rows of the input box that stand right above its bottom line.
std::optional<std::size_t> last_box_row(const std::vector<CellRow>& rows) {
  // Stops at row 1, so there is a row above to look at; a screen of one row or none gives nothing.
  for (std::size_t i = rows.size(); i-- > 1;) {
    const Cell* first = first_non_blank(rows[i]);
    if (first && first->ch == kBoxBottom && bar_row(rows[i - 1])) return i - 1;
  }
  return std::nullopt;
}

}  // namespace

bool opencode_has_input_box(std::string_view text) { return last_box_row(screen_cells(text)).has_value(); }

bool opencode_prompt_line(std::string_view text) {
  std::vector<CellRow> rows = screen_cells(text);
  auto box = last_box_row(rows);
  if (!box) return false;
  // The box's bottom line has to go first. With it in place opencode_prompt_panel finds nothing
  // whatever the bars hold, and the test below would pass for every box.
  rows.resize(*box + 1);
  return !opencode_prompt_panel(rows);
}

bool opencode_update_notice(std::string_view text) {
  for (std::string_view line : screen_lines(text)) {
    for (std::string_view title :
         {"Update Available", "Update Complete", "Update available", "Updating OpenCode", "Update"}) {
      std::size_t at = line.find(title);
      // The title must start the line or follow a blank, and three blanks must come after it. That
      // also keeps the short "Update" from matching the start of "Update Available".
      if (at == std::string_view::npos || (at > 0 && line[at - 1] != ' ')) continue;
      std::string_view rest = line.substr(at + title.size());
      if (!rest.starts_with("   ")) continue;
      rest = trim_start(rest);
      // The piece up to the next two blanks must be exactly "esc", the dialog's key in its title
      // row; "Update   the tests" fails here.
      rest = rest.substr(0, rest.find("  "));
      if (trim_space_end(rest) == "esc") return true;
    }
  }
  return false;
}

std::optional<bool> opencode_interrupt_armed(std::string_view text) {
  auto lines = screen_lines(text);
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (working_footer(lines[i])) return lines[i].find("esc again") != std::string_view::npos;
  }
  return std::nullopt;
}

std::optional<std::string> opencode_input_box(std::string_view text) {
  auto lines = screen_lines(text);
  auto bottom = box_bottom(lines);
  if (!bottom) return std::nullopt;
  std::string out;
  // Cannot go below 0, as box_rows_above counts no more rows than stand above the bottom line.
  for (std::size_t i = *bottom - box_rows_above(lines, *bottom); i < *bottom; ++i) {
    if (!out.empty()) out += '\n';
    out += trim_start(lines[i]);
  }
  return out;
}

bool opencode_input_has_text(std::string_view box) {
  auto lines = screen_lines(box);
  if (lines.size() < 2) return false;
  // The last row is passed over because it names the model. Of the others the first with text
  // decides, so "┃", "┃ Fix the test" and a model row give true, while the "Ask anything"
  // placeholder gives false.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    while (line.starts_with(kBarText)) line.remove_prefix(kBarText.size());
    line = utf8::trim(line);
    if (line.empty()) continue;
    return !line.starts_with("Ask anything");
  }
  return false;
}

// Finds the end of the reply, walks up to where it starts and gives at most its last 12 lines.
// Gives "" when no working footer stands at or below the box's bottom line, or when a line is
// longer than 120 characters.
std::string opencode_working_text(std::string_view text) {
  std::vector<std::string_view> lines = screen_lines(text);
  for (auto& line : lines) {
    line = trim_space_end(line);
    if (utf8::char_count(line) > 120) return {};
  }
  auto bottom = box_bottom(lines);
  if (!bottom) return {};
  if (std::none_of(lines.begin() + static_cast<std::ptrdiff_t>(*bottom), lines.end(), working_footer)) return {};

  std::optional<std::size_t> f;
  // The reply ends above the lowest "▣" line, or above the input box when no such line is there.
  for (std::size_t i = *bottom; i-- > 0;) {
    if (lines[i].size() > 8 && lines[i].starts_with("     \u25A3 ")) {
      f = i;
      break;
    }
  }
  if (!f) f = *bottom - box_rows_above(lines, *bottom);

  std::size_t start = 0;
  for (std::size_t i = *f; i-- > 0;) {
    std::string_view line = lines[i];
    std::string_view trimmed = trim_start(line);
    // Reply text is indented by five blanks. Empty lines are passed too, so paragraphs stay
    // together; a tool mark or a smaller indent ends the walk.
    bool passes = line.empty() || (line.starts_with("     ") && !starts_with_tool_mark(trimmed));
    if (passes) continue;
    // A warning right above the block means there is no reply text to show.
    if (trimmed.starts_with("\u26A0 ")) return {};
    start = i + 1;
    break;
  }
  std::vector<std::string_view> block;
  for (std::size_t i = start; i < *f; ++i) {
    std::string_view line = lines[i];
    if (line.starts_with("     ")) line.remove_prefix(5);
    block.push_back(line);
  }
  while (!block.empty() && block.back().empty()) block.pop_back();
  // Keeps the newest lines: of 15 the first 3 go.
  if (block.size() > 12) block.erase(block.begin(), block.end() - 12);
  std::string out;
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (i > 0) out += '\n';
    out += block[i];
  }
  // The cut can leave empty lines at the top, so line breaks are trimmed from both ends.
  std::size_t first = out.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('\n') - first + 1);
}

bool opencode_cursor_in_input(std::string_view text, std::size_t row) {
  auto lines = screen_lines(text);
  auto bottom = box_bottom(lines);
  // Without a box there is nothing to place the cursor against, and it counts as inside.
  if (!bottom) return true;
  std::size_t k = box_rows_above(lines, *bottom);
  // Rows count from 0. With the bottom line at 20 and four box rows, 16 to 19 are inside; with no
  // box rows none is.
  return *bottom - k <= row && row < *bottom;
}

bool opencode_no_provider(std::string_view text) {
  auto lines = screen_lines(text);
  auto bottom = box_bottom(lines);
  if (!bottom || *bottom == 0) return false;
  std::string_view above = utf8::trim(lines[*bottom - 1]);
  if (!above.starts_with(kBarText)) return false;
  std::string_view rest = utf8::trim(above.substr(kBarText.size()));
  // An empty last row counts as well, since the model's name would stand there.
  return rest.empty() || rest.find("No provider selected") != std::string_view::npos;
}

std::optional<std::string> opencode_styled_model(std::string_view styled) {
  std::vector<CellRow> rows = screen_cells(styled);
  auto box = last_box_row(rows);
  if (!box) return std::nullopt;
  const CellRow& row = rows[*box];
  for (std::size_t at = 1; at + 2 < row.size(); ++at) {
    if (row[at].ch != U'\u00B7' || row[at - 1].ch != U' ' || row[at + 1].ch != U' ') continue;
    std::size_t from = at + 2;
    while (from < row.size() && row[from].ch == U' ') ++from;
    if (from == row.size()) return std::nullopt;
    std::string name;
    // Blanks inside the name are kept while their colour matches, so the run ends at the first
    // cell of another colour.
    for (std::size_t i = from; i < row.size() && row[i].fg == row[from].fg; ++i) utf8::append(name, row[i].ch);
    return label_check(name);
  }
  return std::nullopt;
}

void read_opencode_status_line(std::string_view text, OpencodeFooterFacts& facts) {
  auto lines = screen_lines(text);
  std::size_t a = lines.size();
  while (a > 0 && utf8::trim(lines[a - 1]).empty()) --a;
  if (a < 3) return;
  std::string_view footer = lines[a - 1];
  std::string_view b = trim_start(lines[a - 2]);
  std::string_view c = utf8::trim(lines[a - 3]);
  // The bottom line and the box row must both fit before anything is read, so another screen
  // changes no facts.
  if (b.size() < 6 || !b.starts_with(kBottomLine) || !c.starts_with(kBarText)) return;
  if (std::size_t dot = c.find(" \u00B7 "); dot != std::string_view::npos) {
    // A name that label_check refuses leaves the earlier model in place, and the footer is still
    // read.
    if (auto model = label_check(c.substr(dot + std::string_view(" \u00B7 ").size()))) facts.model = model;
  }
  read_footer(footer, facts);
}

}  // namespace corvanel::daemon
