#pragma once
// The programs' diagnostics: plain lines on standard error, which the
// service manager or the background start sends to logs/corvaneld.log.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel::base {

// Writes the line and a new line in one write, so lines from different
// threads never interleave.
void log_line(std::string_view line);

// Lines of one kind that a stranger can set off at will (refused dials,
// bad relay messages, accept failures): the first is written, the others
// within the next 10 s are only counted, and the first one after that goes
// out with their count; when none comes, flush() writes the last one held
// back with the count of the others once the interval has ended. One per
// kind, kept where the kind is logged.
class RepeatedLines {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kInterval{10};

  // The line to write now, when one is due.
  std::optional<std::string> take(std::string_view line, time_point now);
  // The count of the lines held back, when there are some and a line is
  // due: for a kind whose flood has a known end (the accept loop's first
  // success), so that the count is not lost.
  std::optional<std::size_t> untold(time_point now);
  // The last line held back with the count of the others, when lines were
  // held back and the interval has ended (or whenever, `at_end`); a new
  // interval starts with it.
  std::optional<std::string> flush(time_point now, bool at_end = false);

 private:
  bool due(time_point now) const { return !last_line_ || now - *last_line_ >= kInterval; }
  std::string told(std::string line, std::size_t others, time_point now);

  std::optional<time_point> last_line_;
  std::size_t untold_ = 0;
  std::string last_untold_;
};

// Writes the line as one of the lines of `kind` (a name the code chooses,
// never a text from outside: the kinds stay few), each kind held back by
// its own RepeatedLines on the steady clock. Thread-safe. What is still held
// back when the program exits is written then.
void log_repeated(std::string_view kind, std::string_view line);

// Writes what each kind of log_repeated held back once its interval has
// ended, so that the count of a flood that stopped is not lost; a program
// that logs such lines calls it about every second. Thread-safe.
void flush_repeated();

}  // namespace corvanel::base
