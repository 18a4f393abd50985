#pragma once
// The `models` request: an agent's model catalogue as this computer's
// settings offer it, and what a check of a chosen model reads with it.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/records/request.hpp"
#include "daemon/serving/reply.hpp"

namespace corvanel::daemon {

struct HostContext;

// `[]` for an agent this computer cannot start.
boost::asio::awaitable<OpResult> models_op(records::Request request, std::shared_ptr<HostContext> host);

}  // namespace corvanel::daemon
