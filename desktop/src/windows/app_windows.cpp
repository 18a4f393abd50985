/*
 * Keeps the window system and the window book in step. A window goes from its book record through
 * plan_window() to the window system, and the frame it really got is measured back into the book.
 * Closing and focusing ask the window system what is shown, since the book does not record which
 * windows are hidden.
 */
#include "desktop/src/windows/app_windows.hpp"

#include <algorithm>
#include <vector>

#include "base/log.hpp"

namespace corvanel::desktop {

bool is_app_window(std::string_view label) { return !label.starts_with("preview-"); }

Result<void> AppWindows::open_app_window(std::optional<std::string_view> source, boost::json::value view) {
  std::optional<Frame> frame;
  if (source) {
    // Without facts for the source the frame stays empty, and plan_window() chooses the size.
    if (auto facts = system_.window_facts(*source)) frame = cascaded(facts->frame);
  }
  Win win{.id = new_window_label(), .frame = frame, .view = std::move(view)};
  book_.add(win);
  return build_app_window(win);
}

Result<void> AppWindows::build_app_window(const Win& win) {
  auto built = system_.build_window(plan_window(win, system_.monitors()));
  if (!built) return built;
  book_window_frame(win.id);
  return {};
}

Result<void> AppWindows::restore_windows() {
  // windows() returns a copy, so build_app_window() can write frames into the book during the
  // loop.
  for (const auto& win : book_.windows()) {
    auto built = build_app_window(win);
    if (!built) base::log_line("a window could not be opened again: " + built.error().message);
  }
  // An open preview window counts: the person has a window.
  if (!system_.window_labels().empty()) return {};
  return open_app_window(std::nullopt, nullptr);
}

void AppWindows::book_window_frame(std::string_view label) {
  auto facts = system_.window_facts(label);
  // A minimised or hidden window leaves its whole record alone, flags included.
  if (!facts || facts->minimized || !facts->visible) return;
  book_.set_frame(label, facts->fullscreen, facts->maximized, facts->frame);
}

namespace {

// The app windows the person has open: a hidden one (the last one closed,
// kept for front_window) is not. A question that fails counts as shown.
std::vector<std::string> open_app_windows(WindowSystem& system) {
  auto labels = system.window_labels();
  std::erase_if(labels, [&](const std::string& label) {
    if (!is_app_window(label)) return true;
    auto facts = system.window_facts(label);
    return facts && !facts->visible;
  });
  return labels;
}

}  // namespace

void AppWindows::focus_first_app_window() {
  auto open = open_app_windows(system_);
  if (!open.empty()) system_.focus_window(open.front());
}

bool AppWindows::close_app_window(std::string_view label) {
  auto open = open_app_windows(system_);
  // Also true when nothing is shown, so closing an already hidden window hides it again unless
  // another one is shown.
  if (std::none_of(open.begin(), open.end(), [&](const std::string& l) { return l != label; })) {
    system_.hide_window(label);
    return false;
  }
  book_.remove(label);
  return true;
}

}  // namespace corvanel::desktop
