#include "daemon/agents/choice_lists.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include <unicode/uchar.h>

#include "core/utf8.hpp"
#include "daemon/agents/agent_text.hpp"

namespace corvanel::daemon {

namespace {

constexpr std::size_t kAsksLimit = 120;
constexpr std::size_t kAboutLimit = 3000;
constexpr std::size_t kChoiceLimit = 1200;
constexpr std::size_t kBlockLines = 30;
constexpr std::string_view kNoQuestion = "A choice is asked for";

bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

std::optional<char32_t> first_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return utf8::next(text, 0).value;
}

std::optional<char32_t> last_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return utf8::next(text, at).value;
}

bool is_pointer(char32_t c) { return c == U'>' || c == U'›' || c == U'▶' || c == U'●' || c == U'❯'; }
bool not_continuation(char32_t c) {
  return c == U'─' || c == U'━' || c == U'╌' || c == U'▔' || c == U'↑' || c == U'↓' || c == U'▸';
}
bool box_edge(char32_t c) { return c == U'─' || c == U'━' || c == U'╌' || c == U'▔'; }
bool ends_block(char32_t c) {
  return c == U'─' || c == U'━' || c == U'╭' || c == U'╰' || c == U'▔' || c == U'■' || c == U'╌' || c == U'❯' ||
         c == U'›' || c == U'⏺' || c == U'»' || c == U'•';
}

bool starts_with(std::string_view text, bool (*test)(char32_t)) {
  auto c = first_char(text);
  return c && test(*c);
}

std::string_view skip_pointers(std::string_view text, bool& marked) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = utf8::next(text, pos);
    if (!is_pointer(cp.value)) break;
    marked = true;
    pos += cp.length;
  }
  return text.substr(pos);
}

// Whether `line` can be cut at display column `column`: the character
// before it is a space, or the line ends before it. Gives the byte offset.
std::optional<std::size_t> cut_at_column(std::string_view line, std::size_t column) {
  std::size_t width = 0, pos = 0;
  while (pos < line.size() && width < column) {
    auto cp = utf8::next(line, pos);
    width += is_wide(cp.value) ? 2 : 1;
    pos += cp.length;
  }
  if (width < column) return line.size();
  if (width != column || pos == 0 || line[pos - 1] != ' ') return std::nullopt;
  return pos;
}

struct Block {
  std::vector<ChoiceLine> choices;
  bool more = false;
};

Block read_block(const std::vector<std::string>& cleaned, const std::vector<std::string_view>& trimmed,
                 std::size_t start, ChoiceLine first, bool scrolled, std::size_t widest) {
  Block block;
  block.choices.push_back(std::move(first));
  const bool check_boxes = block.choices.front().label.starts_with("[");
  bool button = false, ended_below = false, skip_mode = false;
  int skip = 0;
  for (std::size_t i = start + 1; i < cleaned.size(); ++i) {
    if (auto choice = parse_choice_line(cleaned[i])) {
      const std::uint32_t last = block.choices.back().number;
      if (choice->number != (button ? last : last + 1)) break;
      if (button) choice->number = last + 1;
      block.choices.push_back(std::move(*choice));
      skip = 0;
      skip_mode = false;
      continue;
    }
    if (check_boxes && !button) {
      bool marked = false;
      std::string_view word = utf8::trim_start(skip_pointers(trimmed[i], marked));
      if (word == "Next" || word == "Submit") {
        ChoiceLine b;
        b.number = block.choices.back().number + 1;
        b.label = std::string(word);
        b.marked = marked;
        block.choices.push_back(std::move(b));
        button = true;
        continue;
      }
    }
    if (trimmed[i] == "↓" || daemon::list_more_arrow(trimmed[i]) == "↓") {
      block.more = true;
      ended_below = true;
      break;
    }
    if (trimmed[i].empty() || starts_with(trimmed[i], not_continuation) || skip_mode) {
      if (++skip > 3) break;
      skip_mode = true;
      continue;
    }
    ChoiceLine& last = block.choices.back();
    const std::size_t line_width = display_width(cleaned[i]);
    if (line_width - display_width(trimmed[i]) < last.label_column && ++skip >= 4) break;
    std::optional<std::size_t> cut;
    if (last.two_columns) cut = cut_at_column(cleaned[i], last.description_column);
    if (cut) {
      append_word(last.label, utf8::trim(std::string_view(cleaned[i]).substr(0, *cut)));
      append_word(last.description, utf8::trim(std::string_view(cleaned[i]).substr(*cut)));
      continue;
    }
    std::string_view text = trimmed[i];
    std::string_view first_word = text.substr(0, text.find(' '));
    const std::size_t extra = is_wide(*first_char(text)) ? 7 : 5;
    const bool wrapped = widest < display_width(cleaned[i - 1]) + display_width(first_word) + extra;
    if (wrapped) {
      append_word(last.description.empty() ? last.label : last.description, text);
    } else if (last.description.empty()) {
      last.description = std::string(text);
    } else {
      last.description += "\n";
      last.description += text;
    }
  }
  if (!ended_below) block.more = scrolled;
  return block;
}

struct About {
  std::string text;
  std::size_t lines = 0;
  std::string line_above;
};

About question_block(const std::vector<std::string>& cleaned, const std::vector<std::string_view>& trimmed,
                     std::size_t top) {
  About about;
  std::size_t first = top;
  while (first > 0 && top - first < kBlockLines) {
    const std::size_t k = first - 1;
    if (starts_with(trimmed[k], ends_block)) break;
    if (trimmed[k].empty() && k > 0 && trimmed[k - 1].empty()) break;
    first = k;
  }
  if (first > 0) about.line_above = cleaned[first - 1];
  std::vector<std::string_view> lines(cleaned.begin() + static_cast<std::ptrdiff_t>(first),
                                      cleaned.begin() + static_cast<std::ptrdiff_t>(top));
  about.lines = lines.size();
  std::size_t indent = std::numeric_limits<std::size_t>::max();
  for (auto line : lines) {
    if (is_blank(line)) continue;
    indent = std::min(indent, line.size() - utf8::trim_start(line).size());
  }
  std::vector<std::string_view> shown;
  for (auto line : lines) {
    std::string_view text = is_blank(line) ? std::string_view() : line.substr(std::min(indent, line.size()));
    if (text.empty() && !shown.empty() && shown.back().empty()) continue;
    shown.push_back(text);
  }
  std::string joined;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += shown[i];
  }
  const std::size_t start = joined.find_first_not_of('\n');
  joined = start == std::string::npos ? std::string() : joined.substr(start);
  while (joined.ends_with('\n')) joined.pop_back();
  about.text = std::move(joined);
  return about;
}

std::string question_line(const std::vector<std::string_view>& trimmed, std::size_t top) {
  std::size_t k = top;
  while (k > 0 && trimmed[k - 1].empty()) --k;
  if (k == 0 || starts_with(trimmed[k - 1], box_edge)) return std::string(kNoQuestion);
  std::size_t line = k - 1;
  for (std::size_t taken = 1; taken < 6 && line > 0; ++taken) {
    if (trimmed[line - 1].empty() || starts_with(trimmed[line - 1], box_edge)) break;
    --line;
  }
  std::string asks = clean_and_cut(trimmed[line], kAsksLimit);
  return asks.empty() ? std::string(kNoQuestion) : asks;
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0, pos = 0;
  while (pos < text.size()) {
    auto cp = utf8::next(text, pos);
    width += is_wide(cp.value) ? 2 : 1;
    pos += cp.length;
  }
  return width;
}

void append_word(std::string& text, std::string_view word) {
  if (word.empty()) return;
  if (text.empty()) {
    text = std::string(word);
    return;
  }
  const char32_t last = *last_char(text), next = *first_char(word);
  bool joined = false;
  if (last == U'-' && text.size() >= 2) {
    auto before = last_char(std::string_view(text).substr(0, text.size() - 1));
    joined = before && u_isalnum(static_cast<UChar32>(*before)) && u_isalnum(static_cast<UChar32>(next));
  }
  if (!joined && !(is_wide(last) && is_wide(next))) text += ' ';
  text += word;
}

std::string clean_screen_line(std::string_view line) {
  auto is_bar_at_start = [&](std::string_view s) { return s.starts_with("│") || s.starts_with("┃"); };
  auto is_bar_at_end = [&](std::string_view s) { return s.ends_with("│") || s.ends_with("┃"); };
  constexpr std::size_t kBar = std::string_view("│").size();
  while (is_bar_at_start(line)) line.remove_prefix(kBar);
  while (is_bar_at_end(line)) line.remove_suffix(kBar);
  std::string_view kept = trim_end(line);
  std::string_view rest = utf8::trim_start(kept);
  if (rest.starts_with("│") && (rest.size() == kBar || rest[kBar] == ' ')) {
    std::string out(kept.substr(0, kept.size() - rest.size()));
    out += ' ';
    out += trim_end(rest.substr(kBar));
    return std::string(trim_end(out));
  }
  return std::string(kept);
}

std::optional<ChoiceLine> parse_choice_line(std::string_view line) {
  ChoiceLine out;
  std::string_view s = utf8::trim_start(skip_pointers(utf8::trim_start(line), out.marked));
  std::size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  if (digits == 0 || s.size() < digits + 2 || s[digits] != '.' || s[digits + 1] != ' ') return std::nullopt;
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    number = number * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  out.number = static_cast<std::uint32_t>(number);
  std::string_view part = utf8::trim_start(s.substr(digits + 2));
  const std::size_t gap = part.find("  ");
  std::string_view description;
  if (gap != std::string_view::npos) {
    description = utf8::trim_start(part.substr(gap));
    out.label = std::string(part.substr(0, gap));
    if (!description.empty()) {
      out.description = utf8::single_spaced(description);
      out.two_columns = true;
    }
  } else {
    out.label = std::string(part);
  }
  const std::size_t whole = display_width(line);
  out.label_column = whole - display_width(part);
  if (out.two_columns) out.description_column = whole - display_width(description);
  return out;
}

std::optional<ScreenChoices> question_choices(std::string_view screen) {
  std::vector<std::string> cleaned;
  for (std::size_t start = 0; start < screen.size();) {
    std::size_t end = screen.find('\n', start);
    if (end == std::string_view::npos) end = screen.size();
    std::string_view line = screen.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    cleaned.push_back(clean_screen_line(line));
    start = end + 1;
  }
  std::vector<std::string_view> trimmed;
  std::size_t widest = 0;
  for (const auto& line : cleaned) {
    trimmed.push_back(utf8::trim(line));
    widest = std::max(widest, display_width(line));
  }
  for (std::size_t start = 0; start < cleaned.size(); ++start) {
    auto first = parse_choice_line(cleaned[start]);
    if (!first) continue;
    const bool scrolled = start > 0 && trimmed[start - 1] == "↑";
    if (first->number != 1 && !scrolled) continue;
    Block block = read_block(cleaned, trimmed, start, std::move(*first), scrolled, widest);
    const bool any_marked =
        std::any_of(block.choices.begin(), block.choices.end(), [](const ChoiceLine& c) { return c.marked; });
    if (block.choices.size() < 2 || !any_marked) continue;
    ScreenChoices out;
    const std::size_t top = scrolled ? start - 1 : start;
    for (const auto& c : block.choices) {
      std::string label = c.description.empty() ? c.label : c.label + "\n" + c.description;
      out.question.choices.push_back(Choice{c.number, clean_and_cut(label, kChoiceLimit), c.marked});
    }
    out.question.more = block.more;
    out.question.asks = question_line(trimmed, top);
    About about = question_block(cleaned, trimmed, top);
    out.question.answerable = !block.more && about.lines < kBlockLines && about.text.size() <= kAboutLimit;
    out.question.about = clean_and_cut(about.text, kAboutLimit);
    out.line_above = std::move(about.line_above);
    return out;
  }
  return std::nullopt;
}

}  // namespace corvanel::daemon
