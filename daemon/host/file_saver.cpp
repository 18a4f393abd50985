#include "daemon/host/file_saver.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "base/blocking.hpp"
#include "base/oneshot.hpp"
#include "base/files.hpp"
#include "daemon/host/log.hpp"

namespace corvanel::daemon {

using Waiters = std::vector<base::OneshotSender<Result<void>>>;

struct FileSaver::State {
  std::filesystem::path path;
  unsigned mode = 0;
  std::mutex mutex;
  std::condition_variable idle;
  std::uint64_t numbered = 0;          // the last number handed out
  std::optional<std::string> pending;  // the newest bytes no write has taken yet
  std::uint64_t pending_number = 0;
  Waiters pending_waiters;
  std::uint64_t writing_number = 0;  // of the bytes the running write took
  Waiters writing_waiters;
  std::uint64_t finished_number = 0;  // of the bytes the last ended write took
  Result<void> finished;
  std::optional<std::string> on_disk;  // what the file is known to hold
  bool writing = false;                // a pool job owns the file
  bool failure_reported = false;

  // Queues the bytes unless newer ones are written or queued, and returns
  // whether a pool job must start. `known` gets the outcome when a write
  // of newer bytes has already ended.
  bool hand_over(std::uint64_t number, std::string bytes, std::optional<base::OneshotSender<Result<void>>> waiter,
                 std::optional<Result<void>>& known) {
    std::lock_guard lock(mutex);
    if (number <= finished_number) {
      known = finished;
      return false;
    }
    if (writing && number <= writing_number) {
      if (waiter) writing_waiters.push_back(std::move(*waiter));
      return false;
    }
    if (waiter) pending_waiters.push_back(std::move(*waiter));
    if (pending && number <= pending_number) return false;
    pending = std::move(bytes);
    pending_number = number;
    if (writing) return false;
    writing = true;
    return true;
  }

  // The pool job: writes the newest pending bytes until none are left. Only
  // one runs at a time, so the file's writes happen in the order of saves.
  static void drain(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (state->pending) {
      std::string bytes = std::move(*state->pending);
      state->pending.reset();
      state->writing_number = state->pending_number;
      state->writing_waiters = std::move(state->pending_waiters);
      state->pending_waiters.clear();
      Result<void> outcome;
      if (state->on_disk != bytes) {
        lock.unlock();
        auto written = base::write_atomic(state->path, bytes, state->mode);
        lock.lock();
        if (written) {
          state->on_disk = std::move(bytes);
          state->failure_reported = false;
        } else {
          state->on_disk.reset();
          outcome = Error("cannot write " + written.error().message);  // the error names the file
          if (!state->failure_reported) {
            state->failure_reported = true;
            log_line(outcome.error().message);
          }
        }
      }
      state->finished_number = state->writing_number;
      state->finished = outcome;
      Waiters answered = std::move(state->writing_waiters);
      state->writing_waiters.clear();
      lock.unlock();
      for (auto& waiter : answered) waiter.send(outcome);
      lock.lock();
    }
    state->writing = false;
    state->idle.notify_all();
  }
};

FileSaver::FileSaver(std::filesystem::path path, unsigned mode, std::optional<std::string> on_disk)
    : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
  state_->mode = mode;
  state_->on_disk = std::move(on_disk);
}

const std::filesystem::path& FileSaver::path() const { return state_->path; }

std::uint64_t FileSaver::next_number() {
  std::lock_guard lock(state_->mutex);
  return ++state_->numbered;
}

void FileSaver::save(std::string bytes) {
  std::optional<Result<void>> known;
  // The pool may start a thread: not under the lock.
  if (state_->hand_over(next_number(), std::move(bytes), std::nullopt, known)) {
    base::post_blocking([state = state_] { State::drain(state); });
  }
}

boost::asio::awaitable<Result<void>> FileSaver::write(std::uint64_t number, std::string bytes) {
  auto reply = base::make_oneshot<Result<void>>();
  std::optional<Result<void>> known;
  bool start = state_->hand_over(number, std::move(bytes), std::move(reply.first), known);
  if (known) co_return *known;
  if (start) base::post_blocking([state = state_] { State::drain(state); });
  std::optional<Result<void>> outcome = co_await reply.second.recv();
  co_return outcome ? std::move(*outcome) : Result<void>(Error("cannot write " + state_->path.string()));
}

boost::asio::awaitable<void> FileSaver::settled() const {
  auto wait = [state = state_] {
    std::unique_lock lock(state->mutex);
    state->idle.wait(lock, [&] { return !state->writing; });
  };
  co_await base::run_blocking(std::move(wait));
}

}  // namespace corvanel::daemon
