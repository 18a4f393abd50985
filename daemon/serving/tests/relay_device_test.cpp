// The real daemon reached through the relay: `corvaneld run` on a temporary
// home registers at the relay stand-in on loopback, and devices dial it
// there. Registration, relays.json, a served control stream, refusals, the
// cut-off of a removed device, the loop's answers to a dropped or a
// replaced connection, and notifications leaving through the relay.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/blocking.hpp"
#include "core/hex.hpp"
#include "daemon/host/devices.hpp"
#include "net/asio_byte_stream.hpp"
#include "net/local_socket.hpp"
#include "daemon/serving/tests/device_fixture.hpp"
#include "daemon/serving/tests/relayed_daemon.hpp"
#include "net/relay_link.hpp"
#include "net/tests/run_async.hpp"
#include "tests/support/account_signer.hpp"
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

TEST(RelayDevice, APhoneWithAnAccountPassIsLetInAndListedUntilItsEnd) {
  corvanel::testing::RelayStandin relay(standin_options());
  test::AccountSigner account;
  RelayedDaemon daemon(relay, {}, {"--account-key", hex::encode(account.public_key())});
  ASSERT_TRUE(daemon.registered());
  auto phone = noise::Keypair::generate().value();
  const std::uint64_t until = now_seconds() + 3600;

  auto wrong_host = account.pass("h2", phone.public_key, until, "Pixel");
  asio::io_context refused_io;
  base::SystemClock clock;
  net::testing::run_async(refused_io, [&]() -> asio::awaitable<void> {
    auto dialed = co_await corvanel::testing::dial_through_relay(relay.url(), kHostId, daemon.computer(), phone, clock,
                                                                 wrong_host);
    EXPECT_FALSE(dialed.session.has_value());
  });
  EXPECT_TRUE(load_devices(daemon.paths()).value().empty());

  asio::io_context io;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto dialed = co_await corvanel::testing::dial_through_relay(relay.url(), kHostId, daemon.computer(), phone, clock,
                                                                 account.pass(kHostId, phone.public_key, until, "Pixel"));
    EXPECT_TRUE(dialed.session.has_value());
    if (dialed.session) dialed.session->close_session();
  });
  EXPECT_TRUE(daemon.logged("let in a device signed in to your account: Pixel (" + hex::encode(phone.public_key) + ")"));
  auto listed = load_devices(daemon.paths()).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].public_key, hex::encode(phone.public_key));
  EXPECT_EQ(listed[0].until, until);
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
    const auto connected = std::chrono::steady_clock::now();
    base::SystemClock clock;
    {
      DeviceStream control = co_await open_stream(*dialed.session, R"({"kind":"control"})");
      co_await control.send(R"({"id":1,"op":"hello"})");
      EXPECT_EQ((co_await control.next_json()).at("re"), 1);
    }
    co_await clock.sleep_until(corvanel::daemon::testing::between_device_checks(connected));
    EXPECT_TRUE(save_devices(daemon.paths(), {}));
    const auto removed = std::chrono::steady_clock::now();
    // A stream every 200 ms, more often than the access check runs.
    std::string reason;
    while (std::chrono::steady_clock::now() - removed < 20s) {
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
    // The check runs every 2 s and this removal falls between two: later
    // than two more checks means they did not cut the device.
    EXPECT_LT(std::chrono::steady_clock::now() - removed, 5s);
  });
  EXPECT_TRUE(daemon.logged("device access ended"));
}

TEST(RelayDevice, RegistersAgainAfterTheRelayDropsTheConnection) {
  corvanel::testing::RelayStandin relay(standin_options());
  RelayedDaemon daemon(relay);
  ASSERT_TRUE(daemon.registered());
  relay.drop_host(kHostId);
  EXPECT_TRUE(daemon.logged("lost the relay connection (the relay's end went without a close)"));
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

// Whether this computer's status, read over attach.sock, shows a connection
// of the device open, once it reads `here` (or ten seconds have passed).
bool device_here(const RelayedDaemon& daemon, const Key& device, bool here) {
  asio::io_context io;
  base::SystemClock clock;
  bool seen = !here;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto socket = co_await net::connect_socket(executor, daemon.home().file("attach.sock"));
    EXPECT_TRUE(socket.ok());
    if (!socket) co_return;
    auto [reader, writer] = net::detail::split_stream(std::move(*socket));
    auto session = co_await testing::connect_device(std::move(reader), std::move(writer), daemon.computer(), clock);
    EXPECT_TRUE(session.has_value());
    if (!session) co_return;
    DeviceStream control = co_await open_stream(*session, R"({"kind":"control"})");
    auto end = std::chrono::steady_clock::now() + 10s;
    while (seen != here && std::chrono::steady_clock::now() < end) {
      co_await control.send(R"({"id":1,"op":"local"})");
      // Events such as the terminal list may come before the reply.
      json::value status;
      do {
        status = co_await control.next_json();
      } while (status.is_object() && status.as_object().if_contains("re") == nullptr);
      if (!status.is_object() || !status.as_object().contains("data")) break;
      for (const json::value& entry : status.at("data").at("devices").as_array()) {
        if (entry.at("key").as_string() == hex::encode(device)) seen = entry.at("here").as_bool();
      }
      if (seen != here) co_await clock.sleep_for(20ms);
    }
    session->close_session();
  });
  return seen == here;
}

asio::awaitable<void> register_push(DeviceStream& control, const std::string& token) {
  co_await control.send(R"({"id":5,"op":"push","os":"android","token":")" + token + R"("})");
  // Events may come first; null is the stream's end.
  json::value answer;
  do {
    answer = co_await control.next_json();
  } while (answer.is_object() && answer.as_object().if_contains("re") == nullptr);
  const json::object* reply = answer.if_object();
  EXPECT_TRUE(reply != nullptr && reply->if_contains("ok") != nullptr && reply->at("ok") == true)
      << json::serialize(answer);
}

std::vector<json::value> pushes_sent(const corvanel::testing::RelayState& state) {
  std::vector<json::value> pushes;
  for (const std::string& text : state.host_texts) {
    json::value value = json::parse(text);
    if (value.is_object() && value.as_object().contains("t") && value.at("t") == "push") pushes.push_back(value);
  }
  return pushes;
}

TEST(RelayDevice, APhoneAwayIsToldThroughTheRelayAndAGoneAddressIsForgotten) {
  corvanel::testing::RelayStandin relay(standin_options());
  relay.answer_pushes("gone");
  // A terminal whose agent was working when the daemon last stopped.
  RelayedDaemon daemon(relay, [](const DaemonHome& home) {
    EXPECT_EQ(home.tmux({"new-session", "-d", "-s", "p-ab12cd34", "sleep 100000"}), 0);
    testing::write_file(home.file("status.json"),
                        R"({"v":1,"terms":{"ab12cd34":{"status":{"state":"working","updatedAt":1000},)"
                        R"("reporter":"claude"}}})");
  });
  ASSERT_TRUE(daemon.registered());
  auto away = noise::Keypair::generate().value();
  auto here = noise::Keypair::generate().value();
  daemon.list(away);
  daemon.list(here);
  const std::string away_token = "away-phone-token-1";
  const std::string here_token = "here-phone-token-2";

  as_device(relay, daemon, away, [&](corvanel::testing::RelayDialed& dialed) -> asio::awaitable<void> {
    EXPECT_TRUE(dialed.session.has_value());
    if (!dialed.session) co_return;
    DeviceStream control = co_await open_stream(*dialed.session, R"({"kind":"control"})");
    co_await register_push(control, away_token);
  });
  ASSERT_TRUE(device_here(daemon, away.public_key, false));

  as_device(relay, daemon, here, [&](corvanel::testing::RelayDialed& dialed) -> asio::awaitable<void> {
    EXPECT_TRUE(dialed.session.has_value());
    if (!dialed.session) co_return;
    DeviceStream control = co_await open_stream(*dialed.session, R"({"kind":"control"})");
    co_await register_push(control, here_token);
    EXPECT_TRUE(file_contains(daemon.home().file("push.json"), here_token));
    EXPECT_TRUE(pushes_sent(relay.state()).empty());
    // The agent's terminal goes while it was working: it stopped before it was done.
    EXPECT_EQ(daemon.home().tmux({"kill-session", "-t", "=p-ab12cd34"}), 0);
    EXPECT_TRUE(co_await relay.until([](const auto& state) { return !pushes_sent(state).empty(); }));
  });
  // The relay's "gone" answer removes the address it was sent to.
  auto end = std::chrono::steady_clock::now() + 20s;
  while (testing::read_file(daemon.home().file("push.json")).find(away_token) != std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  auto pushes = pushes_sent(relay.state());
  ASSERT_EQ(pushes.size(), 1u) << daemon.log();
  EXPECT_EQ(pushes[0].at("to").as_string(), away_token);
  EXPECT_EQ(pushes[0].at("os"), "android");
  EXPECT_EQ(pushes[0].at("term"), "ab12cd34");
  EXPECT_EQ(pushes[0].at("title"), "A terminal stopped before it was done");
  std::string push_file = testing::read_file(daemon.home().file("push.json"));
  EXPECT_EQ(push_file.find(away_token), std::string::npos) << push_file;
  EXPECT_NE(push_file.find(here_token), std::string::npos) << push_file;
}

std::size_t lines_of(const std::string& log) { return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')); }

std::size_t count_of(const std::string& log, const std::string& text) {
  std::size_t count = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// 200 dials at once that never say hello: the oldest silent ones give way,
// so a device that says hello at once gets in well before the 15 s hello
// limit that held dials wait out (then with a few lines, not one each).
// How soon it gets in is a figure of the benchmark, not a bound here.
TEST(RelayDevice, SilentDialsLeaveRoomForADevice) {
  auto options = standin_options();
  options.pending_limit = 400;
  options.answer_limit = 60s;
  corvanel::testing::RelayStandin relay(options);
  RelayedDaemon daemon(relay);
  ASSERT_TRUE(daemon.registered());
  auto device = noise::Keypair::generate().value();
  daemon.list(device);
  asio::io_context io;
  base::SystemClock clock;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto ready = std::make_shared<std::atomic<int>>(0);
    std::vector<base::Task> silent;
    for (int i = 0; i < 200; ++i) silent.push_back(base::spawn(executor, silent_dial(relay.url(), ready)));
    EXPECT_TRUE(co_await relay.until([](const auto& state) { return state.announced.size() >= 200; }));
    const auto began = std::chrono::steady_clock::now();
    auto dialed = co_await corvanel::testing::dial_through_relay(relay.url(), kHostId, daemon.computer(), device, clock);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(dialed.session.has_value());
    std::cerr << "a device got in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after 200 silent dials\n";
    EXPECT_LT(took, 8s) << "the device waited for a silent dial's hello limit";
    if (dialed.session) {
      DeviceStream control = co_await open_stream(*dialed.session, R"({"kind":"control"})");
      co_await control.send(R"({"id":1,"op":"hello"})");
      EXPECT_EQ((co_await control.next_json()).at("re"), 1);
      dialed.session->close_session();
    }
    EXPECT_GE(ready->load(), 64);
    // The dials still held wait out their hello limit.
    auto waited = [&daemon] { return daemon.logged("rejected a connection: timed out waiting for the client's hello", 40s); };
    EXPECT_TRUE(co_await base::run_blocking(std::move(waited)));
  });
  const std::string log = daemon.log();
  EXPECT_LE(count_of(log, "rejected a connection"), 12u) << log;
  EXPECT_EQ(log.find("too many devices waiting"), std::string::npos) << log;
}

// A relay gone bad floods the computer with dials it cannot take and a
// place of 10,000 characters: the log gets a few lines with their counts,
// the place is cut, and a device still gets in afterwards.
TEST(RelayDevice, AHostileRelayGivesAFewLines) {
  corvanel::testing::RelayStandin relay(standin_options());
  RelayedDaemon daemon(relay);
  ASSERT_TRUE(daemon.registered());
  auto device = noise::Keypair::generate().value();
  daemon.list(device);
  const std::size_t before = lines_of(daemon.log());
  std::vector<std::string> bad;
  for (int i = 0; i < 20000; ++i) {
    switch (i % 3) {
      case 0:
        bad.push_back(R"({"t":"incoming"})");
        break;
      case 1:
        bad.push_back(R"({"t":"incoming","conn":"not a\nconnection id"})");
        break;
      default:
        bad.push_back(R"({"t":"incoming","conn":"unknown)" + std::to_string(i) + R"("})");
        break;
    }
  }
  relay.tell_host(kHostId, std::move(bad));
  relay.set_relays({relay.url(), "wss://" + std::string(10000, 'p') + "\n.example"});
  // The place is read after the 20,000 dials: about 5 s here, several times
  // that on a machine running twice as many tests as it has cores.
  EXPECT_TRUE(daemon.logged("ignoring relay place wss://ppp", 120s));
  EXPECT_TRUE(daemon.logged("ignored a dial with an unusable connection id"));
  // The flood is behind the loop once a device gets in.
  bool in = false;
  for (int attempt = 0; attempt < 20 && !in; ++attempt) {
    as_device(relay, daemon, device, [&](corvanel::testing::RelayDialed& dialed) -> asio::awaitable<void> {
      in = dialed.session.has_value();
      co_return;
    });
  }
  EXPECT_TRUE(in);
  const std::string log = daemon.log();
  EXPECT_LE(lines_of(log) - before, 40u) << log.substr(0, 20000);
  // The place is cut to 200 characters and its line feed written out.
  auto at = log.find("ignoring relay place wss://");
  ASSERT_NE(at, std::string::npos);
  std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_LT(line.size(), 300u) << line;
  EXPECT_NE(line.find("…"), std::string::npos) << line;
}

}  // namespace
}  // namespace corvanel::daemon
