#pragma once
// UTF-8 helpers for text that arrives from outside: validation, lossy
// decoding (each ill-formed subsequence becomes one U+FFFD) and trimming of
// Unicode white space.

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

// Removes leading and trailing white space; ill-formed bytes stop the trim.
std::string_view trim(std::string_view text);

}  // namespace corvanel::utf8
