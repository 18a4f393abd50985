#pragma once
// Runs one coroutine on a fresh io_context until it and everything it
// started have finished, and gives its value; a failure inside fails the test.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvanel::net::testing {

template <class Make>
auto run_async(boost::asio::io_context& io, Make make) {
  using T = typename decltype(make())::value_type;
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(io, make(), [&](std::exception_ptr e) { failure = e; });
    io.run();
    io.restart();
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> value;
    auto keep = [&]() -> boost::asio::awaitable<void> { value.emplace(co_await make()); };
    boost::asio::co_spawn(io, keep(), [&](std::exception_ptr e) { failure = e; });
    io.run();
    io.restart();
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
  }
}

}  // namespace corvanel::net::testing
