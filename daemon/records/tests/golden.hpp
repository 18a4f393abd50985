#pragma once
// Golden files of the writers, kept beside the tests.

#include <fstream>
#include <iterator>
#include <string>

namespace corvanel::records::testing {

inline std::string golden(const std::string& name) {
  std::ifstream in(std::string(RECORDS_GOLDEN_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace corvanel::records::testing
