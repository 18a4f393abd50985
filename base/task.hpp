#pragma once
// Tasks: coroutines whose handle owns them. Dropping a Task cancels its
// coroutine at the next suspension point; a TaskSet cancels every task it
// still holds when it is dropped. race() runs two waits and keeps the first.
// Each task runs on a strand of its own, so cancellation reaches it on the
// task's own executor even on a multi-threaded io_context.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/wait_queue.hpp"

namespace corvanel::base {

namespace detail {
struct TaskState;
}

// The owning handle of one spawned coroutine. Move-only. Dropping it posts
// the cancellation to the task's strand, so the io_context must run on for
// the task to end there; drop handles before their io_context (destroying
// the context ends every task that still waits, without running it further).
class Task {
 public:
  Task() = default;
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task();

  // Lets the task run on without an owner.
  void detach();
  // True once the coroutine has ended (normally, cancelled or failed).
  bool done() const;
  // Waits until the coroutine has ended; does not cancel it.
  asio::awaitable<void> join() const;
  // Cancels the coroutine and waits until it has ended, so that what it
  // drops is dropped while the io_context still runs.
  asio::awaitable<void> stop();

 private:
  friend Task spawn(asio::any_io_executor executor, asio::awaitable<void> body);
  friend class TaskSet;
  explicit Task(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  void cancel();

  std::shared_ptr<detail::TaskState> state_;
};

// Starts `body` on a new strand of `executor`. An exception that escapes the
// body (other than its cancellation) ends the task with a line on stderr.
Task spawn(asio::any_io_executor executor, asio::awaitable<void> body);

// Tasks that live as long as the set: finished ones leave it by themselves,
// the rest are cancelled when the set is dropped. Thread-safe.
class TaskSet {
 public:
  TaskSet();
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet();

  void spawn(asio::any_io_executor executor, asio::awaitable<void> body);
  // Tasks still running.
  std::size_t size() const;

 private:
  struct Members {
    std::mutex mutex;
    std::uint64_t next_id = 0;
    std::unordered_map<std::uint64_t, Task> tasks;
  };
  std::shared_ptr<Members> members_;
};

namespace detail {

template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Both branches of a race yield an optional, which co_spawn can default-build.
template <class T>
asio::awaitable<std::optional<T>> race_branch(asio::awaitable<T> work) {
  co_return std::optional<T>(co_await std::move(work));
}
asio::awaitable<std::optional<std::monostate>> race_branch(asio::awaitable<void> work);

}  // namespace detail

namespace detail {

// Both sides of a race once it is over: which ended first, and what each
// gave (a side cancelled before it finished gives nothing).
template <class A, class B>
struct RaceOutcome {
  std::size_t first = 0;
  std::exception_ptr error_a;
  std::optional<RaceValue<A>> value_a;
  std::exception_ptr error_b;
  std::optional<RaceValue<B>> value_b;
};

template <class A, class B>
asio::awaitable<RaceOutcome<A, B>> run_race(asio::awaitable<A> a, asio::awaitable<B> b) {
  auto ex = co_await asio::this_coro::executor;
  auto [order, error_a, value_a, error_b, value_b] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, race_branch(std::move(a)), asio::deferred),
          asio::co_spawn(ex, race_branch(std::move(b)), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  RaceOutcome<A, B> outcome{order[0], error_a, std::move(value_a), error_b, std::move(value_b)};
  co_return outcome;
}

}  // namespace detail

// Runs `a` and `b` together on the caller's executor. The first to end wins:
// the other is cancelled and has ended when race returns. An exception from
// the winner is rethrown; a void side yields std::monostate. The loser may
// have finished too, and its value is dropped: race two waits that take
// something with race_both.
template <class A, class B>
asio::awaitable<std::variant<detail::RaceValue<A>, detail::RaceValue<B>>> race(asio::awaitable<A> a,
                                                                             asio::awaitable<B> b) {
  using Variant = std::variant<detail::RaceValue<A>, detail::RaceValue<B>>;
  detail::RaceOutcome<A, B> outcome = co_await detail::run_race(std::move(a), std::move(b));
  if (outcome.first == 0) {
    if (outcome.error_a) std::rethrow_exception(outcome.error_a);
    co_return Variant(std::in_place_index<0>, std::move(*outcome.value_a));
  }
  if (outcome.error_b) std::rethrow_exception(outcome.error_b);
  co_return Variant(std::in_place_index<1>, std::move(*outcome.value_b));
}

// For waits that take something (a channel's item, a stream's message):
// like race, but both can finish before the loser learns it lost, and then
// both values come back, so nothing taken is dropped. At least one is set;
// an exception from a side that finished first is rethrown.
template <class A, class B>
asio::awaitable<std::pair<std::optional<detail::RaceValue<A>>, std::optional<detail::RaceValue<B>>>> race_both(
    asio::awaitable<A> a, asio::awaitable<B> b) {
  detail::RaceOutcome<A, B> outcome = co_await detail::run_race(std::move(a), std::move(b));
  if (outcome.first == 0 && outcome.error_a) std::rethrow_exception(outcome.error_a);
  if (outcome.first == 1 && outcome.error_b) std::rethrow_exception(outcome.error_b);
  co_return std::pair{std::move(outcome.value_a), std::move(outcome.value_b)};
}

// Runs `work` on `executor` (a strand of its own, say) and waits for it
// there; a cancellation of the caller reaches the work. Asio's co_spawn,
// handed the caller's cancellation directly, can reach into its own freed
// state when the work ends on one thread while the caller is cancelled on
// another; here the cancellation goes through a signal both sides share.
template <class Executor, class T>
asio::awaitable<T> run_on(Executor executor, asio::awaitable<T> work) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  auto state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller = state.slot();
  if (caller.is_connected()) {
    caller.assign([signal, executor](asio::cancellation_type type) {
      asio::dispatch(executor, [signal, type] { signal->emit(type); });
    });
  }
  struct ClearOnExit {
    asio::cancellation_slot slot;
    ~ClearOnExit() {
      if (slot.is_connected()) slot.clear();
    }
  } clear{caller};
  co_return co_await asio::co_spawn(executor, std::move(work),
                                    asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
}

}  // namespace corvanel::base
