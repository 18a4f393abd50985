#pragma once
// preview_open and the table of open previews. A preview is a window of its
// own on a proxy of its own (proxy.hpp), reached only through the session
// that the calling window's pipe holds to the computer. The preview lives
// from its entry in `Previews` until its proxy task ends: when the entry is
// removed (the preview window went, or the window that opened it closed),
// when the session ends, or when accepting fails. The window system is
// behind PreviewWindows.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "base/watch.hpp"
#include "desktop/src/commands/later.hpp"
#include "desktop/src/local/pipes.hpp"
#include "desktop/src/preview/proxy.hpp"

namespace corvanel::desktop {

inline constexpr std::string_view kPreviewPrefix = "preview-";
inline constexpr std::string_view kDisconnected = "disconnected";
inline constexpr std::string_view kPreviewUnavailable = "preview unavailable";
inline constexpr std::chrono::seconds kPreviewCheckLimit{10};

// What the preview window is built from.
struct PreviewWindowPlan {
  std::string label;       // kPreviewPrefix and 32 hex digits
  std::string url;         // the page at the proxy: http://127.0.0.1:<proxy port>/...
  std::string title;       // "Corvanel · <host> · localhost:<target port>"
  std::string user_agent;  // with the access token
  std::uint16_t proxy_port = 0;
};

// What previews ask of the window system, from any thread: the window
// system answers on its own thread while the caller waits without holding
// its thread.
class PreviewWindows {
 public:
  virtual ~PreviewWindows() = default;
  virtual boost::asio::awaitable<bool> window_visible(std::string label) = 0;
  virtual boost::asio::awaitable<Result<void>> open_preview_window(PreviewWindowPlan plan) = 0;
  // Asks the window to close; nothing when it is gone.
  virtual void close_window(std::string_view label) = 0;
};

class Previews {
 public:
  // `stop` is the only sender of the preview's stop signal.
  void insert(std::string label, std::string window, base::WatchSender<bool> stop);
  // Removing the entry stops its proxy; nothing when it is gone already.
  void forget_preview(std::string_view label);
  // Removes the window's entries and answers their labels.
  std::vector<std::string> take_window_previews(std::string_view window);
  std::size_t size() const;

 private:
  struct Entry {
    std::string window;
    base::WatchSender<bool> stop;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> table_;
};

// Stops every preview the window opened and closes their windows.
void close_window_previews(Previews& previews, PreviewWindows& windows, std::string_view window);

struct PreviewServices {
  Pipes& pipes;
  Previews& previews;
  PreviewWindows& windows;
  base::Clock& clock;
  // The proxy tasks run here.
  boost::asio::any_io_executor runtime;
  PreviewLimits limits = {};
};

class PreviewCommandBodies final : public PreviewBodies {
 public:
  explicit PreviewCommandBodies(PreviewServices services) : s_(std::move(services)) {}
  boost::asio::awaitable<Answer> preview_open(std::string window, std::uint32_t pipe, std::string host,
                                              std::string url) override;

 private:
  PreviewServices s_;
  base::TaskSet proxies_;
};

}  // namespace corvanel::desktop
