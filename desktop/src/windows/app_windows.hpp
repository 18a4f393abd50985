#pragma once
// App windows: the top-level windows that show the desktop page, each with
// a "w-" label, a record in the window book and a frame. Opening enters
// the record before the window is built; a start restores the book's
// windows, or opens one when none comes back. Preview windows ("preview-"
// labels) share the window system but are no app windows.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/result.hpp"
#include "desktop/src/windows/window_system.hpp"
#include "desktop/src/windows/book.hpp"

namespace corvanel::desktop {

bool is_app_window(std::string_view label);

class AppWindows {
 public:
  AppWindows(WindowSystem& system, Book& book) : system_(system), book_(book) {}

  // A new window with this view; opened from `source`, it cascades from its frame.
  Result<void> open_app_window(std::optional<std::string_view> source, boost::json::value view);
  Result<void> build_app_window(const Win& win);
  // The book's windows; a failure is printed and the next one tried.
  Result<void> restore_windows();
  // Records the window's frame after a move, a resize or a change of state.
  void book_window_frame(std::string_view label);
  // The first shown app window in the window system's order takes the focus.
  void focus_first_app_window();
  // Whether the close goes ahead: the last shown app window is hidden
  // instead, page loaded and record kept, so the program lives on in the
  // tray. A window hidden before does not count as shown.
  bool close_app_window(std::string_view label);

 private:
  WindowSystem& system_;
  Book& book_;
};

}  // namespace corvanel::desktop
