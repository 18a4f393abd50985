#pragma once
// A window system with no display for the tests of the code above it:
// windows are records, monitors are set by the test, and a build can be
// made to fail for a label or for all.

#include <algorithm>
#include <map>
#include <set>

#include "desktop/src/windows/window_system.hpp"

namespace corvanel::desktop::testing {

class FakeWindowSystem : public WindowSystem {
 public:
  struct Window {
    std::string label;
    WindowPlan plan;
    WindowFacts facts;
    bool hidden = false;
  };

  Monitors layout{Rect{0, 0, 1920, 1080}, {Rect{0, 0, 1920, 1080}}};
  std::set<std::string> failing;
  bool failing_all = false;
  std::vector<Window> windows;
  std::vector<std::string> focused;

  Monitors monitors() override { return layout; }

  Result<void> build_window(const WindowPlan& plan) override {
    if (failing_all || failing.count(plan.label)) return fail("the window " + plan.label + " could not be made");
    Frame frame = plan.frame.value_or(Frame{0, 0, plan.size.w, plan.size.h});
    windows.push_back({plan.label, plan, WindowFacts{.fullscreen = plan.fullscreen, .maximized = plan.maximized,
                                                     .frame = frame}});
    return {};
  }

  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& w : windows) out.push_back(w.label);
    return out;
  }

  std::optional<WindowFacts> window_facts(std::string_view label) override {
    Window* w = find(label);
    if (w == nullptr) return std::nullopt;
    WindowFacts facts = w->facts;
    facts.visible = facts.visible && !w->hidden;
    return facts;
  }

  void focus_window(std::string_view label) override { focused.emplace_back(label); }

  void show_window(std::string_view label) override {
    if (Window* w = find(label)) w->hidden = false;
  }

  void raise_window(std::string_view label) override {
    if (Window* w = find(label)) {
      w->hidden = false;
      w->facts.minimized = false;
    }
    focused.emplace_back(label);
  }

  void hide_window(std::string_view label) override {
    if (Window* w = find(label)) w->hidden = true;
  }

  Window* find(std::string_view label) {
    auto it = std::find_if(windows.begin(), windows.end(), [&](const Window& w) { return w.label == label; });
    return it == windows.end() ? nullptr : &*it;
  }

  // Closes a window as the window system does after a close that went ahead.
  void close(std::string_view label) {
    std::erase_if(windows, [&](const Window& w) { return w.label == label; });
  }
};

}  // namespace corvanel::desktop::testing
