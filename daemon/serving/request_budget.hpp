#pragma once
// What the control streams of one connection may hold at once in requests
// not yet answered, pieces still being joined included: without it one
// connection could open many streams, start a long request on each and
// take the daemon's memory. Each stream holds a share that it sets as its
// request grows and gives back once answered or gone.

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace corvanel::daemon {

inline constexpr std::size_t kConnectionRequestBytes = 8 * 1024 * 1024;

// One connection's total. Thread-safe: its streams run on strands of their own.
class RequestBudget {
 public:
  explicit RequestBudget(std::size_t limit = kConnectionRequestBytes) : limit_(limit) {}

 private:
  friend class RequestShare;
  // Moves a share from `held` to `wanted` bytes; false, changing nothing,
  // when the total would pass the limit.
  bool resize(std::size_t held, std::size_t wanted);

  std::mutex mutex_;
  const std::size_t limit_;
  std::size_t used_ = 0;
};

// One stream's share of its connection's budget.
class RequestShare {
 public:
  explicit RequestShare(std::shared_ptr<RequestBudget> budget) : budget_(std::move(budget)) {}
  RequestShare(const RequestShare&) = delete;
  RequestShare& operator=(const RequestShare&) = delete;
  ~RequestShare() { (void)hold(0); }

  // Sets the share to `bytes`; false, keeping the share as it was, when the
  // connection's total would pass its limit.
  bool hold(std::size_t bytes);

 private:
  std::shared_ptr<RequestBudget> budget_;
  std::size_t held_ = 0;
};

}  // namespace corvanel::daemon
