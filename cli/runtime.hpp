#pragma once
// The asynchronous runtime of the commands that need network or timers: one
// body run to its end on an io_context of its own, on the calling thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "core/result.hpp"

namespace corvanel::cli {

// Whatever else the body started ends with the io_context.
template <class T, class Body>
T run_on_runtime(Body body, T unexpected) {
  boost::asio::io_context context;
  std::optional<T> outcome;
  auto main = [&]() -> boost::asio::awaitable<void> {
    outcome.emplace(co_await body());
    context.stop();
  };
  boost::asio::co_spawn(context, main(), [&](std::exception_ptr failure) {
    if (failure) context.stop();
  });
  context.run();
  if (!outcome) return unexpected;
  return std::move(*outcome);
}

}  // namespace corvanel::cli
