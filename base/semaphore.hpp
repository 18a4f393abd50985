#pragma once
// Semaphore: a count of permits. acquire() waits for one; the Permit gives it
// back when dropped and may move into another task; try_acquire() works from
// plain code.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/wait_queue.hpp"

namespace corvanel::base {

namespace detail {
struct SemaphoreState {
  explicit SemaphoreState(std::size_t n) : available(n) {}
  std::mutex mutex;
  std::size_t available;
  WaitQueue waiters;
};
}  // namespace detail

class Semaphore {
 public:
  // One permit, given back when dropped.
  class Permit {
   public:
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<detail::SemaphoreState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::SemaphoreState> state_;
  };

  explicit Semaphore(std::size_t permits);

  asio::awaitable<Permit> acquire();
  std::optional<Permit> try_acquire();
  std::size_t available() const;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace corvanel::base
