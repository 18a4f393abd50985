/*
 * Turns a book record and the current monitors into a plan for building the window, and makes
 * labels for new windows. plan_window() first works out a size from the primary monitor, then lets
 * a saved frame, corrected by placed(), replace it. Nothing here keeps state; only
 * new_window_label() reaches outside, for random bytes.
 */
#include "desktop/src/windows/geometry.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/crypto.hpp"
#include "core/hex.hpp"

namespace corvanel::desktop {

namespace {

// Enough of the window to grab shows on the monitor, and its top edge with
// room for a title bar lies inside it.
bool visible_on(const Frame& f, const Rect& m) {
  // On a 1920 by 1080 monitor at 0,0 a wide window may start as far right as x = 1840 and as low
  // as y = 1050.
  return std::min(f.x + f.w, m.x + m.w) - std::max(f.x, m.x) >= 80 && f.y >= m.y && f.y + 30 <= m.y + m.h;
}

Frame placed(const Frame& saved, const Monitors& monitors) {
  std::vector<Rect> list = monitors.all;
  if (monitors.primary) {
    auto at_primary = std::find_if(list.begin(), list.end(), [&](const Rect& m) {
      return m.x == monitors.primary->x && m.y == monitors.primary->y;
    });
    // The primary monitor goes first because a lost frame is moved to the front of the list. If it
    // is not listed, the first listed monitor takes that part.
    if (at_primary != list.end()) std::rotate(list.begin(), at_primary, at_primary + 1);
  }
  // With no monitor known there is nothing to judge by, so the saved frame stays.
  if (list.empty() || std::any_of(list.begin(), list.end(), [&](const Rect& m) { return visible_on(saved, m); })) {
    return saved;
  }
  const Rect& m = list.front();
  double w = std::min(saved.w, m.w);
  double h = std::min(saved.h, m.h);
  return {m.x + (m.w - w) * 0.5, m.y + (m.h - h) * 0.5, w, h};
}

}  // namespace

WindowPlan plan_window(const Win& win, const Monitors& monitors) {
  WindowPlan plan{.label = win.id, .size = kDefaultSize, .minimum = kMinimumSize,
                  .fullscreen = win.fullscreen, .maximized = win.maximized};
  if (monitors.primary && monitors.primary->w > 0 && monitors.primary->h > 0) {
    double W = monitors.primary->w, H = monitors.primary->h;
    plan.minimum = {std::min(W, kMinimumSize.w), std::min(H, kMinimumSize.h)};
    // The margin never makes the window smaller than its minimum.
    plan.size = {std::max(std::min(W - kMonitorMargin, kDefaultSize.w), plan.minimum.w),
                 std::max(std::min(H - kMonitorMargin, kDefaultSize.h), plan.minimum.h)};
  }
  if (win.frame) {
    plan.frame = placed(*win.frame, monitors);
    plan.size = {plan.frame->w, plan.frame->h};
  } else {
    // Only a size that differs from the default is centred.
    plan.centred = plan.size != kDefaultSize;
  }
  return plan;
}

std::optional<Frame> cascaded(const std::optional<Frame>& source) {
  if (!source) return std::nullopt;
  return Frame{source->x + kCascade, source->y + kCascade, source->w, source->h};
}

std::string window_label(std::span<const std::uint8_t, 6> bytes) {
  return "w-" + hex::encode(ByteView(bytes));
}

std::string new_window_label() {
  std::array<std::uint8_t, 6> bytes{};
  if (!crypto::provider().random(bytes)) {
    std::fputs("random bytes\n", stderr);
    std::abort();
  }
  return window_label(bytes);
}

}  // namespace corvanel::desktop
