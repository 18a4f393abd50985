#include "daemon/serving/typed_input.hpp"

#include <cstdint>
#include <mutex>
#include <string>

#include "daemon/host/host_context.hpp"

namespace corvanel::daemon {

namespace {

constexpr std::uint8_t kEsc = 0x1B;

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// ESC [ < digits...: a mouse report; motion has bit 0x20 of the button set.
bool is_mouse_motion(ByteView chunk) {
  if (chunk.size() < 4 || chunk[2] != '<' || !is_digit(chunk[3])) return false;
  std::uint8_t button = 0;
  for (std::size_t i = 3; i < chunk.size() && is_digit(chunk[i]); ++i) {
    button = static_cast<std::uint8_t>(button * 10 + (chunk[i] - '0'));
  }
  return (button & 0x20) != 0;
}

// ESC [ parameters (0x20..0x3F) and a final R, c, n or y.
bool is_report(ByteView chunk) {
  std::size_t i = 2;
  while (i < chunk.size() && chunk[i] >= 0x20 && chunk[i] <= 0x3F) ++i;
  if (i + 1 != chunk.size()) return false;
  std::uint8_t last = chunk[i];
  return last == 'R' || last == 'c' || last == 'n' || last == 'y';
}

}  // namespace

bool is_automatic_answer(ByteView chunk) {
  if (chunk.size() <= 2 || chunk[0] != kEsc) return false;
  if (chunk[1] == 'P' || chunk[1] == ']') return true;
  if (chunk[1] != '[') return false;
  if (chunk.size() == 3 && (chunk[2] == 'I' || chunk[2] == 'O')) return true;
  return is_mouse_motion(chunk) || is_report(chunk);
}

void note_typed_input(HostContext& host, std::string_view term, ByteView chunk, const base::Clock& clock) {
  if (is_automatic_answer(chunk)) return;
  std::lock_guard lock(host.typed_at.mutex);
  host.typed_at.value[std::string(term)] = clock.now();
}

}  // namespace corvanel::daemon
