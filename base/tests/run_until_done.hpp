/*
 * Wraps the coroutine so that its value lands in a local optional, drives the context on the
 * calling thread, then rethrows what the coroutine threw or returns the value.
 */
#pragma once
// Test helper: runs one coroutine on an io_context until it has finished.

#include <exception>
#include <optional>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/task.hpp"

namespace corvanel::base::testing {

template <class T>
using Outcome = std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>;

template <class T>
asio::awaitable<void> keep_outcome(asio::awaitable<T> work, Outcome<T>& result) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(work);
    result.emplace(true);
  } else {
    result.emplace(co_await std::move(work));
  }
}

template <class T>
T run_until_done(asio::io_context& ctx, asio::awaitable<T> work) {
  std::exception_ptr failure;
  Outcome<T> result;
  asio::co_spawn(ctx, keep_outcome(std::move(work), result), [&](std::exception_ptr e) { failure = e; });
  // A context that ran out of work stays stopped; without this a second call on it would return at
  // once.
  ctx.restart();
  ctx.run();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace corvanel::base::testing
