#pragma once
// tray_refresh_task: keeps the tray in step with the daemon's Seen and the
// update state. A new model at the start, on every change of either and at
// least every 2 s (config.json can come and go unseen); ends when either
// value's writer is gone.

#include <chrono>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/watch.hpp"
#include "desktop/src/tray/tray.hpp"

namespace corvanel::desktop {

inline constexpr std::chrono::seconds kTrayRefresh{2};

struct TrayRefresh {
  base::WatchReceiver<device::Seen> seen;
  base::WatchReceiver<UpdateState> updates;
  // The daemon's config.json: the computer is set up when it exists.
  std::filesystem::path config;
  std::string host;
  Tray& tray;
  base::Clock& clock;
  // What the tray shows now.
  TrayModel last;
};

// The model of the moment.
TrayModel tray_model_now(const device::Seen& seen, const UpdateState& update, const std::filesystem::path& config,
                         std::string_view host);

boost::asio::awaitable<void> tray_refresh_task(TrayRefresh refresh);

}  // namespace corvanel::desktop
