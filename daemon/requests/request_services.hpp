#pragma once
// What the requests hand connection serving: the operation table, the team
// role check, the queue, the terminal input notes and the stream bodies.

#include "daemon/serving/services.hpp"

namespace corvanel::daemon {

ServingServices request_services();

}  // namespace corvanel::daemon
