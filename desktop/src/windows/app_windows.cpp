#include "desktop/src/windows/app_windows.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace corvanel::desktop {

bool is_app_window(std::string_view label) { return !label.starts_with("preview-"); }

Result<void> AppWindows::open_app_window(std::optional<std::string_view> source, boost::json::value view) {
  std::optional<Frame> frame;
  if (source) {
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
  if (!facts || facts->minimized || !facts->visible) return;
  book_.set_frame(label, facts->fullscreen, facts->maximized, facts->frame);
}

namespace {

std::optional<std::string> first_app_window(WindowSystem& system) {
  auto labels = system.window_labels();
  auto first = std::find_if(labels.begin(), labels.end(), [](const std::string& l) { return is_app_window(l); });
  if (first == labels.end()) return std::nullopt;
  return *first;
}

}  // namespace

void AppWindows::focus_first_app_window() {
  if (auto first = first_app_window(system_)) system_.focus_window(*first);
}

bool AppWindows::close_app_window(std::string_view label) {
  auto labels = system_.window_labels();
  if (std::count_if(labels.begin(), labels.end(), [](const std::string& l) { return is_app_window(l); }) < 2) {
    system_.hide_window(label);
    return false;
  }
  book_.remove(label);
  return true;
}

}  // namespace corvanel::desktop
