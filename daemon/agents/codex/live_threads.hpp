#pragma once
// What a Codex terminal's app-server last said about its loaded thread, kept
// in the terminal's record; light enough for the host state's header.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvanel::daemon {

// One answer of the app-server, good for a few seconds for the same folder
// and the same agent run.
struct CodexLiveThread {
  std::string cwd;
  std::optional<std::string> thread;
  std::chrono::steady_clock::time_point checked_at;
  std::uint64_t since = 0;
  friend bool operator==(const CodexLiveThread&, const CodexLiveThread&) = default;
};

}  // namespace corvanel::daemon
