#pragma once
// Previews' view of the GTK shell: each call hops to the window system's
// thread, and the caller waits for the answer without holding its own.

#include "desktop/shell/gtk_shell.hpp"
#include "desktop/src/preview/previews.hpp"

namespace corvanel::desktop {

class GtkPreviewWindows final : public PreviewWindows {
 public:
  explicit GtkPreviewWindows(GtkShell& shell) : shell_(shell) {}
  boost::asio::awaitable<bool> window_visible(std::string label) override;
  boost::asio::awaitable<Result<void>> open_preview_window(PreviewWindowPlan plan) override;
  void close_window(std::string_view label) override;

 private:
  GtkShell& shell_;
};

}  // namespace corvanel::desktop
