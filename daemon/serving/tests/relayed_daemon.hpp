#pragma once
// The corvaneld binary registered at the relay stand-in on loopback, for
// the tests and the benchmark of devices that dial it there.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/hex.hpp"
#include "core/noise.hpp"
#include "daemon/host/devices.hpp"
#include "net/websocket.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/relay_standin.hpp"

namespace corvanel::daemon {

inline constexpr const char* kHostId = "h1";
inline constexpr const char* kHostToken = "host-secret";

// A daemon set up for the stand-in and running, with its public key.
class RelayedDaemon {
 public:
  // `prepare` runs on the initialised home before the daemon starts.
  // `init_options` are added to the `init` command.
  explicit RelayedDaemon(corvanel::testing::RelayStandin& relay,
                         const std::function<void(const testing::DaemonHome&)>& prepare = {},
                         const std::vector<std::string>& init_options = {})
      : relay_(relay) {
    std::vector<std::string> init_args = {"init", "--relay", relay.url() + "/", "--token", kHostToken, "--host-id", kHostId};
    init_args.insert(init_args.end(), init_options.begin(), init_options.end());
    auto init = home_.run("init", init_args);
    EXPECT_EQ(init.status, 0) << init.err;
    if (prepare) prepare(home_);
    daemon_ = home_.start("daemon", {"run"});
    const std::string announced = "corvaneld running; public key ";
    EXPECT_TRUE(testing::file_contains(home_.output("daemon.err"), announced));
    std::string err = testing::read_file(home_.output("daemon.err"));
    auto at = err.find(announced);
    auto key = hex::decode(err.substr(at + announced.size(), 64));
    if (key && key->size() == 32) std::copy(key->begin(), key->end(), computer_.begin());
  }
  ~RelayedDaemon() {
    daemon_->signal(SIGTERM);
    EXPECT_EQ(daemon_->wait(), 0);
  }

  const testing::DaemonHome& home() const { return home_; }
  const Key& computer() const { return computer_; }
  std::string log() const { return testing::read_file(home_.output("daemon.err")); }
  bool logged(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    return testing::file_contains(home_.output("daemon.err"), text, limit);
  }
  bool registered(std::size_t times = 1) {
    return relay_.wait_until([times](const auto& state) { return state.registrations_of(kHostId) >= times; });
  }
  HomePaths paths() const { return HomePaths{home_.home(), home_.tmux_socket()}; }
  void list(const noise::Keypair& device) { ASSERT_TRUE(add_device(paths(), "phone", device.public_key)); }

 private:
  corvanel::testing::RelayStandin& relay_;
  testing::DaemonHome home_;
  std::unique_ptr<testing::Process> daemon_;
  Key computer_{};
};

inline corvanel::testing::RelayStandinOptions standin_options() {
  corvanel::testing::RelayStandinOptions options;
  options.host_token = kHostToken;
  return options;
}

// A dial that reads the relay's "ready" and then says nothing, until dropped.
inline boost::asio::awaitable<void> silent_dial(std::string url, std::shared_ptr<std::atomic<int>> ready) {
  auto opened = co_await net::connect_websocket(url + "/v1/dial?host=" + kHostId, nullptr);
  if (!opened) co_return;
  bool counted = false;
  for (;;) {
    auto item = co_await opened->read();
    if (!item || !item->has_value() || (*item)->kind == net::WsKind::Close) break;
    if ((*item)->kind == net::WsKind::Text && !counted) {
      counted = true;
      ++*ready;
    }
  }
}

}  // namespace corvanel::daemon
