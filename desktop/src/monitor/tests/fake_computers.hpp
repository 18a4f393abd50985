#pragma once
// Kept computers for the monitor's tests: the visible list and the open
// connections are the test's to set, and each connection of a watcher's
// own is made by the test's `connect` (none when it is not set), its
// attempts noted with the clock's time.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "desktop/src/monitor/computers.hpp"

namespace corvanel::desktop::testing {

class FakeComputers : public Computers {
 public:
  explicit FakeComputers(base::Clock& clock) : clock_(clock) {}

  boost::asio::awaitable<std::vector<VisibleMachine>> visible_machines() override {
    std::lock_guard lock(mutex_);
    co_return visible;
  }
  base::WatchReceiver<OpenConnections> open_connections() override { return connections_.subscribe(); }
  bool is_team(std::string_view id) const override { return id.starts_with("team."); }
  boost::asio::awaitable<std::optional<net::Session>> connect_machine(std::string id) override {
    std::function<boost::asio::awaitable<std::optional<net::Session>>(const std::string&)> make;
    {
      std::lock_guard lock(mutex_);
      attempts.push_back(clock_.now());
      make = connect;
    }
    if (!make) co_return std::nullopt;
    co_return co_await make(id);
  }

  void set_visible(std::vector<VisibleMachine> machines) {
    std::lock_guard lock(mutex_);
    visible = std::move(machines);
  }
  // Enters the connections (or only says that something changed).
  void set_connections(OpenConnections open) { connections_.send(std::move(open)); }
  std::vector<base::Clock::time_point> attempts_made() {
    std::lock_guard lock(mutex_);
    return attempts;
  }

  std::function<boost::asio::awaitable<std::optional<net::Session>>(const std::string&)> connect;

 private:
  base::Clock& clock_;
  std::mutex mutex_;
  std::vector<VisibleMachine> visible;
  std::vector<base::Clock::time_point> attempts;
  base::WatchSender<OpenConnections> connections_ = base::make_watch(OpenConnections{}).first;
};

}  // namespace corvanel::desktop::testing
