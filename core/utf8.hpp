#pragma once
// UTF-8 helpers for text that arrives from outside: validation, lossy
// decoding (each ill-formed subsequence becomes one U+FFFD), trimming of
// Unicode white space, and lengths and cuts counted in characters.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace corvanel::utf8 {

constexpr char32_t kReplacement = 0xFFFD;

// One step of decoding. An ill-formed step spans the maximal prefix of a
// valid sequence (at least one byte) and has value kReplacement.
struct CodePoint {
  char32_t value;
  std::size_t length;
  bool valid;
};

// Decodes the code point starting at text[pos]; pos must be below text.size().
CodePoint next(std::string_view text, std::size_t pos);

bool is_valid(std::string_view text);
inline bool is_valid(ByteView bytes) { return is_valid(as_text(bytes)); }

std::string decode_lossy(std::string_view text);
inline std::string decode_lossy(ByteView bytes) { return decode_lossy(as_text(bytes)); }

void append(std::string& out, char32_t code_point);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

// C0 and C1 control characters and DEL: 0 to 31 and 127 to 159.
constexpr bool is_control(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

// Removes leading and trailing white space; ill-formed bytes stop the trim.
std::string_view trim(std::string_view text);

// Removes leading white space only.
std::string_view trim_start(std::string_view text);

// Each run of white space one space, none at either end.
std::string single_spaced(std::string_view text);

// Code points; an ill-formed subsequence counts as one.
std::size_t char_count(std::string_view text);

// UTF-16 code units: a code point above U+FFFF counts two.
std::size_t utf16_length(std::string_view text);

// The longest start of `text` of at most `limit` bytes that ends where a
// character starts.
std::string_view prefix_within(std::string_view text, std::size_t limit);

// Trimmed; longer than `limit` characters, its first `limit` - 1 and "…".
std::string shorten_text(std::string_view text, std::size_t limit);

// Drops C0 and C1 control characters (and DEL) from a valid UTF-8 text, so
// that a name from outside cannot move a cursor or split a log line.
std::string without_controls(std::string_view text);

// Text from outside as it is shown to a person who decides on it (a team's
// name at enrollment, a computer's name, a device's state): ill-formed
// bytes as U+FFFD, and neither control characters nor format characters
// (Unicode Cf: bidirectional overrides and isolates, zero-width marks),
// which could make the text read as something it is not.
std::string shown(std::string_view text);
// Whether the code point is of the Unicode category Cf.
bool is_format(char32_t code_point);

// A value from outside as a log line shows it: at most 200 characters
// (then "…"), ill-formed bytes as U+FFFD, and control characters written
// as \xNN or \u{NN}, so that a stranger cannot fill the log or forge a line.
inline constexpr std::size_t kLogValueLimit = 200;
std::string log_value(std::string_view text);

}  // namespace corvanel::utf8
