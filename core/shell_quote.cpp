/*
 * Copies the text between single quotes, so a'b becomes 'a'\''b' and empty text becomes ''.
 */
#include "core/shell_quote.hpp"

namespace corvanel {

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  quoted.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace corvanel
