#pragma once
// Two flags the whole application shares. OneAtATime keeps the long host
// operations (starting or setting up the daemon, taking it over, updating)
// from running twice at once: a second one is refused at once, never made
// to wait. Quitting says that an exit was asked for, so the run-event
// handler lets it through.

#include <atomic>
#include <memory>
#include <optional>

namespace corvanel::desktop {

class OneAtATime {
 public:
  // Held while the operation runs; dropping it frees the flag, whether the
  // operation succeeded or failed.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    friend class OneAtATime;
    explicit Guard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<std::atomic<bool>> flag_;
  };

  // None when another operation holds it.
  std::optional<Guard> take();

 private:
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
};

// The folder dialog's flag: one dialog at a time, by the same exchange.
using Picking = OneAtATime;

class Quitting {
 public:
  // Once set it stays set.
  void set() { flag_.store(true); }
  bool is_set() const { return flag_.load(); }

 private:
  std::atomic<bool> flag_{false};
};

}  // namespace corvanel::desktop
