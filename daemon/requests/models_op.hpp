#pragma once
// The `models` request: an agent's model catalogue as this computer's
// settings offer it, and what a check of a chosen model reads with it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agents/model_choices.hpp"
#include "daemon/records/request.hpp"
#include "daemon/serving/reply.hpp"

namespace corvanel::daemon {

struct HostContext;

// The agents' record places and the newest model list a Claude Code menu
// showed (none for other agents), copied out under their locks.
struct ModelLookup {
  ModelSettingsPlaces places;
  std::vector<std::string> seen;
};
ModelLookup model_lookup(HostContext& host, std::string_view agent);

// `[]` for an agent this computer cannot start.
boost::asio::awaitable<OpResult> models_op(records::Request request, std::shared_ptr<HostContext> host);

}  // namespace corvanel::daemon
