// The real daemon reached through the relay: `corvaneld run` on a temporary
// home registers at the relay stand-in on loopback, and devices dial it
// there. Registration, relays.json, a served control stream, refusals, the
// cut-off of a removed device, and the loop's answers to a dropped or a
// replaced connection.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/hex.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/serving/tests/device_fixture.hpp"
#include "net/relay_link.hpp"
#include "net/tests/run_async.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/relay_device.hpp"
#include "tests/support/relay_standin.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::DaemonHome;
using testing::DeviceStream;
using testing::file_contains;
using testing::open_stream;

constexpr const char* kHostId = "h1";
constexpr const char* kHostToken = "host-secret";

// A daemon set up for the stand-in and running, with its public key.
class RelayedDaemon {
 public:
  explicit RelayedDaemon(corvanel::testing::RelayStandin& relay) : relay_(relay) {
    auto init = home_.run("init", {"init", "--relay", relay.url() + "/", "--token", kHostToken, "--host-id", kHostId});
    EXPECT_EQ(init.status, 0) << init.err;
    daemon_ = home_.start("daemon", {"run"});
    const std::string announced = "corvaneld running; public key ";
    EXPECT_TRUE(file_contains(home_.output("daemon.err"), announced));
    std::string err = testing::read_file(home_.output("daemon.err"));
    auto at = err.find(announced);
    auto key = hex::decode(err.substr(at + announced.size(), 64));
    if (key && key->size() == 32) std::copy(key->begin(), key->end(), computer_.begin());
  }
  ~RelayedDaemon() {
    daemon_->signal(SIGTERM);
    EXPECT_EQ(daemon_->wait(), 0);
  }

  const DaemonHome& home() const { return home_; }
  const Key& computer() const { return computer_; }
  std::string log() const { return testing::read_file(home_.output("daemon.err")); }
  bool logged(const std::string& text, std::chrono::milliseconds limit = 30s) const {
    return file_contains(home_.output("daemon.err"), text, limit);
  }
  bool registered(std::size_t times = 1) {
    return relay_.wait_until([times](const auto& state) { return state.registrations_of(kHostId) >= times; });
  }
  HomePaths paths() const { return HomePaths{home_.home(), home_.tmux_socket()}; }
  void list(const noise::Keypair& device) { ASSERT_TRUE(add_device(paths(), "phone", device.public_key)); }

 private:
  corvanel::testing::RelayStandin& relay_;
  DaemonHome home_;
  std::unique_ptr<testing::Process> daemon_;
  Key computer_{};
};

// Dials the daemon through the stand-in and runs `body` on the device's session.
void as_device(corvanel::testing::RelayStandin& relay, const RelayedDaemon& daemon, const noise::Keypair& device,
               std::function<asio::awaitable<void>(corvanel::testing::RelayDialed&)> body) {
  asio::io_context io;
  base::SystemClock clock;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto dialed = co_await corvanel::testing::dial_through_relay(relay.url(), kHostId, daemon.computer(), device, clock);
    co_await body(dialed);
    if (dialed.session) dialed.session->close_session();
  });
}

corvanel::testing::RelayStandinOptions standin_options() {
  corvanel::testing::RelayStandinOptions options;
  options.host_token = kHostToken;
  return options;
}

TEST(RelayDevice, RegistersWritesItsPlacesAndServesADevice) {
  corvanel::testing::RelayStandin relay(standin_options());
  RelayedDaemon daemon(relay);
  ASSERT_TRUE(daemon.registered());
  EXPECT_TRUE(daemon.logged("connected to the relay at " + relay.url()));
  EXPECT_TRUE(file_contains(daemon.home().file("relays.json"), "\"at\": \"" + relay.url() + "\""));
  EXPECT_EQ(relay.state().registrations.front().key, std::nullopt);

  auto device = noise::Keypair::generate().value();
  daemon.list(device);
  as_device(relay, daemon, device, [&](corvanel::testing::RelayDialed& dialed) -> asio::awaitable<void> {
    EXPECT_TRUE(dialed.session.has_value());
    if (!dialed.session) co_return;
    DeviceStream control = co_await open_stream(*dialed.session, R"({"kind":"control"})");
    co_await control.send(R"({"id":1,"op":"hello"})");
    json::value hello = co_await control.next_json();
    EXPECT_EQ(hello.at("re"), 1);
    EXPECT_EQ(hello.at("data").at("relays"), json::array{json::value(relay.url())});
    // A device through the relay is not this computer's own client.
    co_await control.send(R"({"id":2,"op":"local"})");
    EXPECT_EQ((co_await control.next_json()).at("error"), "only on this computer");
  });
  EXPECT_EQ(daemon.log().find("rejected a connection"), std::string::npos) << daemon.log();
}

TEST(RelayDevice, AnUnlistedDeviceIsRefusedWithAPlainClose) {
  corvanel::testing::RelayStandin relay(standin_options());
  RelayedDaemon daemon(relay);
  ASSERT_TRUE(daemon.registered());
  auto stranger = noise::Keypair::generate().value();
  as_device(relay, daemon, stranger, [&](corvanel::testing::RelayDialed& dialed) -> asio::awaitable<void> {
    EXPECT_FALSE(dialed.session.has_value());
    EXPECT_TRUE(dialed.closed.has_value());
    if (dialed.closed) {
      EXPECT_EQ(dialed.closed->kind, net::WsKind::Close);
      EXPECT_EQ(dialed.closed->close_code, 0);
      EXPECT_TRUE(dialed.closed->data.empty());
    }
    co_return;
  });
  EXPECT_TRUE(daemon.logged("rejected a connection: the computer did not accept this device (or the key is wrong)"));
}

TEST(RelayDevice, ADeviceRemovedWhileItKeepsOpeningStreamsIsCutOff) {
  corvanel::testing::RelayStandin relay(standin_options());
  RelayedDaemon daemon(relay);
  ASSERT_TRUE(daemon.registered());
  auto device = noise::Keypair::generate().value();
  daemon.list(device);
  as_device(relay, daemon, device, [&](corvanel::testing::RelayDialed& dialed) -> asio::awaitable<void> {
    EXPECT_TRUE(dialed.session.has_value());
    if (!dialed.session) co_return;
    {
      DeviceStream control = co_await open_stream(*dialed.session, R"({"kind":"control"})");
      co_await control.send(R"({"id":1,"op":"hello"})");
      EXPECT_EQ((co_await control.next_json()).at("re"), 1);
    }
    EXPECT_TRUE(save_devices(daemon.paths(), {}));
    const auto removed = std::chrono::steady_clock::now();
    base::SystemClock clock;
    // A stream every 200 ms, more often than the access check runs.
    std::string reason;
    while (std::chrono::steady_clock::now() - removed < 10s) {
      DeviceStream control = co_await open_stream(*dialed.session, R"({"kind":"control"})");
      reason = co_await [&]() -> asio::awaitable<std::string> {
        auto next = co_await base::timeout(clock, 200ms, control.reset_reason());
        co_return next.value_or("");
      }();
      if (!reason.empty()) break;
    }
    // The computer ends its streams with "access revoked" and sends nothing
    // more: the device sees its connection end.
    EXPECT_FALSE(reason.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - removed, 4s);
  });
  EXPECT_TRUE(daemon.logged("device access ended"));
}

TEST(RelayDevice, RegistersAgainAfterTheRelayDropsTheConnection) {
  corvanel::testing::RelayStandin relay(standin_options());
  RelayedDaemon daemon(relay);
  ASSERT_TRUE(daemon.registered());
  relay.drop_host(kHostId);
  EXPECT_TRUE(daemon.logged("lost the relay connection"));
  EXPECT_TRUE(daemon.registered(2));
  EXPECT_TRUE(relay.wait_until([](const auto& state) { return state.connected(kHostId); }));
}

// Registers as the daemon's host id, as a copied home folder would.
void register_impostor(corvanel::testing::RelayStandin& relay) {
  asio::io_context io;
  base::SystemClock clock;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    net::RelayDialer dialer{.clock = &clock, .tls = nullptr, .resolve = net::resolve_with_system};
    auto link = co_await net::relay_connect(dialer, relay.url() + "/v1/host?host=" + kHostId, kHostToken);
    EXPECT_TRUE(link.ok());
    // Holding it is not needed: the relay has given the place away already.
  });
}

TEST(RelayDevice, TwoReplacesInAShortTimeWaitFiveMinutes) {
  corvanel::testing::RelayStandin relay(standin_options());
  RelayedDaemon daemon(relay);
  ASSERT_TRUE(daemon.registered());
  register_impostor(relay);
  EXPECT_TRUE(daemon.logged("the relay gave this computer's place to a newer connection"));
  // Back after 5 s (and up to a quarter more), replacing the impostor.
  EXPECT_TRUE(daemon.registered(3));
  register_impostor(relay);
  EXPECT_TRUE(daemon.logged("another computer is connected to the relay as this one (h1). If ~/.corvanel was copied "
                            "to it, set that computer up as its own. Retrying in 5 minutes"));
  const std::size_t registrations = relay.state().registrations_of(kHostId);
  // The 5-second wait would have brought it back by now.
  EXPECT_FALSE(relay.wait_until(
      [registrations](const auto& state) { return state.registrations_of(kHostId) > registrations; }, 8s));
}

}  // namespace
}  // namespace corvanel::daemon
