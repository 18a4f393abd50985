/*
 * Recovers what Claude Code is doing from the text of its terminal screen: the input box, the
 * spinner, queued messages, questions, approvals, the model menu and the header. Most readers look
 * for a landmark from the bottom up, such as a rule, a dashed line or the words "esc to cancel",
 * because older output above can contain the same shapes. A visible input box and an open question
 * exclude each other, so several readers ask read_claude_prompt first. Nothing is kept between
 * calls, and a screen that does not fit the expected layout gives an empty result.
 */
#include "daemon/agents/claude/screen.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <limits>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "daemon/agents/claude/hooks.hpp"
#include "daemon/agents/claude/payload.hpp"
#include "daemon/agents/model_choices.hpp"
#include "daemon/agents/opencode/screen.hpp"
#include "daemon/agents/agent_text.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

// The marks are matched as UTF-8 bytes, and offsets further down rely on their lengths: "❯" and
// "…" take three bytes, "·" takes two.
constexpr std::string_view kPromptMark = "\u276F";
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kInterruptHint = "esc to interrupt";
constexpr std::string_view kReplyBullet = "\u23FA ";
constexpr std::string_view kToolOutput = "\u23BF";
constexpr std::string_view kDash = "\u254C";
constexpr std::string_view kMenuEdge = "\u2594\u2594\u2594";
// Compared with the menu's words joined by single blanks, so it matches wherever the screen wraps
// the footer.
constexpr std::string_view kMenuFooter = "s to use this session only \u00B7 enter to save \u00B7 esc to cancel";
constexpr std::string_view kEffortHint = "\u2190/\u2192 to adjust";
constexpr std::string_view kPlanEdit = "Tell Claude what to change";
constexpr std::array<std::string_view, 6> kSpinnerGlyphs = {"\u00B7", "\u2722", "\u2733", "\u2736", "\u273B", "\u273D"};

std::size_t end_without_space(std::string_view text) {
  // Goes forward over whole code points and remembers the end of the last one that is not white
  // space. Invalid bytes count as text and are kept.
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    utf8::CodePoint point = utf8::next(text, at);
    at += point.length;
    if (!point.valid || !utf8::is_white_space(point.value)) end = at;
  }
  return end;
}

std::string_view rtrim(std::string_view text) { return text.substr(0, end_without_space(text)); }

std::string_view ltrim(std::string_view text) {
  std::string_view trimmed = utf8::trim(text);
  // The distance between the two data pointers tells how much was trimmed in front, so blanks at
  // the end stay. Blank text returns early.
  return trimmed.empty() ? trimmed : text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

std::string_view trim(std::string_view text) { return utf8::trim(text); }

// Screen rows may be padded with blanks, which would spoil the tests for empty rows and for row
// endings.
std::vector<std::string> rtrimmed_lines(std::string_view screen) {
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(screen)) lines.emplace_back(rtrim(line));
  return lines;
}

bool is_rule(std::string_view line) { return is_claude_rule_line({std::string(line)}, 0); }

std::size_t leading_spaces(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// Blanks are left in place here, unlike in after_spaces_and_marks.
std::string_view drop_prompt_marks(std::string_view line) {
  while (line.starts_with(kPromptMark)) line.remove_prefix(kPromptMark.size());
  return line;
}

// After the row's leading spaces and "❯" marks.
std::string_view after_spaces_and_marks(std::string_view line) {
  // Blanks and marks may alternate: " ❯ 1. Yes" gives "1. Yes".
  for (;;) {
    if (line.starts_with(' ')) {
      line.remove_prefix(1);
    } else if (line.starts_with(kPromptMark)) {
      line.remove_prefix(kPromptMark.size());
    } else {
      return line;
    }
  }
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string_view strip_line_feeds(std::string_view text) {
  while (text.starts_with('\n')) text.remove_prefix(1);
  while (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::size_t count_of(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

// Unlike a rule, a dashed line may be indented.
bool is_dashed(std::string_view line) {
  std::string_view rest = ltrim(line);
  return rest.size() >= 3 && rest.starts_with(kDash) && count_of(rest, kDash) >= 10;
}

bool is_alphabetic(char32_t point) { return point < 128 ? ascii::is_alpha(static_cast<char>(point)) : u_isUAlphabetic(point); }

std::string_view last_word(std::string_view text) {
  auto words = split_words(text);
  return words.empty() ? std::string_view() : words.back();
}

// Digits with at most one leading "+", no overflow.
std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!ascii::is_digit(c)) return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it can happen. With a max of 255 and a value of 25, digit 5 passes
    // because (255 - 5) / 10 is 25, while digit 6 gives 24 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A model, effort or mode read from the screen goes to devices: it passes
// the label check and the safety test of every shown model text.
std::optional<std::string> shown_label(std::string_view text) {
  auto label = label_check(text);
  if (label && !is_safe_model_text(*label)) label.reset();
  return label;
}

}  // namespace

std::optional<std::vector<std::string>> read_claude_prompt(std::string_view screen) {
  std::vector<std::string> lines = rtrimmed_lines(screen);
  std::vector<std::size_t> rules;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_claude_rule_line(lines, i)) rules.push_back(i);
  }
  // Tries neighbouring rules from the lowest pair up, so the input box wins over rules in earlier
  // output. With fewer than two rules the loop does not run.
  for (std::size_t j = rules.size(); j >= 2; --j) {
    std::size_t a = rules[j - 2];
    std::size_t b = rules[j - 1];
    // There must be a row between the rules, and the first one must begin with the mark. The
    // result holds those rows without the rules.
    if (a + 1 < b && lines[a + 1].starts_with(kPromptMark)) {
      return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(a + 1),
                                      lines.begin() + static_cast<std::ptrdiff_t>(b));
    }
  }
  return std::nullopt;
}

bool claude_input_is_empty(const std::vector<std::string>& box) {
  for (const std::string& line : box) {
    // The first row with text decides. A "Try …" suggestion counts as empty input, but only if it
    // is the sole row, since typed text can run over several.
    if (!trim(drop_prompt_marks(line)).empty()) return box.size() == 1 && is_claude_try_hint(line);
  }
  return true;
}

bool is_claude_try_hint(std::string_view line) {
  if (!line.starts_with(kPromptMark)) return false;
  std::string_view rest = line.substr(kPromptMark.size());
  // One blank or one no-break space, which is two bytes long, must follow the mark: `❯ Try "fix
  // lint"` is a hint.
  if (rest.starts_with(' ')) {
    rest.remove_prefix(1);
  } else if (rest.starts_with("\u00A0")) {
    rest.remove_prefix(2);
  } else {
    return false;
  }
  return rest.size() >= 5 && rest.starts_with("Try \"") && line.back() == '"' &&
         rest.find_first_of("\r\n") == std::string_view::npos;
}

// A "Try …" suggestion counts as text here, in contrast to claude_input_is_empty.
bool claude_prompt_has_text(const std::vector<std::string>& box) {
  return std::any_of(box.begin(), box.end(),
                     [](const std::string& line) { return !trim(drop_prompt_marks(line)).empty(); });
}

// Plain text cannot tell a suggestion from typed input, so this reads the styled cells. It finds
// the box in their plain text, then goes back to the cells of its single row and checks how they
// are drawn.
bool claude_prompt_is_placeholder(std::string_view styled) {
  std::vector<CellRow> rows = screen_cells(styled);
  std::vector<std::string> lines(rows.size());
  std::string plain;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    push_cell_chars(rows[i], lines[i]);
    plain += lines[i];
    plain += '\n';
  }
  auto box = read_claude_prompt(plain);
  if (!box || box->size() != 1) return false;
  // Box rows come back without blanks at the end, so the cell rows are trimmed alike. The search
  // runs upwards, so the same text further up does not win.
  std::size_t row = rows.size();
  while (row > 0 && rtrim(lines[row - 1]) != box->front()) --row;
  if (row == 0) return false;
  const CellRow& cells = rows[row - 1];
  // The mark, then a blank or a no-break space.
  if (cells.size() < 3 || cells[0].ch != U'\u276F' || (cells[1].ch != U' ' && cells[1].ch != U'\u00A0')) return false;
  bool dim_seen = false;
  // Starts after the mark and its blank. Any visible character that is not dim means typed text,
  // except a first one in reverse video, where a drawn cursor would stand.
  for (std::size_t at = 2; at < cells.size(); ++at) {
    const Cell& cell = cells[at];
    if (cell.ch == U' ' || cell.ch == U'\u00A0') continue;
    if (cell.dim) {
      dim_seen = true;
    } else if (!(at == 2 && cell.inverse)) {
      return false;
    }
  }
  // A prompt with blanks alone has no dim character and is no placeholder.
  return dim_seen;
}

bool is_claude_spinner_line(std::string_view line) {
  if (line.empty() || line.front() != ' ') return false;
  // The full hint settles it. What follows handles a row cut off at the edge: " (12s · esc to in…"
  // still counts, because "esc to in" is the beginning of the hint.
  if (line.find(kInterruptHint) != std::string_view::npos) return true;
  std::string_view rest = rtrim(line);
  if (!rest.ends_with(kEllipsis)) return false;
  rest.remove_suffix(kEllipsis.size());
  std::size_t separator = rest.rfind("\u00B7 ");
  // Three bytes skip the two-byte dot and its blank.
  std::string_view piece = separator == std::string_view::npos ? rest : rest.substr(separator + 3);
  // A piece of one or two bytes would fit the hint's beginning too easily.
  if (piece.size() < 3) return false;
  std::string_view hint = rtrim(piece);
  return hint.size() <= kInterruptHint.size() && kInterruptHint.starts_with(hint);
}

bool starts_with_spinner_glyph(std::string_view line) {
  // The ellipsis separates running work from a finished line: "✻ Worked for 3s" has the glyph but
  // does not count.
  return std::any_of(kSpinnerGlyphs.begin(), kSpinnerGlyphs.end(),
                     [&](std::string_view glyph) { return line.starts_with(glyph); }) &&
         line.find(kEllipsis) != std::string_view::npos;
}

bool claude_screen_busy(std::string_view screen) {
  for (std::string_view line : split_lines(screen)) {
    if (starts_with_spinner_glyph(line) || is_claude_spinner_line(line)) return true;
  }
  return false;
}

std::optional<std::uint64_t> parse_duration_secs(std::string_view text) {
  auto words = split_words(text);
  if (words.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  // Adds up words of digits and a unit: "1m 30s" is 60 + 30 = 90. A single word that does not fit,
  // such as "30" without a unit, rejects the whole text.
  for (std::string_view word : words) {
    if (word.size() < 2) return std::nullopt;
    char unit = word.back();
    std::uint64_t scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 0;
    if (scale == 0) return std::nullopt;
    auto count = read_unsigned(word.substr(0, word.size() - 1), kMax);
    // Both the product and the sum are tested before they are computed, so a huge number gives no
    // value instead of a wrapped one.
    if (!count || *count > kMax / scale || total > kMax - *count * scale) return std::nullopt;
    total += *count * scale;
  }
  return total;
}

std::optional<SpinnerStatus> read_claude_spinner_status(std::string_view screen) {
  auto lines = split_lines(screen);
  // Takes the lowest spinner line. "✻ Baking… (1m 5s · ↓ 2k tokens · esc to interrupt)" gives the
  // verb "Baking", 65 seconds and the tokens "↓ 2k".
  auto found = std::find_if(lines.rbegin(), lines.rend(), starts_with_spinner_glyph);
  if (found == lines.rend()) return std::nullopt;
  std::string_view line = *found;
  // Always found, because starts_with_spinner_glyph requires an ellipsis in the line.
  std::size_t ellipsis = line.find(kEllipsis);
  SpinnerStatus status;
  std::string_view head = line.substr(0, ellipsis);
  // Skips the glyph and blanks up to the first letter; without a letter the verb stays empty.
  for (std::size_t at = 0; at < head.size();) {
    utf8::CodePoint point = utf8::next(head, at);
    if (point.valid && is_alphabetic(point.value)) {
      status.verb = std::string(trim(head.substr(at)));
      break;
    }
    at += point.length;
  }
  std::string_view rest = trim(line.substr(ellipsis + kEllipsis.size()));
  while (rest.starts_with('(')) rest.remove_prefix(1);
  // Must be noted before the closing parentheses are removed.
  bool closed = !rest.empty() && rest.ends_with(')');
  while (rest.ends_with(')')) rest.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    std::size_t at = rest.find(" \u00B7 ", from);
    parts.push_back(rest.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    // Four bytes cover the blank, the two-byte dot and the second blank.
    from = at + 4;
  }
  // Without a closing parenthesis the line was cut off, and its last part may be half a number or
  // word. There is at least one part, so the removal is valid.
  if (!closed) parts.pop_back();
  constexpr std::string_view kTokens = " tokens";
  for (std::string_view part : parts) {
    if (auto secs = parse_duration_secs(part)) {
      status.secs = secs;
    } else if (part.size() > 6 && part.ends_with(kTokens)) {
      status.tokens = std::string(part.substr(0, part.size() - kTokens.size()));
    }
  }
  return status;
}

bool claude_is_pasting(std::string_view screen) {
  auto lines = split_lines(screen);
  // Looks at the last six rows only, so the same word in the conversation above does not count.
  std::size_t from = lines.size() > 6 ? lines.size() - 6 : 0;
  return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                     [](std::string_view line) { return trim(line).starts_with("Pasting"); });
}

// Returns the reply text that stands above the input box while the agent works. Finding no box or
// no interrupt hint, or meeting something other than a reply, gives empty text.
std::string read_claude_live_reply(std::string_view screen) {
  std::vector<std::string> lines = rtrimmed_lines(screen);
  std::size_t i = 0;
  // `at` goes down to 1, so `at - 1` is valid, and 0 is free to mean that no box was found.
  for (std::size_t at = lines.size(); at-- > 1;) {
    if (lines[at].starts_with(kPromptMark) && is_claude_rule_line(lines, at - 1)) {
      i = at;
      break;
    }
  }
  if (i == 0) return {};
  if (std::none_of(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end(),
                   [](const std::string& line) { return is_claude_spinner_line(line); })) {
    return {};
  }
  // Rows of a reply or message after its first are empty or indented; a row with something in the
  // first column starts a new block.
  auto passable = [](const std::string& line) { return line.empty() || line.front() == ' '; };
  // `b` is the exclusive end of the text above the box, at first the box's upper rule. The loop
  // moves it above each queued message, as those stand between the reply and the box.
  std::size_t b = i - 1;
  for (;;) {
    std::size_t q = b;
    while (q > 0 && passable(lines[q - 1])) --q;
    if (q == 0) break;
    --q;
    // The mark alone is not enough, since messages already sent carry it too; the word "Queued"
    // must occur in the block.
    bool queued = lines[q].starts_with(kPromptMark) &&
                  std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(q), lines.begin() + static_cast<std::ptrdiff_t>(b),
                              [](const std::string& line) { return line.find("Queued") != std::string::npos; });
    if (!queued) break;
    b = q;
    if (b == 0) return {};
  }
  std::size_t s = b;
  while (s > 0 && passable(lines[s - 1])) --s;
  // If the first column stayed free up to the top, the reply began above the screen and its
  // visible part is used. Otherwise the block must begin with the reply bullet.
  if (s > 0) {
    --s;
    if (lines[s].size() < 4 || !lines[s].starts_with(kReplyBullet)) return {};
  }
  std::vector<std::string> reply;
  for (std::size_t at = s; at < b; ++at) {
    std::string_view line = lines[at];
    // A tool output mark shows that the block is a tool call and not text written for the user.
    if (ltrim(line).starts_with(kToolOutput)) return {};
    // The bullet with its blank and the two-blank indent of later rows take up the same columns,
    // so removing them lines the rows up.
    if (line.starts_with(kReplyBullet)) {
      line.remove_prefix(kReplyBullet.size());
    } else if (line.starts_with("  ")) {
      line.remove_prefix(2);
    }
    reply.emplace_back(line);
  }
  while (!reply.empty() && reply.back().empty()) reply.pop_back();
  // Keeps the latest 12 rows, as the end of a growing reply is the newest part.
  if (reply.size() > 12) reply.erase(reply.begin(), reply.end() - 12);
  return std::string(strip_line_feeds(join(reply, "\n")));
}

std::string read_claude_queued(std::string_view screen) {
  std::vector<std::string> lines = rtrimmed_lines(screen);
  // Stays 0 without an input box, and then the loop over the rows above it does nothing.
  std::size_t box = 0;
  for (std::size_t at = lines.size(); at-- > 1;) {
    if (lines[at].starts_with(kPromptMark) && is_claude_rule_line(lines, at - 1)) {
      box = at - 1;
      break;
    }
  }
  std::vector<std::string> queued;
  for (std::size_t at = 0; at < box; ++at) {
    if (!lines[at].starts_with(kPromptMark)) continue;
    // The message's own rows, then its notice, all indented.
    std::vector<std::string> message{std::string(trim(std::string_view(lines[at]).substr(kPromptMark.size())))};
    std::size_t row = at + 1;
    for (; row < box && lines[row].starts_with(' '); ++row) {
      std::string_view text = trim(lines[row]);
      // Stops on the notice row, so that the test after the loop can look for "Queued" in it. "❯
      // run tests" above "  ⎿ Queued" gives "run tests"; a message without the notice is left out.
      if (text.starts_with(kToolOutput)) break;
      message.emplace_back(text);
    }
    if (row < box && lines[row].find("Queued") != std::string::npos) queued.push_back(join(message, "\n"));
  }
  return join(queued, "\n");
}

int claude_prompt_matches_snapshot(std::string_view screen, std::uint64_t expected_row, std::string_view snapshot,
                                   const Cursor& cursor, bool armed) {
  // The result 2 means no match, 0 a cursor at the start of the input and 1 a cursor right after
  // the text. The screen must equal the snapshot byte for byte.
  if (!armed || screen != snapshot || !cursor.visible || cursor.y != expected_row) return 2;
  // Column 2 is the first one after the mark and its blank.
  if (cursor.x == 2) return 0;
  auto lines = split_lines(screen);
  if (expected_row >= lines.size()) return 2;
  std::string_view line = lines[expected_row];
  // The final test compares a number of characters with a column, which holds only if each
  // character is one cell wide. So just ASCII, the no-break space, "…" and "❯" are let through.
  for (std::size_t at = 0; at < line.size();) {
    utf8::CodePoint point = utf8::next(line, at);
    at += point.length;
    bool allowed = point.valid && (point.value < 0x80 || point.value == 0xA0 || point.value == 0x2026 ||
                                   point.value == 0x276F);
    if (!allowed) return 2;
  }
  return utf8::char_count(rtrim(line)) == cursor.x ? 1 : 2;
}

// Escape or a single digit acts as a key press, and so does a text with a line break in it: "1"
// and "12\r" count, "12" does not.
bool is_keystroke_text(std::string_view text) {
  if (text.size() == 1 && (text[0] == '\x1b' || ascii::is_digit(text[0]))) return true;
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::optional<std::vector<std::string>> claude_box_lines(std::string_view screen) {
  auto lines = split_lines(screen);
  // Without a rule the whole screen counts as the box.
  std::size_t start = 0;
  for (std::size_t at = lines.size(); at-- > 0;) {
    if (is_rule(rtrim(lines[at]))) {
      start = at + 1;
      break;
    }
  }
  std::vector<std::string> box(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end());
  // Collects the last three words backwards and across rows, so "esc to" on one row and "cancel"
  // on the next still match, and empty rows at the bottom do no harm. last[0] is the final word.
  std::vector<std::string_view> last;
  for (auto line = box.rbegin(); line != box.rend() && last.size() < 3; ++line) {
    auto words = split_words(*line);
    for (auto word = words.rbegin(); word != words.rend() && last.size() < 3; ++word) last.push_back(*word);
  }
  if (last.size() < 3 || last[2] != "esc" || last[1] != "to" || last[0] != "cancel") return std::nullopt;
  return box;
}

bool claude_list_has_more(std::string_view screen) {
  // Only rows of the box are searched, so an arrow in the conversation above does not count.
  auto box = claude_box_lines(screen);
  if (!box) return false;
  return std::any_of(box->begin(), box->end(), [](const std::string& line) { return !list_more_arrow(line).empty(); });
}

// Being a rule is not enough: a row "↑ … more lines" anywhere on the screen means that some of the
// text is out of view, and the answer is then false.
bool is_rule_line(std::string_view screen, std::string_view line) {
  if (!is_rule(line)) return false;
  for (std::string_view row : split_lines(screen)) {
    std::string_view trimmed = trim(row);
    if (trimmed.starts_with("\u2191") && trimmed.ends_with(" more lines")) return false;
  }
  return true;
}

// Reads a question whose choices have no numbers, recognised by an indented "❯ " row below the
// last rule. The choices are the rows around it, the text above them is what is asked.
std::optional<Question> claude_screen_prompt(std::string_view screen) {
  if (read_claude_prompt(screen)) return std::nullopt;
  std::vector<std::string> lines = rtrimmed_lines(screen);
  // The longest row stands for the width at which the text was wrapped, which the test for
  // continued choices needs.
  std::size_t width = 0;
  for (const std::string& line : lines) width = std::max(width, utf8::char_count(line));
  std::size_t k = 0;
  for (std::size_t at = lines.size(); at-- > 0;) {
    if (is_claude_rule_line(lines, at)) {
      k = at + 1;
      break;
    }
  }
  std::size_t marked = k;
  for (; marked < lines.size(); ++marked) {
    std::string_view rest = ltrim(lines[marked]);
    // The leading blank tells a selected choice from an input row, whose mark stands in the first
    // column.
    if (lines[marked].starts_with(' ') && rest.size() >= 4 && rest.starts_with("\u276F ")) break;
  }
  if (marked >= lines.size()) return std::nullopt;
  std::size_t m = leading_spaces(lines[marked]);
  auto in_list = [&](std::size_t at) {
    // The mark and its blank take two columns, so the texts of the other choices begin two columns
    // further right than the mark.
    return !lines[at].empty() && leading_spaces(lines[at]) == m + 2;
  };
  std::size_t top = marked;
  while (top > k && in_list(top - 1)) --top;
  std::size_t bottom = marked + 1;
  while (bottom < lines.size() && in_list(bottom)) ++bottom;

  Question question;
  for (std::size_t at = top; at < bottom; ++at) {
    std::string_view text = ltrim(lines[at]);
    while (text.starts_with("\u276F ")) text.remove_prefix(4);
    text = trim(text);
    bool continues = false;
    if (at != top && at != marked && !question.choices.empty()) {
      std::string_view word = text.substr(0, text.find(' '));
      // A row continues the choice above if its first word would not have fitted there. At width
      // 40, a row of 36 characters and the word "folder" need 36 + 1 + 6 + 1 = 44, so it
      // continues; after a row of 20 it is a new choice.
      continues = utf8::char_count(lines[at - 1]) + 1 + utf8::char_count(word) + 1 > width;
    }
    if (continues) {
      question.choices.back().label += " " + std::string(text);
    } else {
      // The screen shows no numbers, so the choices are numbered from 1 in their order.
      question.choices.push_back(Choice{.n = static_cast<std::uint32_t>(question.choices.size() + 1),
                                        .label = std::string(text),
                                        .marked = false});
    }
    if (at == marked) question.choices.back().marked = true;
  }
  // A single row is no choice, so it is not reported as a question.
  if (question.choices.size() < 2) return std::nullopt;
  std::vector<std::string> about;
  for (std::size_t at = k; at < top; ++at) about.emplace_back(trim(lines[at]));
  question.about = std::string(strip_line_feeds(join(about, "\n")));
  std::string_view asks = question.about.empty() ? std::string_view("A choice is asked for") : first_line(question.about);
  question.asks = shorten_text(asks, 120);
  return question;
}

// Puts the options' own text back in place of what the screen made of it. `expected` is the JSON
// that claude_question_status stores as detail; anything that is not an array changes nothing.
void read_claude_checkboxes(std::vector<Choice>& choices, std::string_view expected) {
  boost::system::error_code failed;
  json::value value = json::parse(expected, failed);
  if (failed || !value.is_array()) return;
  const json::array& list = value.get_array();
  std::vector<std::string> options = question_option_texts(std::vector<json::value>(list.begin(), list.end()));
  std::vector<std::string> keys;
  keys.reserve(options.size());
  // The screen wraps label and description as it likes, so both sides are compared without any
  // white space.
  for (const std::string& option : options) keys.push_back(strip_whitespace(option));
  for (Choice& choice : choices) {
    std::string_view label = choice.label;
    std::string_view prefix;
    if (label.starts_with("[ ] ")) {
      prefix = "[ ] ";
    } else if (label.size() >= 6 && label.starts_with("[\u2714] ")) {
      prefix = "[\u2714] ";
    }
    std::string key = strip_whitespace(label.substr(prefix.size()));
    auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) continue;
    std::string_view option = options[static_cast<std::size_t>(found - keys.begin())];
    // Keeps the checkbox and restores the line feed: "[ ] Red Warm colour" becomes "[ ] Red\nWarm
    // colour" for an option "Red" described as "Warm colour". Other readers can then take the
    // first line as the label.
    choice.label = std::string(prefix) + strip_controls_keep_newline(rtrim(option));
  }
}

bool is_free_text_choice(std::string_view label) {
  // The checkbox is removed first: four bytes when empty, six when ticked, because the tick takes
  // three.
  if (label.size() >= 4 && label.starts_with("[ ] ")) {
    label.remove_prefix(4);
  } else if (label.size() >= 6 && label.starts_with("[\u2714] ")) {
    label.remove_prefix(6);
  }
  std::string_view bare = label;
  while (bare.ends_with('.')) bare.remove_suffix(1);
  if (bare == "Type something else" || bare == "Type something") return true;
  // Compares the first line alone, as the label can carry further text below it.
  return first_line(label) == kPlanEdit;
}

bool classify_yes_no(const Question& question) {
  const auto& choices = question.choices;
  // The first choice must be exactly "Yes". One such as "Yes, and do not ask again" grants more
  // than a plain yes and does not qualify.
  if (choices.empty() || choices.front().n != 1 || first_line(choices.front().label) != "Yes") return false;
  return std::any_of(choices.begin(), choices.end(),
                     [](const Choice& choice) { return starts_with_no(first_line(choice.label)); });
}

// The comma keeps out words that merely begin alike, such as "None" or "Not now".
bool starts_with_no(std::string_view text) { return text == "No" || text.starts_with("No,"); }

bool claude_model_menu_open(std::string_view screen) {
  // Answers true just for a menu whose list goes on outside the screen; one that fits completely
  // gives false here.
  if (!claude_list_has_more(screen)) return false;
  auto box = claude_box_lines(screen);
  if (!box) return false;
  for (auto line = box->rbegin(); line != box->rend(); ++line) {
    // Searching upwards, the menu's top edge, three strokes of three bytes, ends the search before
    // the title of something older can be found.
    if (line->size() >= 9 && line->starts_with(kMenuEdge)) return false;
    if (trim(*line) == "Select model") return !read_claude_prompt(screen);
  }
  return false;
}

std::optional<ModelMenu> read_claude_model_menu(std::string_view screen, const std::optional<Question>& question) {
  bool asked = false;
  if (question) {
    // The title can be the question itself or one of the lines above the choices, depending on how
    // the list was read.
    asked = is_select_model_title(question->asks);
    for (std::string_view line : split_lines(question->about)) asked = asked || is_select_model_title(line);
  }
  std::vector<std::string> lines = rtrimmed_lines(screen);
  std::size_t start = lines.size();
  // Goes up to the nearest rule or menu edge, so the region holds the lowest box alone.
  while (start > 0) {
    const std::string& line = lines[start - 1];
    if (is_claude_rule_line(lines, start - 1) || (line.size() >= 9 && line.starts_with(kMenuEdge))) break;
    --start;
  }
  std::vector<std::string_view> region(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end());
  std::string words;
  for (std::string_view line : region) {
    for (std::string_view word : split_words(line)) {
      if (!words.empty()) words += ' ';
      words += word;
    }
  }
  bool footer = words.size() >= kMenuFooter.size() && words.ends_with(kMenuFooter);
  ModelMenu menu;
  // A question with the title is a menu even without the footer, but session_only then stays off.
  // Without such a question, the footer or the title must be in the region.
  if (asked) {
    menu.session_only = footer && !read_claude_prompt(screen);
  } else if (!footer && std::none_of(region.begin(), region.end(), is_select_model_title)) {
    return std::nullopt;
  }
  constexpr std::string_view kEffort = " effort";
  for (auto row = region.rbegin(); row != region.rend(); ++row) {
    std::string_view line = trim(*row);
    std::size_t at = line.find(kEffort);
    // The length test makes sure that the hint lies completely behind " effort" and does not
    // overlap it. The word in front is the level: "High effort ←/→ to adjust" gives "High".
    if (at == std::string_view::npos || line.size() - at - kEffort.size() < kEffortHint.size() ||
        !line.ends_with(kEffortHint)) {
      continue;
    }
    if (auto effort = shown_label(last_word(line.substr(0, at)))) {
      menu.menu_effort = std::move(effort);
      // Changing the effort is offered only where the choice can be limited to the session.
      menu.can_adjust_effort = menu.session_only;
      break;
    }
  }
  return menu;
}

void read_claude_header(std::string_view screen, AgentSnapshot& snapshot, bool use_banner) {
  // Without the input box the bottom rows belong to a question or another view and say nothing
  // about the settings.
  if (!read_claude_prompt(screen)) return;
  std::string_view text = rtrim(screen);
  std::string_view bottom = trim(text.substr(text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1));
  for (std::string_view mark : {std::string_view("\u23F5\u23F5 "), std::string_view("\u23F8 ")}) {
    if (!bottom.starts_with(mark)) continue;
    std::string_view rest = bottom.substr(mark.size());
    // "⏸ plan mode on" gives the permission "plan".
    std::size_t on = rest.find(" mode on");
    if (on != std::string_view::npos) snapshot.permission = shown_label(rest.substr(0, on));
    break;
  }
  auto lines = split_lines(screen);
  constexpr std::string_view kEffortLine = " \u00B7 /effort";
  // Looks through the last six rows from the bottom and stops at the first that ends in the hint,
  // even if its label is refused: "high · /effort" gives "high".
  for (std::size_t seen = 0; seen < 6 && seen < lines.size(); ++seen) {
    std::string_view line = trim(lines[lines.size() - 1 - seen]);
    if (line.size() < kEffortLine.size() || !line.ends_with(kEffortLine)) continue;
    if (auto effort = shown_label(last_word(line.substr(0, line.size() - kEffortLine.size())))) {
      snapshot.effort = std::move(effort);
    }
    break;
  }
  // The banner tells what was set at the start, so it does not replace a model that is already
  // known.
  if (!use_banner || snapshot.model) return;
  auto strip_logo = [](std::string_view line, std::string_view logo) {
    while (line.starts_with(logo)) line.remove_prefix(logo.size());
    return line;
  };
  constexpr std::string_view kLogoTop = "\u2590\u259B\u2588\u2588\u2588\u259B\u2588";
  constexpr std::string_view kLogoBottom = "\u259D\u259C\u2588\u2588\u2588\u2588\u2588\u2588\u2580";
  std::size_t title = lines.size();
  for (std::size_t at = 0; at < 5 && at < lines.size(); ++at) {
    if (trim(strip_logo(trim(lines[at]), kLogoTop)).starts_with("Claude Code v")) {
      title = at;
      break;
    }
  }
  // The title must be in the first four rows and have a row below it. This also covers a title
  // that was not found, as it then equals the number of rows.
  if (title >= 4 || title + 1 >= lines.size()) return;
  std::string_view line = trim(strip_logo(strip_logo(trim(lines[title + 1]), kLogoTop), kLogoBottom));
  std::size_t dot = line.find(" \u00B7 ");
  std::string_view first = line.substr(0, dot);
  constexpr std::string_view kEffortWord = " effort";
  std::optional<std::pair<std::string, std::string>> split;
  // "X with high effort · Y" is cut at the dot, then split at the last " with " into the model "X"
  // and the effort "high".
  if (first.ends_with(kEffortWord)) split = split_at_last_with(first.substr(0, first.size() - kEffortWord.size()));
  if (split) {
    snapshot.model = shown_label(split->first);
    // An effort already read from the bottom of the screen is the current one and stays.
    if (!snapshot.effort) snapshot.effort = shown_label(split->second);
  } else if (dot != std::string_view::npos) {
    snapshot.model = shown_label(first);
  }
}

// Reads an approval from the bottom up: the lower dashed line, the question under it, the upper
// dashed line and the header above that. `expected` is the full text known from the hook, or
// empty.
std::optional<ApprovalText> read_claude_approval(std::string_view screen, std::string_view expected) {
  std::vector<std::string> lines = rtrimmed_lines(screen);
  std::size_t b = lines.size();
  while (b > 0 && !is_dashed(lines[b - 1])) --b;
  if (b == 0) return std::nullopt;
  --b;
  std::vector<std::string> questions;
  for (std::size_t at = b + 1; at < lines.size(); ++at) {
    // The question ends where the first numbered choice begins.
    if (after_spaces_and_marks(lines[at]).starts_with("1. ")) break;
    std::string_view row = trim(lines[at]);
    if (!row.empty()) questions.emplace_back(row);
  }
  if (questions.empty()) return std::nullopt;

  std::size_t t = b;
  while (t > 0 && !is_dashed(lines[t - 1])) --t;
  // A missing upper line means that the beginning has scrolled away, and the content is then read
  // from the top of the screen.
  bool framed = t > 0;
  bool header_rule = false;
  std::vector<std::string> header;
  std::size_t content_from = 0;
  if (framed) {
    --t;
    std::size_t r = t;
    while (r > 0 && !is_claude_rule_line(lines, r - 1)) --r;
    if (r > 0) {
      header_rule = true;
      for (std::size_t at = r; at < t; ++at) {
        std::string_view row = trim(lines[at]);
        if (!row.empty()) header.emplace_back(row);
      }
    }
    content_from = t + 1;
  }
  std::vector<std::string_view> content;
  bool cut = false;
  for (std::size_t at = content_from; at < b; ++at) {
    std::string_view row = lines[at];
    std::string_view bare = ltrim(row);
    // Removes a "│" of three bytes and one blank, which belong to the drawing and not to the text.
    if (bare.starts_with("\u2502")) {
      row = bare.substr(3);
      if (row.starts_with(' ')) row.remove_prefix(1);
    }
    // A row beginning with an ellipsis stands for text left out, so the content cannot count as
    // whole.
    if (ltrim(row).starts_with(kEllipsis)) cut = true;
    content.push_back(row);
  }

  std::string joined;
  for (std::string_view row : content) joined += row;
  std::string shown = strip_whitespace(joined);
  std::string wanted = strip_whitespace(expected);
  // Without white space, wrapped rows compare equal to the original. A framed text must match
  // completely; with the top scrolled away, the visible part must be the end of the expected text.
  bool matched = !shown.empty() && (framed ? shown == wanted : std::string_view(wanted).ends_with(shown));
  std::string text;
  if (matched) {
    // A match allows the known text to be shown with its own line breaks, including what has
    // scrolled away.
    text = std::string(rtrim(expected));
  } else {
    std::size_t indent = std::string::npos;
    for (std::string_view row : content) {
      if (!row.empty()) indent = std::min(indent, leading_spaces(row));
    }
    if (indent == std::string::npos) indent = 0;
    std::vector<std::string> rows;
    for (std::string_view row : content) {
      // Cuts only where a character begins: a byte of the form 10xxxxxx lies inside a UTF-8
      // character. Rows no longer than the indent become empty.
      bool boundary = row.size() > indent && (static_cast<unsigned char>(row[indent]) & 0xC0) != 0x80;
      rows.emplace_back(boundary ? row.substr(indent) : std::string_view());
    }
    text = join(rows, "\n");
    if (!framed) {
      // Tells the reader that the beginning is missing, using the screen's own "↑" row if there is
      // one.
      std::string scrolled = "\u2191 \u2026";
      for (std::size_t at = b; at < lines.size(); ++at) {
        if (trim(lines[at]).starts_with("\u2191")) {
          scrolled = std::string(trim(lines[at]));
          break;
        }
      }
      text = scrolled + "\n" + text;
    }
  }
  std::size_t n = utf8::char_count(text);
  // Text over the limit is never whole, matched text within it always is. Unmatched text is whole
  // only if no text was expected, a rule stands above the header and no row was left out.
  bool whole = matched || n > kApprovalTextLimit ? n <= kApprovalTextLimit
                                                 : trim(expected).empty() && header_rule && !cut;
  if (n > kApprovalTextLimit) {
    // Tells how many characters are missing: five over the limit ends in "… (+5)".
    text = take_chars(text, kApprovalTextLimit) + "\n\u2026 (+" + std::to_string(n - kApprovalTextLimit) + ")";
  }
  text = std::string(strip_line_feeds(strip_control_chars(text)));
  std::vector<std::string> parts;
  // The question comes first, so that it stays visible above a long text; empty parts leave no
  // gap.
  for (std::string part : {join(questions, "\n"), join(header, "\n"), text}) {
    if (!part.empty()) parts.push_back(std::move(part));
  }
  return ApprovalText{.about = join(parts, "\n\n"), .whole = whole};
}

std::optional<std::string> read_claude_plan_prompt(std::string_view screen, const std::vector<Choice>& choices) {
  // The choice for changing the plan is the sign of a plan prompt; without it the screen is not
  // searched.
  if (std::none_of(choices.begin(), choices.end(),
                   [](const Choice& choice) { return first_line(choice.label) == kPlanEdit; })) {
    return std::nullopt;
  }
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(screen)) lines.emplace_back(trim(line));
  std::size_t first = lines.size();
  // Takes the lowest "1. " row, because the plan itself can contain numbered steps.
  for (std::size_t at = lines.size(); at-- > 0;) {
    std::string_view rest = after_spaces_and_marks(lines[at]);
    if (rest.size() >= 3 && rest.starts_with("1. ")) {
      first = at;
      break;
    }
  }
  if (first == lines.size() || first == 0) return std::nullopt;
  // The nearest row with text above the choices is the question.
  std::size_t q = first;
  while (q > 0 && lines[q - 1].empty()) --q;
  if (q == 0) return std::nullopt;
  --q;
  const std::string& asked = lines[q];
  std::size_t plan = q + 1;
  // Searches upwards from the question for a heading ending in "plan:". `plan` left at q + 1 means
  // there is none.
  for (std::size_t at = q + 1; at-- > 0;) {
    if (lines[at].size() >= 5 && lines[at].ends_with("plan:")) {
      plan = at;
      break;
    }
  }
  if (plan == q + 1 || plan == q) return asked;
  // The first row under the heading that is neither empty nor dashed names the plan and goes above
  // the question with an empty line between them.
  for (std::size_t at = plan + 1; at <= q; ++at) {
    if (!lines[at].empty() && !lines[at].starts_with(kDash)) return lines[at] + "\n\n" + asked;
  }
  return asked;
}

}  // namespace corvanel::daemon
