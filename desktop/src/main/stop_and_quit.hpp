#pragma once
// Stop the service and quit, once the person confirmed the tray's entry:
// refused with the busy dialog while another host step runs, and with an
// error dialog naming the failure when the service could not be removed,
// the program going on in both cases; otherwise Quitting is set and the
// exit asked for. It waits on the service manager, so it runs on a thread
// of its own.

#include <functional>
#include <string>

#include "core/result.hpp"
#include "desktop/src/turn/flags.hpp"

namespace corvanel::desktop {

struct StopAndQuit {
  OneAtATime& one;
  Quitting& quitting;
  // Removes the service of the home's bin/corvaneld.
  std::function<Result<void>()> stop;
  // An error dialog with this title and text; returns at once.
  std::function<void(std::string, std::string)> show_error;
  // Asks the window thread for the exit, Quitting being set.
  std::function<void()> exit;
};

// The guard is held only while the service is removed, and given back
// also when the exit is under way.
void stop_service_and_quit(const StopAndQuit& app);

}  // namespace corvanel::desktop
