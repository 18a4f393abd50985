#pragma once
// What the daemon's run hands its long-lived tasks once connections are
// served: attach.sock connections go to serve_connection.

#include <memory>

#include "daemon/app/run.hpp"
#include "daemon/serving/services.hpp"

namespace corvanel::daemon {

HostServices serving_host_services(std::shared_ptr<const ServingServices> services);

// opencode's plug-ins and start script; started as sh '<start-opencode>'.
AgentInstaller opencode_agent();

}  // namespace corvanel::daemon
