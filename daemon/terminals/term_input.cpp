#include "daemon/terminals/term_input.hpp"

#include <algorithm>
#include <atomic>

#include "core/ascii.hpp"
#include "core/decimal.hpp"
#include "core/utf8.hpp"

namespace corvanel::daemon {

namespace {

constexpr std::uint8_t kEsc = 0x1b;

bool is_report_final(std::uint8_t byte) { return byte == 'R' || byte == 'c' || byte == 'n' || byte == 'y'; }

}  // namespace

bool counts_as_typing(ByteView input) {
  if (input.empty()) return false;
  if (input.size() < 3 || input[0] != kEsc) return true;
  if (input[1] == 'P' || input[1] == ']') return false;
  if (input[1] != '[') return true;
  if (input[2] == '<') {
    if (input.size() == 3) return true;
    std::string_view rest = as_text(input.subspan(3));
    auto digits_end = std::find_if_not(rest.begin(), rest.end(), ascii::is_digit);
    std::string_view digits(rest.begin(), digits_end);
    return (parse_decimal<std::uint32_t>(digits).value_or(0) & 0x20) == 0;
  }
  if (input.size() == 3 && (input[2] == 'I' || input[2] == 'O')) return false;
  if (!is_report_final(input.back())) return true;
  bool parameters_only = std::all_of(input.begin() + 2, input.end() - 1,
                                     [](std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3f; });
  return !parameters_only;
}

bool PasteBuffer::append(ByteView part) {
  if (part.size() > kMaxPaste - std::min(bytes_.size(), kMaxPaste)) return false;
  bytes_.insert(bytes_.end(), part.begin(), part.end());
  return true;
}

std::string PasteBuffer::take_text() {
  std::string text = utf8::decode_lossy(ByteView(bytes_));
  bytes_.clear();
  std::erase(text, '\0');
  return text;
}

std::uint64_t next_paste_buffer() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace corvanel::daemon
