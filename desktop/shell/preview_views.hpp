#pragma once
// The preview windows themselves, on the window system's thread: each a web
// view held to its proxy's address, with storage of its own and no way to
// the commands. The shell keeps one set and builds, closes and ends them
// through it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "desktop/src/preview/previews.hpp"

namespace corvanel::desktop {

class PreviewViews {
 public:
  // One preview window; its parts are preview_windows.cpp's.
  struct Window;

  PreviewViews();
  ~PreviewViews();
  PreviewViews(const PreviewViews&) = delete;
  PreviewViews& operator=(const PreviewViews&) = delete;

  // Told each preview's label once its window is destroyed.
  std::function<void(std::string_view label)> gone;

  Result<void> build(const PreviewWindowPlan& plan, GtkApplication* app, WebKitWebContext* context, bool automation);
  // As the window's own close button does.
  void close(std::string_view label);
  bool holds(WebKitWebView* view) const;
  // Every preview window, before the context their views use goes.
  void destroy_all();

 private:
  static void on_destroy(GtkWidget*, gpointer data);
  Window* find(std::string_view label) const;

  std::vector<std::unique_ptr<Window>> windows_;
};

}  // namespace corvanel::desktop
