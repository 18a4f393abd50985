/*
 * Runs the computer's side of a direct path, `accept_verified_path`, against devices dialling over
 * loopback, and checks which of them becomes the path. A device connects with the certificate as
 * its pin, opens a stream and sends the secret in a frame; the computer's side checks the peer's
 * address and the secret, then hands back the connection and the stream's receiving half. The
 * check limit runs on the system clock, so refusals take seconds of real time. `dial` reports no
 * failure, so the tests judge by the path returned, by connections dropped and by outer timeouts.
 */
#include "net/quic_path.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "net/tests/run_async.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

const PathSecret kSecret{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Port 0 lets the system choose a free port, which the tests read back with `local_endpoint`.
udp::socket loopback_socket(asio::io_context& io) {
  return udp::socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
}

// Builds a frame as a four-byte length, highest byte first, and the body: 16 bytes of secret are
// preceded by 0, 0, 0, 16. `announced` replaces the length without changing the body, for a frame
// that claims more than it holds.
Bytes frame(ByteView body, std::optional<std::uint32_t> announced = std::nullopt) {
  std::uint32_t n = announced.value_or(static_cast<std::uint32_t>(body.size()));
  Bytes out{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

asio::awaitable<Result<void>> write_all(ByteWriter& writer, Bytes bytes) {
  ByteView rest(bytes);
  while (!rest.empty()) {
    // A write may take part of the bytes, so the rest is offered again until nothing is left.
    auto n = co_await writer.write_some(rest);
    if (!n.ok()) co_return n.error();
    rest = rest.subspan(*n);
  }
  co_return Result<void>{};
}

// A device: connects, opens its first stream, sends `first`, and keeps the
// connection until the test ends.
struct Device {
  // Members are destroyed in reverse order, so the stream and the connection go before the
  // endpoint they run on.
  QuicEndpoint endpoint;
  std::optional<QuicConnection> connection;
  std::optional<QuicStream> stream;
};

// Fills `device` step by step, so what is set afterwards tells how far it got. Without `first` it
// stops at a connection that has no stream, which is a device that says nothing.
asio::awaitable<void> dial(Device& device, udp::endpoint server, Bytes pin, std::optional<Bytes> first) {
  auto connection = co_await device.endpoint.connect(server, std::move(pin));
  if (!connection.ok()) co_return;
  device.connection.emplace(std::move(*connection));
  if (!first) co_return;
  auto stream = co_await device.connection->open_stream();
  if (!stream.ok()) co_return;
  device.stream.emplace(*stream);
  auto writer = stream->writer();
  co_await write_all(*writer, std::move(*first));
}

TEST(VerifiedPath, Table) {
  Bytes right(kSecret.begin(), kSecret.end());
  Bytes off = right;
  off[7] ^= 1;
  // The lengths on both sides of 16, one too short and one that begins with the whole secret, show
  // that the length must match and not just a prefix.
  Bytes fifteen(right.begin(), right.end() - 1);
  Bytes seventeen = right;
  seventeen.push_back(0);
  struct Case {
    const char* name;
    Bytes first;
    bool verified;
  };
  std::vector<Case> cases{{"right secret", frame(right), true},
                          {"one byte off", frame(off), false},
                          {"15 bytes", frame(fifteen), false},
                          {"17 bytes beginning with the secret", frame(seventeen), false},
                          {"over-long frame, secret after its header", frame(right, 71681), false}};
  for (const Case& c : cases) {
    asio::io_context io;
    base::SystemClock clock;
    PathCertificate certificate = make_certificate().value();
    bool verified = false;
    testing::run_async(io, [&]() -> asio::awaitable<void> {
      auto endpoints = make_quic_endpoints(loopback_socket(io), std::nullopt, certificate);
      EXPECT_TRUE(endpoints.ok());
      if (!endpoints.ok()) co_return;
      EXPECT_EQ(endpoints->size(), 1u);
      udp::endpoint address = endpoints->front().local_endpoint();
      Device device{QuicEndpoint::client(loopback_socket(io)).value(), {}, {}};
      auto executor = co_await asio::this_coro::executor;
      // Dialling and accepting need each other to make progress, so the dial runs as its own task.
      base::Task dialling = base::spawn(executor, dial(device, address, certificate.cert_der, c.first));
      auto wait = [&]() -> asio::awaitable<void> {
        VerifiedPath path = co_await accept_verified_path(*endpoints, kSecret, [](const udp::endpoint&) { return true; }, clock);
        // What the device sends next on the stream is the path check's.
        auto writer = device.stream->writer();
        // `device.stream` is set by now: the path was verified from a secret that `dial` writes
        // only after storing the stream.
        co_await write_all(*writer, frame(as_bytes("after")));
        FrameReader frames(*path.receive);
        Received next = co_await frames.read_frame();
        // Reading this exact frame shows that the check took the first frame and not a byte beyond
        // it.
        EXPECT_TRUE(next.ok() && next.value() && as_text(**next) == "after");
      };
      // A refused device is dropped at its 4 s check limit; 6 s is plenty.
      verified = co_await base::timeout(clock, c.verified ? 10s : 6s, wait());
      // `dial` works on `device` by reference and must be done before `device` goes.
      co_await dialling.join();
    });
    EXPECT_EQ(verified, c.verified) << c.name;
  }
}

// Waits until the device's connection is closed by the computer.
asio::awaitable<void> until_dropped(Device& device) {
  // With no stream there is nothing to read from, so this returns at once. A caller that must see
  // a real drop has to make sure first that the stream is open.
  if (!device.connection || !device.stream) co_return;
  auto reader = device.stream->reader();
  Bytes buffer(64);
  for (;;) {
    auto n = co_await reader->read_some(buffer);
    // An error or zero bytes, the end of the stream, both count as dropped.
    if (!n.ok() || *n == 0) co_return;
  }
}

// The order of the devices matters: eight silent ones fill the checks, then come a stranger and a
// ninth while those still run, and last the newcomers, one of which must get in.
TEST(VerifiedPath, OnlyAnAllowedPeerAndNoNinthCheck) {
  asio::io_context io;
  base::SystemClock clock;
  PathCertificate certificate = make_certificate().value();
  Bytes right = frame(Bytes(kSecret.begin(), kSecret.end()));
  auto allowed = std::make_shared<std::vector<udp::endpoint>>();
  // Held by pointer because `dial` and the lambdas keep references to a device while later ones
  // make the vector grow.
  std::vector<std::unique_ptr<Device>> devices;
  udp::endpoint verified_from;
  udp::endpoint stranger_at, ninth_at;
  std::size_t devices_left = 0;
  testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto endpoints = make_quic_endpoints(loopback_socket(io), std::nullopt, certificate);
    if (!endpoints.ok()) co_return;
    udp::endpoint address = endpoints->front().local_endpoint();
    auto device = [&](bool allow) -> Device& {
      devices.push_back(std::make_unique<Device>(Device{QuicEndpoint::client(loopback_socket(io)).value(), {}, {}}));
      // The address is listed before the device dials, so the check already finds it when the
      // connection comes in.
      if (allow) allowed->push_back(devices.back()->endpoint.local_endpoint());
      return *devices.back();
    };
    auto accepting = [&]() -> asio::awaitable<void> {
      auto check = [allowed](const udp::endpoint& from) {
        return std::find(allowed->begin(), allowed->end(), from) != allowed->end();
      };
      VerifiedPath path = co_await accept_verified_path(*endpoints, kSecret, check, clock);
      verified_from = path.connection.remote();
    };
    auto dialling = [&]() -> asio::awaitable<void> {
      // Eight allowed devices that say nothing hold every check.
      for (int i = 0; i < 8; ++i) co_await dial(device(true), address, certificate.cert_der, std::nullopt);
      // A stranger with the right secret, from an address not punched.
      Device& stranger = device(false);
      stranger_at = stranger.endpoint.local_endpoint();
      co_await dial(stranger, address, certificate.cert_der, right);
      co_await until_dropped(stranger);
      // A ninth allowed device while the eight checks run.
      Device& ninth = device(true);
      ninth_at = ninth.endpoint.local_endpoint();
      co_await dial(ninth, address, certificate.cert_der, right);
      co_await until_dropped(ninth);
      // Once the silent ones are dropped at their 4 s, a newcomer gets in.
      for (;;) {
        Device& next = device(true);
        co_await dial(next, address, certificate.cert_der, right);
        // A newcomer that is turned away is dropped and the loop tries another. One that is
        // verified is kept, so this wait lasts until the race ends.
        co_await until_dropped(next);
      }
    };
    auto outcome = co_await base::timeout(clock, 20s, [&]() -> asio::awaitable<void> {
      // `dialling` never returns by itself; the race ends it when a path is accepted.
      co_await base::race(accepting(), dialling());
    }());
    EXPECT_TRUE(outcome);
    devices_left = devices.size();
    // The devices hold sockets of `io`, but the vector was declared after it and filled inside the
    // run; they are closed here while the loop still runs.
    devices.clear();
  });
  EXPECT_NE(verified_from, udp::endpoint());
  EXPECT_NE(verified_from, stranger_at);
  EXPECT_NE(verified_from, ninth_at);
  // Eight silent devices, the stranger and the ninth make ten, so more than ten means that a
  // newcomer was dialled.
  EXPECT_GT(devices_left, 10u);
}

// Opening or binding fails on a machine without IPv6; the empty result lets the test skip instead
// of fail.
std::optional<udp::socket> ipv6_loopback_socket(asio::io_context& io) {
  udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v6::loopback(), 0), ec);
  if (ec) return std::nullopt;
  return socket;
}

// With an IPv6 socket there are two endpoints, and a device on ::1 is
// verified there; two verified devices, one per endpoint, give one path and
// the other device's connection is closed.
TEST(VerifiedPath, AnIpv6DeviceAndTwoVerifiedDevicesGiveOnePath) {
  for (bool both : {false, true}) {
    SCOPED_TRACE(both ? "one device per endpoint" : "one device on ::1");
    asio::io_context io;
    base::SystemClock clock;
    PathCertificate certificate = make_certificate().value();
    Bytes right = frame(Bytes(kSecret.begin(), kSecret.end()));
    auto v6 = ipv6_loopback_socket(io);
    auto v6_device = ipv6_loopback_socket(io);
    if (!v6 || !v6_device) GTEST_SKIP() << "no IPv6 loopback here";
    std::optional<udp::endpoint> verified_from;
    bool other_dropped = false;
    testing::run_async(io, [&]() -> asio::awaitable<void> {
      auto endpoints = make_quic_endpoints(loopback_socket(io), std::move(*v6), certificate);
      EXPECT_TRUE(endpoints.ok());
      if (!endpoints.ok()) co_return;
      EXPECT_EQ(endpoints->size(), 2u);
      const udp::endpoint on_v4 = endpoints->at(0).local_endpoint();
      // The endpoints come in the order of the sockets passed in, IPv4 first.
      const udp::endpoint on_v6 = endpoints->at(1).local_endpoint();
      EXPECT_TRUE(on_v6.address().is_v6());
      Device six{QuicEndpoint::client(std::move(*v6_device)).value(), {}, {}};
      Device four{QuicEndpoint::client(loopback_socket(io)).value(), {}, {}};
      auto executor = co_await asio::this_coro::executor;
      base::TaskSet dialling;
      dialling.spawn(executor, dial(six, on_v6, certificate.cert_der, right));
      if (both) dialling.spawn(executor, dial(four, on_v4, certificate.cert_der, right));
      auto body = [&]() -> asio::awaitable<void> {
        VerifiedPath path =
            co_await accept_verified_path(*endpoints, kSecret, [](const udp::endpoint&) { return true; }, clock);
        verified_from = path.connection.remote();
        if (!both) co_return;
        // Both devices' connections are up before the other one is dropped.
        while (!six.stream || !four.stream) co_await clock.sleep_for(20ms);
        // Either device may win, so the loser is picked by the address family of the winner. Both
        // streams had to be open first, or `until_dropped` would return at once and prove nothing.
        Device& other = verified_from->address().is_v6() ? four : six;
        // `path` is still in scope here, so the drop seen is not caused by letting go of the
        // accepted connection.
        co_await until_dropped(other);
        other_dropped = true;
      };
      EXPECT_TRUE(co_await base::timeout(clock, 15s, body()));
    });
    ASSERT_TRUE(verified_from.has_value());
    if (!both) {
      EXPECT_TRUE(verified_from->address().is_v6());
      EXPECT_TRUE(verified_from->address().is_loopback());
    } else {
      EXPECT_TRUE(other_dropped);
    }
  }
}

}  // namespace
}  // namespace corvanel::net
