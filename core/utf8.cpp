/*
 * Decodes UTF-8 one code point at a time and builds validation, counting, trimming and filtering
 * on that step. next() judges the bytes at a position and returns a value, a length and a validity
 * flag; the loops advance by that length, which is at least 1 even for ill-formed bytes, so they
 * end. prefix_within looks at raw bytes instead. Nothing is kept between calls. Functions that
 * return a string_view return part of the caller's text, whose storage must outlive the result.
 */
#include "core/utf8.hpp"

#include <utility>

namespace corvanel::utf8 {
namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

// The lead byte fixes the length, the first payload bits and the range of the second byte; each
// continuation byte then adds six bits. C3 A9 starts with 3, and 3 << 6 | 0x29 gives U+00E9.
CodePoint next(std::string_view text, std::size_t pos) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the range
  // tests.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t value;
  // C0 and C1 are left out because they could encode just values below 0x80, which take one byte.
  // They fall to the last branch with stray continuation bytes and F5 to FF.
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
    value = lead & 0x1F;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;    // overlong
    if (lead == 0xED) second_high = 0x9F;   // surrogates
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;    // overlong
    if (lead == 0xF4) second_high = 0x8F;   // above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    // The bounds test must come before byte(i) is read. The length i covers the bytes accepted so
    // far and leaves out the offending one, which may start a character: E2 82 78 gives length 2,
    // and 78 is decoded next as "x".
    if (pos + i >= text.size() || !in(byte(i), low, high)) return {kReplacement, i, false};
    value = value << 6 | (byte(i) & 0x3F);
  }
  return {value, length, true};
}

bool is_valid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    CodePoint cp = next(text, pos);
    if (!cp.valid) return false;
    pos += cp.length;
  }
  return true;
}

// Copies valid stretches whole and breaks them just at ill-formed bytes. For a, FF, b it appends
// "a" and U+FFFD, moves run to 2, and the final append adds "b".
std::string decode_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // start of the current run of valid bytes
  std::size_t pos = 0;
  while (pos < text.size()) {
    CodePoint cp = next(text, pos);
    if (!cp.valid) {
      out.append(text.substr(run, pos - run));
      append(out, kReplacement);
      run = pos + cp.length;
    }
    pos += cp.length;
  }
  out.append(text.substr(run));
  return out;
}

// The thresholds are the largest values that 7, 11 and 16 payload bits can hold, plus one. U+20AC
// needs three bytes: E0 | 2, 80 | 02 and 80 | 2C, or E2 82 AC. The value's range is not checked,
// so callers must pass a code point that UTF-8 can encode.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = utf8::next(text, pos);
    if (!(cp.valid && utf8::is_white_space(cp.value))) break;
    pos += cp.length;
  }
  return text.substr(pos);
}

// Ill-formed bytes are treated as part of a word and copied unchanged.
std::string single_spaced(std::string_view text) {
  std::string out;
  bool gap = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = utf8::next(text, pos);
    if (cp.valid && utf8::is_white_space(cp.value)) {
      // A gap is just noted here and written before the next word, so trailing white space leaves
      // nothing; with out still empty, leading white space is not noted at all.
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(text.substr(pos, cp.length));
    }
    pos += cp.length;
  }
  return out;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    CodePoint cp = next(text, begin);
    if (!cp.valid || !is_white_space(cp.value)) break;
    begin += cp.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back over continuation bytes to the last lead byte.
    std::size_t start = end - 1;
    // A sequence has at most four bytes, so three steps back are enough, and the walk never goes
    // below begin.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    CodePoint cp = next(text, start);
    // The decoded character must end exactly at end. In "a", space, A0 the walk back reaches the
    // space, whose length 1 does not cover the stray A0, so the trim stops there.
    if (!cp.valid || start + cp.length != end || !is_white_space(cp.value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += next(text, pos).length) ++count;
  return count;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    CodePoint cp = next(text, pos);
    // An ill-formed step has the value U+FFFD and so counts as one unit, as it would after lossy
    // decoding.
    units += cp.value > 0xFFFF ? 2 : 1;
    pos += cp.length;
  }
  return units;
}

std::string_view prefix_within(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. If it is a continuation byte the cut falls inside a
  // character, and end moves back to that character's lead byte.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string shorten_text(std::string_view text, std::size_t limit) {
  text = trim(text);
  if (char_count(text) <= limit) return std::string(text);
  std::size_t end = 0;
  // Writing kept + 1 < limit avoids limit - 1, which would wrap around at 0. The text has more
  // than limit characters here, so next() stays within it.
  for (std::size_t kept = 0; kept + 1 < limit; ++kept) end += next(text, end).length;
  std::string out(text.substr(0, end));
  out += "\u2026";
  return out;
}

std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    utf8::CodePoint cp = utf8::next(text, pos);
    // Ill-formed bytes decode to U+FFFD, which is no control character, so they are copied as they
    // are; shown() replaces them instead.
    if (!is_control(cp.value)) {
      out.append(text.substr(pos, cp.length));
    }
    pos += cp.length;
  }
  return out;
}

bool is_format(char32_t c) {
  // The Cf category of Unicode 15, as ranges; the browser build has no ICU.
  static constexpr std::pair<char32_t, char32_t> kFormat[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  // The early return needs the ranges sorted and disjoint: U+202F is past 202E and below 2060, so
  // the search ends there with false. A new range must go in its place by order.
  for (const auto& [low, high] : kFormat) {
    if (c < low) return false;
    if (c <= high) return true;
  }
  return false;
}

std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    utf8::CodePoint cp = utf8::next(text, pos);
    const bool control = is_control(cp.value);
    // Validity has to be tested before the copy, or the raw ill-formed bytes would reach the
    // output.
    if (!cp.valid) {
      append(out, kReplacement);
    } else if (!control && !is_format(cp.value)) {
      out.append(text.substr(pos, cp.length));
    }
    pos += cp.length;
  }
  return out;
}

std::string log_value(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  std::size_t shown = 0;
  for (std::size_t pos = 0; pos < text.size(); ++shown) {
    // Tested just while text remains, so a value of exactly 200 characters gets no ellipsis. The
    // count is of input characters, whatever the length of their escapes.
    if (shown == kLogValueLimit) {
      out += "…";
      break;
    }
    utf8::CodePoint cp = utf8::next(text, pos);
    // Values here are below 0x80, so two hex digits are enough: a newline becomes \x0a.
    if (cp.value < 0x20 || cp.value == 0x7F) {
      out += "\\x";
      out += kDigits[cp.value >> 4];
      out += kDigits[cp.value & 0xF];
    } else if (cp.value >= 0x80 && cp.value <= 0x9F) {
      out += "\\u{";
      out += kDigits[cp.value >> 4];
      out += kDigits[cp.value & 0xF];
      out += '}';
    } else if (cp.value == '\\') {
      out += "\\\\";
    } else if (!cp.valid) {
      // Coming this late is fine: an ill-formed step has the value U+FFFD, which matches none of
      // the branches above.
      append(out, kReplacement);
    } else {
      out.append(text.substr(pos, cp.length));
    }
    pos += cp.length;
  }
  return out;
}

}  // namespace corvanel::utf8
