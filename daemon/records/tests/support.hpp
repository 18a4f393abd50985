#pragma once
// What the record tests share: golden files kept beside them, and the
// error text of a reading that must fail.

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "daemon/records/json.hpp"

namespace corvanel::records::testing {

inline std::string golden(const std::string& name) {
  std::ifstream in(std::string(RECORDS_GOLDEN_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The reader's error for `text`, or "(read)" when it reads.
template <class T>
std::string error_of(std::string_view text) {
  auto got = read<T>(text);
  return got.ok() ? "(read)" : got.error().message;
}

// The column, on the first line, of the first byte of `part` after `from` in `text`.
inline std::string column_of(std::string_view text, std::string_view part, std::size_t from = 0) {
  return std::to_string(text.find(part, from) + 1);
}

}  // namespace corvanel::records::testing
