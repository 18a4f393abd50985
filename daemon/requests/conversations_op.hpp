#pragma once
// The `conversations` request: past conversations of the agents this
// computer offers, a page at a time.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/records/request.hpp"
#include "daemon/serving/reply.hpp"

namespace corvanel::daemon {

struct HostContext;

boost::asio::awaitable<OpResult> conversations_op(records::Request request, std::shared_ptr<HostContext> host);

}  // namespace corvanel::daemon
