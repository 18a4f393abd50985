#include "cli/raw_mode.hpp"

#include <optional>

#include "base/process.hpp"
#include "core/decimal.hpp"
#include "core/utf8.hpp"

namespace corvanel::cli {
namespace {

// stty reads the terminal from our standard input and stays in our process
// group: the terminal stops a program of another group that changes its
// settings.
Result<std::string> stty(std::string_view argument) {
  base::ProcessSpec plan{.argv = {"stty", std::string(argument)}, .shares_terminal = true};
  auto ran = base::run_process_blocking(plan);
  if (!ran) return std::move(ran).error();
  return utf8::decode_lossy(ran->stdout_bytes);
}

std::optional<std::uint16_t> small_number(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  return parse_decimal<std::uint16_t>(word);
}

}  // namespace

RawMode::~RawMode() { restore(); }

void RawMode::restore() {
  if (saved_.empty()) return;
  run_stty(std::exchange(saved_, std::string()));
}

Result<RawMode> enter_raw_mode() {
  auto printed = stty("-g");
  if (!printed) return std::move(printed).error();
  std::string saved(utf8::trim(*printed));
  if (saved.empty()) return fail("stdin is not a terminal");
  RawMode mode(std::move(saved));
  run_stty("raw");
  run_stty("-echo");
  return mode;
}

Result<void> require_terminal() {
  if (::isatty(STDIN_FILENO) != 1) return fail("stdin is not a terminal");
  if (::isatty(STDOUT_FILENO) != 1) return fail("stdout is not a terminal");
  return {};
}

TerminalSize parse_stty_size(std::string_view output) {
  std::uint16_t numbers[2];
  int found = 0;
  std::size_t pos = 0;
  while (found < 2 && pos < output.size()) {
    while (pos < output.size() && utf8::is_white_space(static_cast<unsigned char>(output[pos]))) ++pos;
    std::size_t end = pos;
    while (end < output.size() && !utf8::is_white_space(static_cast<unsigned char>(output[end]))) ++end;
    if (end > pos) {
      if (auto number = small_number(output.substr(pos, end - pos))) numbers[found++] = *number;
    }
    pos = end;
  }
  if (found < 2) return {};
  return {numbers[1], numbers[0]};
}

TerminalSize terminal_size() {
  auto printed = stty("size");
  return parse_stty_size(printed ? *printed : std::string());
}

void run_stty(std::string_view argument) { (void)stty(argument); }

}  // namespace corvanel::cli
