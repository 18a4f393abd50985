#include "base/log.hpp"

#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "base/write_all.hpp"

namespace corvanel::base {

void log_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  (void)write_all(STDERR_FILENO, out);
}

std::optional<std::string> RepeatedLines::take(std::string_view line, time_point now) {
  if (!due(now)) {
    ++untold_;
    return std::nullopt;
  }
  std::string out(line);
  if (untold_ > 0) out += " (and " + std::to_string(untold_) + " more like it since the last such line)";
  last_line_ = now;
  untold_ = 0;
  return out;
}

std::optional<std::size_t> RepeatedLines::untold(time_point now) {
  if (untold_ == 0 || !due(now)) return std::nullopt;
  last_line_ = now;
  return std::exchange(untold_, 0);
}

void log_repeated(std::string_view kind, std::string_view line) {
  static std::mutex mutex;
  static std::map<std::string, RepeatedLines, std::less<>> kinds;
  std::optional<std::string> out;
  {
    std::lock_guard lock(mutex);
    auto found = kinds.find(kind);
    if (found == kinds.end()) found = kinds.emplace(std::string(kind), RepeatedLines()).first;
    out = found->second.take(line, std::chrono::steady_clock::now());
  }
  if (out) log_line(*out);
}

}  // namespace corvanel::base
