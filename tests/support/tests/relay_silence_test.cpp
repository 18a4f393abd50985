// A real corvaneld behind the relay stand-in and a device's session to it.
// The stand-in answers pings on its own hop, as relays do, so the pongs the
// device hears every 20 s say nothing of the daemon: only the daemon's own
// keep-alives, carried across, show it is still there.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "core/hex.hpp"
#include "daemon/host/devices.hpp"
#include "net/tests/run_async.hpp"
#include "net/tests/session_fixture.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/relay_device.hpp"
#include "tests/support/relay_standin.hpp"

namespace corvanel::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using daemon::testing::DaemonHome;
using daemon::testing::file_contains;
using daemon::testing::Process;

constexpr const char* kHostId = "h1";
constexpr const char* kHostToken = "host-secret";
constexpr const char* kRunning = "corvaneld running; public key ";

std::string seconds(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 1000.0) + " s";
}

TEST(RelaySilence, ADaemonThatStopsIsFoundSilentWhileTheRelayGoesOnAnswering) {
  RelayStandinOptions options;
  options.host_token = kHostToken;
  RelayStandin relay(options);
  DaemonHome home;
  auto init = home.run("init", {"init", "--relay", relay.url() + "/", "--token", kHostToken, "--host-id", kHostId});
  ASSERT_EQ(init.status, 0) << init.err;
  auto device = noise::Keypair::generate().value();
  ASSERT_TRUE(daemon::add_device(daemon::HomePaths{home.home(), home.tmux_socket()}, "phone", device.public_key));
  std::unique_ptr<Process> daemon = home.start("daemon", {"run"});
  ASSERT_TRUE(file_contains(home.output("daemon.err"), kRunning));
  std::string err = daemon::testing::read_file(home.output("daemon.err"));
  auto key = hex::decode(err.substr(err.find(kRunning) + std::string(kRunning).size(), 64));
  ASSERT_TRUE(key && key->size() == 32);
  Key computer{};
  std::copy(key->begin(), key->end(), computer.begin());
  ASSERT_TRUE(relay.wait_until([](const RelayState& s) { return s.connected(kHostId); }));

  asio::io_context io;
  base::SystemClock clock;
  std::optional<std::string> ended;
  std::chrono::steady_clock::time_point stopped;
  std::chrono::steady_clock::duration silent_for{};
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto dialed = co_await dial_through_relay(relay.url(), kHostId, computer, device, clock);
    EXPECT_TRUE(dialed.session);
    if (!dialed.session) co_return;
    auto stream = co_await dialed.session->request_stream(net::testing::text(R"({"kind":"control"})"));
    EXPECT_TRUE(stream);
    if (!stream) co_return;
    // The daemon's first keep-alive goes out as its session starts, so it
    // is here once the answer to a request is.
    EXPECT_TRUE(co_await stream->stream_send(net::testing::text(R"({"id":1,"op":"list"})")));
    bool answered = false;
    for (;;) {
      auto event = co_await base::timeout(clock, 120s, stream->stream_recv());
      if (!event) break;
      std::string said = net::testing::describe(*event);
      if (said.starts_with("data:")) {
        if (!answered) {
          answered = true;
          daemon->signal(SIGSTOP);
          stopped = std::chrono::steady_clock::now();
        }
        continue;
      }
      ended = said;
      break;
    }
    EXPECT_TRUE(answered);
    silent_for = std::chrono::steady_clock::now() - stopped;
    dialed.session->close_session();
  });
  daemon->signal(SIGCONT);
  std::cerr << "the stopped daemon was found silent after " << seconds(silent_for) << "\n";
  EXPECT_EQ(ended, "reset:peer stopped responding");
  // The daemon's last keep-alive came at most 20 s before it stopped (less a
  // second for timers running late); the device gives up at its first tick
  // more than 60 s after that.
  EXPECT_GE(silent_for, 39s);
  EXPECT_LE(silent_for, 85s);

  // Going on, the daemon takes a new device session through the relay.
  ASSERT_TRUE(relay.wait_until([](const RelayState& s) { return s.connected(kHostId) && s.pairs == 0; }, 60s));
  // Its link to the relay may be starting again after the pause: a dial
  // then finds nobody, and the next one the daemon.
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    const auto until = clock.now() + 60s;
    bool answered = false;
    while (!answered && clock.now() < until) {
      auto dialed = co_await dial_through_relay(relay.url(), kHostId, computer, device, clock);
      answered = dialed.session.has_value();
      if (answered) dialed.session->close_session();
      else co_await clock.sleep_for(1s);
    }
    EXPECT_TRUE(answered);
  });
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0);
}

}  // namespace
}  // namespace corvanel::testing
