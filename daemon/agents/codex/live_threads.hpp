#pragma once
// The Codex thread the control handlers last confirmed for each terminal,
// kept in the host state; light enough for the host state's header.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace corvanel::daemon {

// The thread the control handlers last confirmed per terminal.
struct CodexLiveThread {
  std::string thread;
  std::string cwd;
  friend bool operator==(const CodexLiveThread&, const CodexLiveThread&) = default;
};
struct CodexLiveThreads {
  mutable std::mutex mutex;
  std::map<std::string, CodexLiveThread, std::less<>> terms;
};

void forget_codex_live(CodexLiveThreads& threads, std::string_view term);

}  // namespace corvanel::daemon
