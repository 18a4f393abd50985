#pragma once
// A blocking set-up step on the blocking pool, awaited: what the step throws
// becomes a SetupError, while the cancellation of the wait itself (the
// command dropped, a budget run out) stays a cancellation.

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "base/blocking.hpp"
#include "core/result.hpp"
#include "desktop/src/local/setup_error.hpp"

namespace corvanel::desktop {

// `failed` turns the thrown text into the step's failure. Name the step
// before passing it: a capturing lambda made inside a co_await expression
// is destroyed twice by this compiler.
template <class Step, class Failed>
boost::asio::awaitable<Result<void, SetupError>> on_pool(Step step, Failed failed) {
  std::optional<Result<void, SetupError>> ended;
  try {
    ended.emplace(co_await base::run_blocking(std::move(step)));
  } catch (const boost::system::system_error& error) {
    if (error.code() == boost::asio::error::operation_aborted) throw;
    ended.emplace(failed(std::string(error.what())));
  } catch (const std::exception& error) {
    ended.emplace(failed(std::string(error.what())));
  }
  co_return std::move(*ended);
}

}  // namespace corvanel::desktop
