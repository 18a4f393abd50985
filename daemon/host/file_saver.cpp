#include "daemon/host/file_saver.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/blocking.hpp"
#include "daemon/host/home_file.hpp"
#include "daemon/host/log.hpp"

namespace corvanel::daemon {

struct FileSaver::State {
  std::filesystem::path path;
  unsigned mode = 0;
  std::mutex mutex;
  std::condition_variable idle;
  std::optional<std::string> pending;  // the newest bytes no write has taken yet
  std::optional<std::string> on_disk;  // what the file is known to hold
  bool writing = false;                // a pool job owns the file
  bool failure_reported = false;

  // The pool job: writes the newest pending bytes until none are left. Only
  // one runs at a time, so the file's writes happen in the order of saves.
  static void drain(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (state->pending) {
      std::string bytes = std::move(*state->pending);
      state->pending.reset();
      if (state->on_disk == bytes) continue;
      lock.unlock();
      auto written = write_atomic(state->path, bytes, state->mode);
      lock.lock();
      if (written) {
        state->on_disk = std::move(bytes);
        state->failure_reported = false;
        continue;
      }
      state->on_disk.reset();
      if (!state->failure_reported) {
        state->failure_reported = true;
        log_line("cannot write " + written.error().message);  // the error names the file
      }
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

void FileSaver::save(std::string bytes) {
  {
    std::lock_guard lock(state_->mutex);
    state_->pending = std::move(bytes);
    if (state_->writing) return;
    state_->writing = true;
  }
  // The pool may start a thread: not under the lock.
  base::post_blocking([state = state_] { State::drain(state); });
}

boost::asio::awaitable<void> FileSaver::settled() const {
  auto wait = [state = state_] {
    std::unique_lock lock(state->mutex);
    state->idle.wait(lock, [&] { return !state->writing; });
  };
  co_await base::run_blocking(std::move(wait));
}

}  // namespace corvanel::daemon
