#pragma once
// The hook socket's lines cut from a connection's bytes as they come: pure,
// so the reader of outside bytes is fuzzed apart from its socket.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel::daemon {

// A line, its line feed included, may hold this many bytes.
inline constexpr std::size_t kMaxHookLine = 1048576;
// The lines of one connection cut from its bytes as they come.
class HookLines {
 public:
  // Takes bytes read from the connection.
  void add(std::string_view bytes);
  // The next whole line with its line feed; none while it is unfinished.
  std::optional<std::string> next();
  // True once next() found the line in hand over the limit.
  bool over_limit() const { return too_long_; }
  // Bytes of an unfinished line.
  std::size_t held() const { return pending_.size(); }
  // At the end of input: the last line, which may lack its line feed.
  std::optional<std::string> last();

 private:
  std::string pending_;
  std::size_t searched_ = 0;
  bool too_long_ = false;
};

}  // namespace corvanel::daemon
