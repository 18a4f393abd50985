#pragma once
// The `queue` operation over the terminal's stored queue: list, add, resume,
// pause and the changes to one item.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.hpp"
#include "daemon/records/request.hpp"
#include "daemon/serving/reply.hpp"

namespace corvanel::daemon {

struct HostContext;

// `device` is the key of the connection's device.
boost::asio::awaitable<OpResult> queue_op(records::Request request, std::shared_ptr<HostContext> host,
                                          std::optional<Key> device);

}  // namespace corvanel::daemon
