#pragma once
// The blocking pool: threads apart from the asynchronous ones for work that
// blocks (files, child processes, slow system calls). run_blocking() hands a
// function over and awaits its result; cancelling the wait does not stop the
// function, whose result is then dropped. The pool grows on demand.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/wait_queue.hpp"
#include "core/result.hpp"

namespace corvanel::base {

namespace detail {

// Queues `job` on the pool.
void submit_blocking(std::function<void()> job);

// One handed-over function: its result or exception, and the coroutine
// waiting for it.
template <class R>
struct BlockingJob {
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
  std::mutex mutex;
  std::optional<Stored> value;
  std::exception_ptr error;
  bool finished = false;
  WaitQueue waiter;

  template <class F>
  void run(F& fn) {
    std::optional<Stored> result;
    std::exception_ptr failure;
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        result.emplace(true);
      } else {
        result.emplace(fn());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex);
    value = std::move(result);
    error = failure;
    finished = true;
    waiter.wake_all();
  }
};

}  // namespace detail

// Queues `job` on the blocking pool without waiting for it; for work whose
// owner keeps its own record of when it is done.
inline void post_blocking(std::function<void()> job) { detail::submit_blocking(std::move(job)); }

// Runs `fn()` on the blocking pool and yields what it returns (or rethrows
// what it throws).
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  auto job = std::make_shared<detail::BlockingJob<R>>();
  auto work = std::make_shared<F>(std::move(fn));
  detail::submit_blocking([job, work] { job->run(*work); });
  std::unique_lock lock(job->mutex);
  while (!job->finished) co_await job->waiter.wait(lock, [] {});
  if (job->error) std::rethrow_exception(job->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*job->value);
}

// As run_blocking, with anything the function throws given back as an error
// whose text is `failure` (a text that outlives the wait), so a failed job is
// answered like any other failure.
template <class F>
asio::awaitable<Result<std::invoke_result_t<F&>>> run_blocking_or_fail(F fn, std::string_view failure) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      co_await run_blocking(std::move(fn));
      co_return Result<void>();
    } else {
      co_return co_await run_blocking(std::move(fn));
    }
  } catch (const std::exception&) {
  }
  co_return fail(std::string(failure));
}

}  // namespace corvanel::base
