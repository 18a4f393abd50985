/*
 * Writes log lines to standard error and thins out repeated ones by kind. log_repeated() passes a
 * line to its kind's RepeatedLines, which either returns text to print or withholds the line and
 * counts it. Flushing prints a kind's last withheld line with the count of the others, once due or
 * at exit. Text is gathered under the Kinds mutex and written after it is released.
 */
#include "base/log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/write_all.hpp"

namespace corvanel::base {

void log_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  (void)write_all(STDERR_FILENO, out);
}

std::string RepeatedLines::told(std::string line, std::size_t others, time_point now) {
  if (others > 0) line += " (and " + std::to_string(others) + " more like it since the last such line)";
  last_line_ = now;
  untold_ = 0;
  last_untold_.clear();
  return line;
}

std::optional<std::string> RepeatedLines::take(std::string_view line, time_point now) {
  if (!due(now)) {
    ++untold_;
    last_untold_.assign(line);
    return std::nullopt;
  }
  return told(std::string(line), untold_, now);
}

std::optional<std::size_t> RepeatedLines::untold(time_point now) {
  if (untold_ == 0 || !due(now)) return std::nullopt;
  last_line_ = now;
  last_untold_.clear();
  return std::exchange(untold_, 0);
}

std::optional<std::string> RepeatedLines::flush(time_point now, bool at_end) {
  if (untold_ == 0 || (!at_end && !due(now))) return std::nullopt;
  // The withheld line printed here is itself among those counted, hence the minus one: after five
  // withheld, flush() says 4 more, where take() with a new line would say 5.
  return told(std::move(last_untold_), untold_ - 1, now);
}

namespace {

struct Kinds {
  std::mutex mutex;
  // The transparent comparison lets find() take a string_view, so a std::string key is built only
  // for a new kind.
  std::map<std::string, RepeatedLines, std::less<>> by_name;
};

void flush_kinds(bool at_end);

// Never destroyed, so that it is still there for the flush at exit.
Kinds& kinds() {
  static Kinds* made = [] {
    auto* kinds = new Kinds();
    std::atexit([] { flush_kinds(true); });
    return kinds;
  }();
  return *made;
}

void flush_kinds(bool at_end) {
  std::vector<std::string> out;
  {
    Kinds& all = kinds();
    std::lock_guard lock(all.mutex);
    const auto now = std::chrono::steady_clock::now();
    for (auto& [name, lines] : all.by_name) {
      if (auto line = lines.flush(now, at_end)) out.push_back(std::move(*line));
    }
  }
  for (const std::string& line : out) log_line(line);
}

}  // namespace

void log_repeated(std::string_view kind, std::string_view line) {
  Kinds& all = kinds();
  std::optional<std::string> out;
  {
    std::lock_guard lock(all.mutex);
    auto found = all.by_name.find(kind);
    if (found == all.by_name.end()) found = all.by_name.emplace(std::string(kind), RepeatedLines()).first;
    out = found->second.take(line, std::chrono::steady_clock::now());
  }
  if (out) log_line(*out);
}

void flush_repeated() { flush_kinds(false); }

}  // namespace corvanel::base
