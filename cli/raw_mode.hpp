#pragma once
// The local terminal while a remote one is shown: raw mode without echo
// through the system's `stty` on our standard input, the saved settings put
// back exactly once, and the window size.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace corvanel::cli {

// While it lives the terminal is raw; dropping it restores the settings
// `stty -g` printed when it was made.
class RawMode {
 public:
  RawMode(RawMode&& other) noexcept : saved_(std::exchange(other.saved_, std::string())) {}
  RawMode& operator=(RawMode&&) = delete;
  ~RawMode();

  const std::string& saved() const { return saved_; }
  // Restores now; later calls and the drop do nothing.
  void restore();

 private:
  friend Result<RawMode> enter_raw_mode();
  explicit RawMode(std::string saved) : saved_(std::move(saved)) {}
  std::string saved_;
};

// "stdin is not a terminal" when `stty -g` prints nothing.
Result<RawMode> enter_raw_mode();

// "stdin is not a terminal" or "stdout is not a terminal" unless both are,
// for a check before anything is made that needs the terminal.
Result<void> require_terminal();

struct TerminalSize {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// `stty size` prints rows first; 80 by 24 unless two numbers are found.
TerminalSize parse_stty_size(std::string_view output);
TerminalSize terminal_size();

// Runs `stty <argument>` on our standard input; every failure is ignored.
void run_stty(std::string_view argument);

}  // namespace corvanel::cli
