/*
 * Runs coroutines on strands of their own and ties each to a handle that cancels it. spawn()
 * builds a shared TaskState, and start() launches the body with a completion handler that marks
 * the end, wakes the joiners and then runs on_done. The handler holds the state too, so the state
 * outlives a dropped or detached Task. TaskSet uses on_done to take a finished task out of its
 * map.
 */
#include "base/task.hpp"

#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

namespace corvanel::base {

namespace detail {

struct TaskState {
  explicit TaskState(asio::any_io_executor ex) : executor(std::move(ex)) {}

  asio::any_io_executor executor;  // the task's strand
  asio::cancellation_signal signal;  // touched on the strand only
  std::mutex mutex;
  bool finished = false;
  // Atomic so that done() and cancel() can read it without the mutex.
  std::atomic<bool> done{false};
  WaitQueue joiners;
  std::function<void()> on_done;  // set before the start, run once at the end
};

asio::awaitable<std::optional<std::monostate>> race_branch(asio::awaitable<void> work) {
  co_await std::move(work);
  co_return std::monostate{};
}

namespace {

bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

void report_failure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvanel: a task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "corvanel: a task failed\n");
  }
}

// A new strand straight on the executor under any strands: a task spawned
// from inside another task must not be queued behind its parent's strand.
asio::any_io_executor own_strand(asio::any_io_executor ex) {
  using Plain = asio::io_context::executor_type;
  // One layer comes off per turn, as an inner executor can itself be a strand. Called with a
  // parent task's strand over an io_context, the first turn reaches the context's executor and the
  // second wraps that in a new strand.
  for (;;) {
    if (const auto* s = ex.target<asio::strand<asio::any_io_executor>>()) {
      ex = s->get_inner_executor();
    } else if (const auto* s = ex.target<asio::strand<Plain>>()) {
      ex = s->get_inner_executor();
    } else {
      return asio::make_strand(ex);
    }
  }
}

void start(const std::shared_ptr<TaskState>& state, asio::awaitable<void> body) {
  asio::co_spawn(state->executor, std::move(body),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error) {
                   if (error && !is_cancellation(error)) report_failure(error);
                   {
                     std::lock_guard lock(state->mutex);
                     state->finished = true;
                     state->done = true;
                     state->joiners.wake_all();
                   }
                   // Runs after the mutex is released and after done is set, so the Task that
                   // TaskSet's callback destroys sees an ended task and posts no cancellation.
                   if (state->on_done) std::exchange(state->on_done, nullptr)();
                 }));
}

}  // namespace
}  // namespace detail

Task spawn(asio::any_io_executor executor, asio::awaitable<void> body) {
  auto state = std::make_shared<detail::TaskState>(detail::own_strand(std::move(executor)));
  detail::start(state, std::move(body));
  return Task(std::move(state));
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

Task::~Task() { cancel(); }

void Task::cancel() {
  if (!state_ || state_->done) {
    state_.reset();
    return;
  }
  // Moving the state out leaves this handle empty, so a second cancel() does nothing. The lambda
  // keeps the signal alive until the strand runs it.
  auto state = std::move(state_);
  asio::post(state->executor, [state] { state->signal.emit(asio::cancellation_type::terminal); });
}

void Task::detach() { state_.reset(); }

bool Task::done() const { return !state_ || state_->done; }

asio::awaitable<void> Task::join() const {
  auto state = state_;
  if (!state) co_return;
  co_await detail::throw_if_cancelled();
  std::unique_lock lock(state->mutex);
  while (!state->finished) co_await state->joiners.wait(lock, [] {});
}

asio::awaitable<void> Task::stop() {
  // Copied first because cancel() empties state_.
  auto state = state_;
  cancel();
  if (!state) co_return;
  co_await detail::throw_if_cancelled();
  std::unique_lock lock(state->mutex);
  while (!state->finished) co_await state->joiners.wait(lock, [] {});
}

TaskSet::TaskSet() : members_(std::make_shared<Members>()) {}

TaskSet::~TaskSet() {
  std::unordered_map<std::uint64_t, Task> doomed;
  {
    std::lock_guard lock(members_->mutex);
    // The tasks are destroyed after the lock is released, when doomed goes out of scope.
    doomed.swap(members_->tasks);
  }
}

void TaskSet::spawn(asio::any_io_executor executor, asio::awaitable<void> body) {
  auto state = std::make_shared<detail::TaskState>(detail::own_strand(std::move(executor)));
  std::unique_lock lock(members_->mutex);
  const std::uint64_t id = members_->next_id++;
  // The weak pointer avoids a cycle: the members own the Task, which owns this callback through
  // its state.
  state->on_done = [weak = std::weak_ptr<Members>(members_), id] {
    auto members = weak.lock();
    if (!members) return;
    Task finished;
    std::lock_guard lock(members->mutex);
    auto it = members->tasks.find(id);
    if (it == members->tasks.end()) return;
    finished = std::move(it->second);
    members->tasks.erase(it);
  };
  // Stored before the start, so that a body ending at once on another thread still finds its entry
  // to remove.
  members_->tasks.emplace(id, Task(state));
  lock.unlock();
  detail::start(state, std::move(body));
}

std::size_t TaskSet::size() const {
  std::lock_guard lock(members_->mutex);
  return members_->tasks.size();
}

}  // namespace corvanel::base
