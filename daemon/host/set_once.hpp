#pragma once
// A slot that is filled at most once and then read without a lock, for the
// parts of the host state that the run fills after the tasks have started.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace corvanel::daemon {

template <class T>
class SetOnce {
 public:
  // Fills the slot; false (dropping `value`) when it was filled already.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (filled_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    filled_.store(true, std::memory_order_release);
    return true;
  }

  // The value, or null while the slot is empty.
  const T* get() const { return filled_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
  std::atomic<bool> filled_{false};
};

}  // namespace corvanel::daemon
