#pragma once
// One inbox per task: a task that waits on several sources (a stream, a
// feed, a child's events) takes its events from one channel, and each
// source gets a small forwarding task that moves what the source yields
// into that channel. The task takes one event at a time, so nothing two
// sources deliver in the same turn is lost and no source starves another.

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/channel.hpp"

namespace corvanel::base {

// Sends every value `next()` yields into `inbox` as an Event, until `next()`
// yields nothing (the source has ended; `ended`, when given, goes in last)
// or the inbox's receiver is gone. `next` is any callable returning an
// awaitable optional; it is kept in this coroutine's frame, so the captures
// of a coroutine lambda live as long as the forwarding.
template <class Event, class Next>
asio::awaitable<void> forward_to_inbox(Next next, Sender<Event> inbox,
                                       std::type_identity_t<std::optional<Event>> ended = std::nullopt) {
  for (;;) {
    auto value = co_await next();
    if (!value) {
      if (ended) (void)inbox.send(std::move(*ended));
      co_return;
    }
    if (!inbox.send(std::move(*value))) co_return;
  }
}

}  // namespace corvanel::base
