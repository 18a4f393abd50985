/*
 * Runs jobs on one process-wide set of threads fed from a single queue. submit() either starts a
 * thread or wakes one, and work() gives up the mutex while it waits or runs a job. Jobs still
 * queued at destruction are not run.
 */
#include "base/blocking.hpp"

#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

namespace corvanel::base::detail {

namespace {

// Threads are added while every existing one is busy, up to a limit; they
// stay for the life of the process.
class BlockingPool {
 public:
  static BlockingPool& instance() {
    static BlockingPool pool;
    return pool;
  }

  void submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // A notified thread counts as idle until it has the mutex again, so idle_ is compared with the
    // queue length, not zero: with one idle thread, a second quick submit sees 1 < 2 and starts
    // another.
    if (idle_ < jobs_.size() && threads_.size() < kMaxThreads) {
      threads_.emplace_back([this] { work(); });
    } else {
      wake_.notify_one();
    }
  }

  ~BlockingPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  static constexpr std::size_t kMaxThreads = 128;

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (stopping_) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      // Destroys the captures while unlocked, so a destructor that submits again cannot deadlock
      // on mutex_.
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

void submit_blocking(std::function<void()> job) { BlockingPool::instance().submit(std::move(job)); }

}  // namespace corvanel::base::detail
