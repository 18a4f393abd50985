#pragma once
// `say`: a message typed into a terminal's agent. With a message id
// (`once`) it leaves a receipt, so a retry of the same message is answered
// from it without typing again.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/records/request.hpp"
#include "daemon/serving/reply.hpp"

namespace corvanel::daemon {

struct HostContext;

boost::asio::awaitable<OpResult> say_to_terminal(records::Request request, std::shared_ptr<HostContext> host);

}  // namespace corvanel::daemon
