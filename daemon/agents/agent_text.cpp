/*
 * Text helpers for screens and transcripts: they filter characters, split text into lines and
 * words, recognise numbers and list arrows, and cut long text. Most walk UTF-8 with utf8::next and
 * advance by the length it reports, so ill-formed bytes are stepped over rather than stopping the
 * walk. Limits are counted in bytes except in take_chars, which counts characters. The splitters,
 * trim_end and list_more_arrow return views into the caller's text, which must outlive them.
 */
#include "daemon/agents/agent_text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <boost/json/value.hpp>
#include <unicode/uchar.h>

#include "core/ascii.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

constexpr std::size_t kMaxLabelBytes = 150;

// Copies the characters for which keep() holds; ill-formed bytes stay as
// they are, since they are no character of any class.
template <class Keep>
std::string filtered(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto point = utf8::next(text, pos);
    // Validity is tested first, so keep() is asked only about real characters.
    if (!point.valid || keep(point.value)) out.append(text.substr(pos, point.length));
    pos += point.length;
  }
  return out;
}

// Only the text is lowered, so the word must be given in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) { return ascii::to_lower(a) == b; });
}

std::size_t skip_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && ascii::is_digit(text[at])) ++at;
  return at;
}

// The whole word is one decimal floating-point number.
bool is_number_word(std::string_view word) {
  // One sign is allowed, then digits with an optional point and exponent. "-1.5e3", "1." and ".5"
  // pass; "." has no digits and "1e" has an exponent without any, so both fail.
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity") || equals_ignoring_case(word, "nan")) {
    return true;
  }
  std::size_t at = skip_digits(word, 0);
  bool digits = at > 0;
  if (at < word.size() && word[at] == '.') {
    std::size_t after = skip_digits(word, at + 1);
    digits = digits || after > at + 1;
    at = after;
  }
  if (!digits) return false;
  if (at < word.size() && (word[at] == 'e' || word[at] == 'E')) {
    ++at;
    if (at < word.size() && (word[at] == '+' || word[at] == '-')) ++at;
    std::size_t after = skip_digits(word, at);
    if (after == at) return false;
    at = after;
  }
  return at == word.size();
}

std::string joined_strings(const json::array& list) {
  std::string out;
  for (const json::value& element : list) {
    // Other JSON types are skipped without leaving a separator: ["a", 1, "b"] gives "a, b".
    if (!element.is_string()) continue;
    if (!out.empty()) out += ", ";
    out += element.get_string();
  }
  return out;
}

}  // namespace

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  // An ill-formed sequence counts as one character here. Text shorter than n comes back whole.
  for (std::size_t taken = 0; taken < n && pos < text.size(); ++taken) pos += utf8::next(text, pos).length;
  return std::string(text.substr(0, pos));
}


std::optional<std::string> label_check(std::string_view text) {
  std::string_view trimmed = utf8::trim(text);
  // The limit applies after trimming and counts bytes, so accented or wide characters use it up
  // faster. A closing ellipsis marks a label already shortened, which cannot stand for the full
  // one.
  if (trimmed.empty() || trimmed.size() > kMaxLabelBytes || trimmed.ends_with("\u2026")) return std::nullopt;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    auto point = utf8::next(trimmed, pos);
    if (!point.valid || utf8::is_control(point.value)) return std::nullopt;
    pos += point.length;
  }
  return std::string(trimmed);
}

std::string strip_control_chars(std::string_view text) {
  return filtered(text, [](char32_t c) { return c == '\t' || c == '\n' || !utf8::is_control(c); });
}

std::string strip_controls_keep_newline(std::string_view text) {
  return filtered(text, [](char32_t c) { return c == '\n' || !utf8::is_control(c); });
}

std::string strip_whitespace(std::string_view text) {
  return filtered(text, [](char32_t c) { return !utf8::is_white_space(c); });
}

// Unlike the filters above, this drops ill-formed bytes. The numeric property reaches beyond the
// digits 0 to 9, so a character such as a fraction sign is kept.
std::string keep_alphanumerics(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    auto point = utf8::next(text, pos);
    auto c = static_cast<UChar32>(point.value);
    bool keep = point.valid && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                                u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
    if (keep) out.append(text.substr(pos, point.length));
    pos += point.length;
  }
  return out;
}

std::string strip_hyphens(std::string_view text) {
  std::string out;
  // Working on single bytes cannot split a character, since the hyphen's byte never occurs inside
  // a multi-byte UTF-8 sequence.
  std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char c) { return c != '-'; });
  return out;
}

std::string keep_token_chars(std::string_view text, std::size_t n) {
  std::string out;
  for (char c : text) {
    // The limit counts kept characters, not those read: "ab_cd-e" with n = 4 gives "abcd".
    if (out.size() == n) break;
    if (ascii::is_alnum(c) || c == '-') out += c;
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  // A final line feed adds no empty line, while empty lines in between are kept: "a\n\nb\n" gives
  // "a", "" and "b". Empty text gives no lines.
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return lines;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    auto point = utf8::next(text, pos);
    // Ill-formed bytes are not blank, so they stay part of the word around them.
    bool blank = point.valid && utf8::is_white_space(point.value);
    if (blank && start != std::string_view::npos) {
      words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = pos;
    }
    pos += point.length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::optional<json::value> json_member(const json::value& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const json::value* found = value.get_object().if_contains(key);
  if (!found) return std::nullopt;
  // The member is copied out, so the result does not depend on the lifetime of the value passed
  // in.
  return *found;
}

bool all_have_line_feed(const std::vector<std::string>& texts) {
  // True for an empty list as well; a caller that needs at least one text must check for that
  // itself.
  return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return t.find('\n') != std::string::npos; });
}

bool list_contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string_view list_more_arrow(std::string_view line) {
  constexpr std::string_view kMore = " more";
  std::string_view rest = utf8::trim(line);
  // Both arrows take three bytes in UTF-8. A shorter line yields a shorter piece that matches
  // neither, so the later substr(3) stays in range.
  std::string_view arrow = rest.substr(0, 3);
  if (arrow != "\u2191" && arrow != "\u2193") return {};
  rest = utf8::trim(rest.substr(3));
  if (!rest.ends_with(kMore)) return {};
  std::string_view count = rest.substr(0, rest.size() - kMore.size());
  if (count.starts_with('+')) count.remove_prefix(1);
  // Ten digits are enough for a 32-bit count and cannot overflow the 64-bit sum. "↓ +12 more"
  // passes with 12, while 4294967296 has ten digits but is refused below for exceeding 32 bits.
  if (count.empty() || count.size() > 10 || !std::all_of(count.begin(), count.end(), ascii::is_digit)) return {};
  std::uint64_t value = 0;
  for (char c : count) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value <= std::numeric_limits<std::uint32_t>::max() ? arrow : std::string_view();
}

bool first_word_is_number(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto point = utf8::next(text, pos);
    if (!utf8::is_white_space(point.value)) break;
    pos += point.length;
  }
  std::size_t end = pos;
  while (end < text.size()) {
    auto point = utf8::next(text, end);
    if (point.valid && utf8::is_white_space(point.value)) break;
    end += point.length;
  }
  if (end == pos) return false;
  // The word ends at white space only, so punctuation counts: "3. Yes" is tested as "3." and
  // passes, "3) Yes" as "3)" and fails.
  return is_number_word(text.substr(pos, end - pos));
}

std::string opencode_patterns_text(const json::value& value) {
  if (!value.is_object()) return {};
  for (std::string_view key : {"patterns", "resources"}) {
    const json::value* list = value.get_object().if_contains(key);
    // The first key that holds an array decides, even when that array is empty; "resources" is
    // consulted only if "patterns" is absent or no array.
    if (list && list->is_array()) return joined_strings(list->get_array());
  }
  return {};
}

std::string clean_and_cut(std::string_view text, std::size_t limit) {
  std::string out;
  // The spare bytes cover a last character that oversteps the limit and the three-byte ellipsis,
  // so the string need not grow again.
  out.reserve(std::min(text.size(), limit + 8));
  std::size_t pos = 0;
  while (pos < text.size() && out.size() <= limit) {
    // Printable ASCII goes over in runs; transcripts are mostly that.
    std::size_t run = pos;
    // Collecting one byte past the limit is enough to show that the text is too long, so the rest
    // of a large input is never read.
    const std::size_t room = limit + 1 - out.size();
    while (run < text.size() && run - pos < room) {
      const auto b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b >= 0x7F) break;
      ++run;
    }
    if (run > pos) {
      out.append(text, pos, run - pos);
      pos = run;
      continue;
    }
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b == 0x1B) {
      ++pos;
      if (pos >= text.size()) break;
      // A sequence opened by ESC [ runs to its first character from 0x40 to 0x7E: "\x1b[31mred"
      // leaves "red". After any other ESC just one character is dropped. An unfinished sequence
      // consumes the text to its end.
      if (text[pos] == '[') {
        ++pos;
        while (pos < text.size()) {
          auto in = utf8::next(text, pos);
          pos += in.length;
          if (in.value >= 0x40 && in.value <= 0x7E) break;
        }
      } else {
        pos += utf8::next(text, pos).length;
      }
      continue;
    }
    if (b < 0x80) {
      // Of the ASCII controls only tab and line feed survive, so "\r\n" becomes "\n".
      if (b == '\t' || b == '\n') out += static_cast<char>(b);
      ++pos;
      continue;
    }
    auto cp = utf8::next(text, pos);
    if (!utf8::is_control(cp.value)) out.append(text, pos, cp.length);
    pos += cp.length;
  }
  // Trimming comes before the length test, so trailing blanks alone earn no ellipsis: "abc " with
  // limit 3 gives "abc". "abcdef" with limit 4 is collected as "abcde", then cut to "abcd" and the
  // ellipsis, which comes on top of the limit.
  out.resize(trim_end(out).size());
  if (out.size() > limit) {
    out.resize(utf8::prefix_within(out, limit).size());
    out += "…";
  }
  return out;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    if (last < 0x80) {
      if (last == ' ' || (last >= '\t' && last <= '\r')) {
        text.remove_suffix(1);
        continue;
      }
      break;
    }
    // The start of the last character: at most three continuation bytes back.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto cp = utf8::next(text, start);
    // The decoded character must be well formed and end exactly at the end of the text. Otherwise
    // the tail is broken UTF-8 and is left in place, which also ends the loop.
    if (!cp.valid || start + cp.length != text.size() || !utf8::is_white_space(cp.value)) break;
    text.remove_suffix(cp.length);
  }
  return text;
}

bool is_blank(std::string_view text) { return trim_end(text).empty(); }

bool has_long_line_starting(std::string_view text, std::string_view start) {
  for (auto line : split_lines(text)) {
    std::string_view trimmed = utf8::trim(line);
    // The length is that of the trimmed line in bytes, so six are needed, and indentation neither
    // helps a line qualify nor hides its start.
    if (trimmed.size() > 5 && trimmed.starts_with(start)) return true;
  }
  return false;
}

}  // namespace corvanel::daemon
