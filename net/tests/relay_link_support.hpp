#pragma once
// What the relay link tests share: a resolver of the test's own, a clock
// that tells which deadlines were asked of it, and ways to drive an
// io_context and that clock while an operation is under way.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "net/relay_link.hpp"

namespace corvanel::net::testing {

// Answers every look-up with the same addresses (or failure), or holds it
// until released; records what was asked.
class TestResolver {
 public:
  using Addresses = std::vector<boost::asio::ip::tcp::endpoint>;

  TestResolver() = default;
  TestResolver(const TestResolver&) = delete;
  TestResolver& operator=(const TestResolver&) = delete;
  // A held look-up would keep a thread of the blocking pool.
  ~TestResolver() { release(); }

  void answer(Result<Addresses> answer) {
    std::lock_guard lock(state_->mutex);
    state_->answer = std::move(answer);
  }
  void hold() {
    std::lock_guard lock(state_->mutex);
    state_->held = true;
  }
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->held = false;
    }
    state_->released.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> asked() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
  }

  RelayDialer::Resolve resolve() const {
    return [state = state_](const std::string& host, const std::string& port) {
      std::unique_lock lock(state->mutex);
      state->asked.emplace_back(host, port);
      state->released.wait(lock, [&] { return !state->held; });
      return state->answer;
    };
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    Result<Addresses> answer = Addresses{};
    std::vector<std::pair<std::string, std::string>> asked;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A manual clock that also keeps every deadline slept for, so a test can
// tell a wait that started again from the one before it.
class WatchedClock final : public base::Clock {
 public:
  time_point now() const override { return manual.now(); }
  std::chrono::system_clock::time_point wall_now() const override { return manual.wall_now(); }
  boost::asio::awaitable<void> sleep_until(time_point deadline) override {
    {
      std::lock_guard lock(mutex_);
      deadlines_.push_back(deadline);
    }
    return manual.sleep_until(deadline);
  }

  // True while someone sleeps and the last deadline asked for is `deadline`.
  bool sleeping_until(time_point deadline) const {
    std::lock_guard lock(mutex_);
    return manual.sleepers() > 0 && !deadlines_.empty() && deadlines_.back() == deadline;
  }

  // How many sleeps there were so far.
  std::size_t sleeps() const {
    std::lock_guard lock(mutex_);
    return deadlines_.size();
  }
  // How many sleeps after the first `skip` asked for `deadline`.
  std::size_t asked(time_point deadline, std::size_t skip) const {
    std::lock_guard lock(mutex_);
    const auto from = deadlines_.begin() + static_cast<std::ptrdiff_t>(std::min(skip, deadlines_.size()));
    return static_cast<std::size_t>(std::count(from, deadlines_.end(), deadline));
  }

  base::ManualClock manual;

 private:
  mutable std::mutex mutex_;
  std::vector<time_point> deadlines_;
};

// Runs `io` until `done()` holds; false when ten seconds of real time
// passed first (the test then fails instead of hanging).
inline bool run_until(boost::asio::io_context& io, const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    io.run_for(std::chrono::milliseconds(2));
    if (io.stopped()) io.restart();
  }
  return true;
}

// Starts `work` on `io`; its value shows up in the result once it is done.
template <class T>
std::shared_ptr<std::optional<T>> start(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  auto out = std::make_shared<std::optional<T>>();
  auto keep = [](std::shared_ptr<std::optional<T>> out, boost::asio::awaitable<T> work) -> boost::asio::awaitable<void> {
    out->emplace(co_await std::move(work));
  };
  boost::asio::co_spawn(io, keep(out, std::move(work)), boost::asio::detached);
  return out;
}

// Runs what `make()` gives on `io` until it is done, not until `io` runs
// out of work: an open link keeps its reads waiting.
template <class Make>
auto finish(boost::asio::io_context& io, Make make) {
  using T = typename decltype(make())::value_type;
  if constexpr (std::is_void_v<T>) {
    auto done = std::make_shared<bool>(false);
    auto keep = [](std::shared_ptr<bool> done, boost::asio::awaitable<void> work) -> boost::asio::awaitable<void> {
      co_await std::move(work);
      *done = true;
    };
    boost::asio::co_spawn(io, keep(done, make()), boost::asio::detached);
    if (!run_until(io, [&] { return *done; })) throw std::runtime_error("not done in ten seconds");
  } else {
    auto out = start(io, make());
    if (!run_until(io, [&] { return out->has_value(); })) throw std::runtime_error("not done in ten seconds");
    return std::move(**out);
  }
}

}  // namespace corvanel::net::testing
