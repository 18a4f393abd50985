/*
 * Reads the state of a Codex terminal from the text of its screen: which menu, question or
 * approval shows, whether Codex is working, and what the input and the latest output say. Nothing
 * is kept between calls, so the functions can be called in any order. Many of them hang on
 * last_prompt, which finds the input: output is looked for above that line, the typed text and the
 * status line from it downwards. Matching is on UTF-8 bytes, so the line sizes compared are bytes,
 * not characters.
 */
#include "daemon/agents/codex/screen.hpp"

#include <array>
#include <charconv>
#include <vector>

#include "core/utf8.hpp"
#include "daemon/agents/claude/screen.hpp"
#include "daemon/agents/codex/models.hpp"
#include "daemon/agents/agent_text.hpp"

namespace corvanel::daemon {

namespace {

using Lines = std::vector<std::string_view>;

// Strings rather than characters, since the marks take three and two bytes in UTF-8; code that
// strips one must use its own size.
constexpr std::string_view kPromptMarks[] = {"\u203a", "\u00bb"};
constexpr std::string_view kRule = "\u2500";
constexpr std::string_view kBullet = "\u2022 ";
constexpr std::string_view kEsc = "esc to interrupt";
constexpr std::string_view kApprovalPhrases[] = {"Would you like to ", "Do you want to approve "};
constexpr std::array<std::string_view, 9> kEffortWords = {"low",    "max",   "high",   "none",      "xhigh",
                                                          "ultra",  "medium", "minimal", "persistent"};

bool has_prompt_mark(std::string_view line) {
  for (auto mark : kPromptMarks)
    if (line.starts_with(mark)) return true;
  return false;
}

bool is_bullet(std::string_view line) { return line.starts_with(kBullet); }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Relies on utf8::trim giving a view into the same text: the distance between the two starts is
// the number of leading bytes to drop. Trailing space stays.
std::string_view trim_start(std::string_view text) {
  std::string_view trimmed = utf8::trim(text);
  return trimmed.empty() ? trimmed : text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// The last non-empty line with the prompt mark, from the bottom up.
std::optional<std::size_t> last_prompt(const Lines& lines) {
  // The mark must open the line; an indented one does not count as a prompt.
  for (std::size_t i = lines.size(); i-- > 0;)
    if (!lines[i].empty() && has_prompt_mark(lines[i])) return i;
  return std::nullopt;
}

bool starts_with_approval(std::string_view line) {
  for (auto phrase : kApprovalPhrases)
    if (line.starts_with(phrase)) return true;
  return false;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "+"? digits, fitting 32 bits.
bool is_counter_number(std::string_view text) {
  // "+5" passes; "+" alone, "12a" and 4294967296 do not: nothing is left to read, the parse stops
  // early, or the value is out of range.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t value = 0;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  return failed == std::errc() && end == text.data() + text.size();
}


}  // namespace

bool is_codex_menu_footer(std::string_view screen) {
  for (std::string_view raw : split_lines(screen)) {
    std::string_view line = utf8::trim(raw);
    // The arrows take three bytes each and the dot two, so this prefix alone is 29 bytes long.
    if (line.size() > 28 && line.starts_with("\u2191\u2193 choose \u00b7 enter select")) return true;
    if (line.size() >= 20 && line.starts_with("enter select \u00b7 esc ")) return true;
    if (line.size() >= 22 && line.starts_with("enter continue \u00b7 esc ")) return true;
    if (line == "Press enter to confirm or esc to cancel") return true;
  }
  return false;
}

// Also true for a screen without any prompt, banner or not; codex_cursor_in_input uses it to rule
// out an input that is not ready. Once a prompt shows, it takes both a "loading" line and the
// version banner.
bool codex_banner_visible(std::string_view screen) {
  Lines lines = split_lines(screen);
  if (!last_prompt(lines)) return true;
  bool loading = false, banner = false;
  for (std::string_view line : lines) {
    if (utf8::trim(line) == "loading") loading = true;
    if (contains(line, "OpenAI Codex (v")) banner = true;
  }
  return loading && banner;
}

bool codex_update_banner_shown(std::string_view screen) {
  Lines lines = split_lines(screen);
  for (std::size_t i = lines.size(); i-- > 0;) {
    std::string_view line = trim_start(lines[i]);
    if (line.size() > 17 && line.starts_with("Updating Codex via")) {
      // The lowest update line decides. A prompt mark below it means the terminal has moved on,
      // and older update lines further up are not considered.
      for (std::size_t j = i; j < lines.size(); ++j)
        if (!lines[j].empty() && has_prompt_mark(lines[j])) return false;
      return true;
    }
  }
  return false;
}

bool codex_prompt_shown(std::string_view screen) { return last_prompt(split_lines(screen)).has_value(); }

bool codex_is_working(std::string_view screen) {
  for (std::string_view line : split_lines(screen))
    if (contains(line, kEsc)) return true;
  return false;
}

bool codex_input_has_text(std::string_view input) {
  // Repeats until a pass drops nothing, so a run of mixed marks goes whatever their order.
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (auto mark : kPromptMarks) {
      if (input.starts_with(mark)) {
        input.remove_prefix(mark.size());
        dropped = true;
      }
    }
  }
  // Rejoined with single spaces, so the placeholder is recognised however its words are spaced.
  std::string joined;
  for (std::string_view word : split_words(input)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return !joined.empty() && joined != "Ask Codex to do anything";
}

bool is_none_of_the_above(std::string_view label) {
  std::string_view first = label.substr(0, label.find('\n'));
  // Lets a label with Windows line ends match too, since the cut at the line feed leaves the
  // carriage return behind.
  if (first.ends_with('\r')) first.remove_suffix(1);
  return first == "None of the above";
}

bool codex_cursor_in_input(std::string_view screen, std::size_t cursor_row) {
  if (codex_banner_visible(screen) || is_codex_menu_footer(screen)) return false;
  Lines lines = split_lines(screen);
  auto prompt = last_prompt(lines);
  if (!prompt || cursor_row < *prompt || cursor_row >= lines.size()) return false;
  // Rows below the prompt belong to the input only while they are empty or indented. A row with
  // text in the first column ends it, and a cursor at or past that row is outside.
  for (std::size_t i = *prompt + 1; i <= cursor_row; ++i)
    if (!lines[i].empty() && lines[i].front() != ' ') return false;
  return true;
}

std::optional<CodexMenuReading> read_codex_model_menu(std::string_view screen, std::optional<std::string_view> earlier) {
  // `earlier` is searched from the top and needs no footer. Without a title there, the current
  // screen is tried, but only if a menu footer shows, and from the bottom up, so the lowest title
  // wins.
  if (earlier) {
    for (std::string_view line : split_lines(*earlier))
      if (auto kind = codex_menu_kind(line)) return CodexMenuReading{std::string(*kind)};
  }
  if (!is_codex_menu_footer(screen)) return std::nullopt;
  Lines lines = split_lines(screen);
  for (std::size_t i = lines.size(); i-- > 0;)
    if (auto kind = codex_menu_kind(lines[i])) return CodexMenuReading{std::string(*kind)};
  return std::nullopt;
}

// Takes model and effort from the status line under the input, not from a menu: while a menu
// footer shows, the snapshot is left alone. The same goes for any screen that does not fit the
// steps below.
void read_codex_reasoning_menu(std::string_view screen, AgentSnapshot& snapshot) {
  if (is_codex_menu_footer(screen)) return;
  Lines all = split_lines(screen);
  // Only the last eight lines are searched, so a prompt mark further up in the output is not taken
  // for the input.
  Lines lines(all.size() > 8 ? all.end() - 8 : all.begin(), all.end());
  auto prompt = last_prompt(lines);
  if (!prompt) return;
  std::size_t i = *prompt + 1;
  while (i < lines.size() && !utf8::trim(lines[i]).empty()) ++i;
  // `i` is at the blank line that ends the input, and the status line must follow it directly.
  if (i + 1 >= lines.size()) return;
  std::string_view status = utf8::trim(lines[i + 1]);
  // "gpt-6.1-terra high · ~/src" is cut to "gpt-6.1-terra high", then split at its last space, so
  // a model name with spaces stays whole.
  std::string_view piece = status.substr(0, status.find(" \u00b7 "));
  std::size_t space = piece.rfind(' ');
  if (space == std::string_view::npos) return;
  std::string_view effort = piece.substr(space + 1);
  // The known words tell a real status line from other text in that place; nothing is written
  // before this test.
  bool known = false;
  for (auto word : kEffortWords) known = known || word == effort;
  if (!known) return;
  snapshot.model = label_check(piece.substr(0, space));
  snapshot.effort = label_check(effort);
}

std::optional<CodexWorkingLine> read_codex_working_line(std::string_view screen) {
  Lines lines = split_lines(screen);
  for (std::size_t i = lines.size(); i-- > 0;) {
    std::string_view line = lines[i];
    // "• Working (1m 5s • esc to interrupt)" gives the label "Working" and hands "1m 5s" to
    // parse_duration_secs. The lowest line that matches decides: without a " (" the answer is
    // nothing, and the search does not go on upwards.
    if (line.size() <= 3 || !is_bullet(line) || !contains(line, " \u2022 esc to interrupt")) continue;
    std::string_view rest = line.substr(kBullet.size());
    std::size_t open = rest.find(" (");
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view after = rest.substr(open + 2);
    std::string_view time = after.substr(0, after.find(" \u2022 "));
    return CodexWorkingLine{std::string(rest.substr(0, open)), parse_duration_secs(time), {}};
  }
  return std::nullopt;
}

std::optional<std::string> read_codex_prompt(std::string_view screen) {
  Lines lines = split_lines(screen);
  auto prompt = last_prompt(lines);
  if (!prompt) return std::nullopt;
  std::string block(lines[*prompt]);
  // The block ends at the first empty line or horizontal rule. The prompt mark stays in it;
  // codex_input_has_text can strip it.
  for (std::size_t i = *prompt + 1; i < lines.size() && !lines[i].empty() && !lines[i].starts_with(kRule); ++i) {
    block += '\n';
    block += lines[i];
  }
  return block;
}

std::string read_codex_recent_output(std::string_view screen) {
  Lines lines = split_lines(screen);
  auto prompt = last_prompt(lines);
  if (!prompt) return {};
  // The interrupt hint has to end a line at or below the prompt; one further up in the output does
  // not count.
  bool working = false;
  for (std::size_t i = *prompt; i < lines.size(); ++i)
    working = working || (lines[i].size() >= 16 && lines[i].ends_with(kEsc));
  if (!working) return {};
  // A prompt mark on the very first row is not output, so the block may not include that row.
  std::size_t start = !lines.empty() && !lines[0].empty() && has_prompt_mark(lines[0]) ? 1 : 0;
  std::size_t from = start;
  // Walks up over empty and indented lines to the nearest one with text in the first column, where
  // the block begins. That line must be a bullet, but neither the working line nor a queued
  // message; otherwise there is no output to report. If none is found, the block begins at
  // `start`.
  for (std::size_t i = *prompt; i-- > start;) {
    std::string_view line = lines[i];
    if (line.empty() || line.front() == ' ') continue;
    if (line.size() < 4 || !is_bullet(line) || contains(line, kEsc) ||
        (line.size() >= 11 && line.starts_with("\u2022 Queued ")))
      return {};
    from = i;
    break;
  }
  std::size_t to = *prompt;
  // With the prompt on the first row, `start` is 1 and `to` is 0; without this the unsigned to -
  // from below would wrap round.
  if (from > to) from = to;
  while (to > from && lines[to - 1].empty()) --to;
  // Keeps the last twelve lines, which can cut off the bullet itself: from 3 and to 20 becomes
  // from 8.
  if (to - from > 12) from = to - 12;
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) text += '\n';
    text += lines[i];
  }
  std::size_t first = text.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of('\n') - first + 1);
}

bool codex_questions_waiting(std::string_view screen) {
  Lines lines = split_lines(screen);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::string_view first = lines[i], second = lines[i + 1];
    // Dropping the final "s" lets one test cover "? 1 question" and "? 2 questions"; the line
    // right after must end in " to answer".
    if (first.size() < 2 || !first.starts_with("? ")) continue;
    while (first.ends_with('s')) first.remove_suffix(1);
    if (first.size() >= 9 && first.ends_with(" question") && second.size() >= 10 && second.ends_with(" to answer"))
      return true;
  }
  return false;
}

bool codex_question_open(std::string_view screen) {
  Lines lines = split_lines(screen);
  bool header = false, hint = false;
  for (std::string_view raw : lines) {
    std::string_view line = utf8::trim(raw);
    // Fits "Question 1/3": index 9 is the first character after "Question ". The header and the
    // submit hint may stand on different lines, but both must show.
    if (line.size() >= 10 && line.starts_with("Question ") && line[9] >= '0' && line[9] <= '9' &&
        line.find('/', 9) != std::string_view::npos)
      header = true;
    if (contains(line, "enter to submit")) hint = true;
  }
  return header && hint;
}

bool read_codex_question(std::string_view screen) {
  if (!codex_question_open(screen)) return false;
  for (std::string_view raw : split_lines(screen)) {
    std::string_view line = utf8::trim(raw);
    if (line.size() < 7 || !line.starts_with("option ")) continue;
    std::string_view token = line.substr(7);
    // "option 2/5 | more" is cut at the first bar or space to "2/5", and both halves must be
    // numbers.
    token = token.substr(0, token.find_first_of("| "));
    std::size_t slash = token.find('/');
    if (slash == std::string_view::npos) continue;
    if (is_counter_number(token.substr(0, slash)) && is_counter_number(token.substr(slash + 1))) return true;
  }
  return false;
}

bool read_codex_approval(std::string_view screen, std::string_view question) {
  if (!starts_with_approval(question)) return false;
  bool footer = false;
  for (std::string_view raw : split_lines(screen))
    footer = footer || ascii_iequals(utf8::trim(raw), "press enter to confirm or esc to cancel");
  // An open question form wins over the footer, so one screen is not read as both.
  return footer && !codex_question_open(screen);
}

bool codex_approval_question(std::string_view screen, std::string_view question) {
  if (!starts_with_approval(question)) return false;
  // Exactly one line may open with an approval phrase: with two, the screen does not tell which
  // one `question` stands for.
  std::size_t count = 0;
  for (std::string_view raw : split_lines(screen)) {
    std::string_view line = utf8::trim(raw);
    if (starts_with_approval(line)) ++count;
    if (line.size() >= 5 && line.starts_with("[\u2026 ")) return false;
  }
  return count == 1;
}

}  // namespace corvanel::daemon
