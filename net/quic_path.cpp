#include "net/quic_path.hpp"

#include "base/channel.hpp"
#include "base/task.hpp"
#include "core/secret.hpp"

namespace corvanel::net {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

namespace {

constexpr auto kCheckLimit = 4s;

// Exactly `into.size()` bytes, so nothing past the first frame is taken
// from the stream the path check goes on reading.
asio::awaitable<bool> read_exactly(ByteReader& stream, std::span<std::uint8_t> into) {
  while (!into.empty()) {
    auto n = co_await stream.read_some(into);
    if (!n.ok() || *n == 0) co_return false;
    into = into.subspan(*n);
  }
  co_return true;
}

asio::awaitable<std::optional<VerifiedPath>> check_within(QuicConnection connection, PathSecret secret) {
  if (!(co_await connection.handshake()).ok()) co_return std::nullopt;
  auto stream = co_await connection.accept_stream();
  if (!stream.ok()) co_return std::nullopt;
  auto receive = stream->reader();
  auto send = stream->writer();
  Bytes header(4);
  if (!co_await read_exactly(*receive, header)) co_return std::nullopt;
  std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                         (std::uint32_t{header[2]} << 8) | header[3];
  // An over-long frame is refused before its body is read.
  if (length > kMaxFrame) co_return std::nullopt;
  Bytes first(length);
  if (!co_await read_exactly(*receive, first)) co_return std::nullopt;
  if (!secret::equal(first, ByteView(secret))) co_return std::nullopt;
  co_return VerifiedPath{std::move(connection), std::move(receive), std::move(send)};
}

asio::awaitable<void> check_incoming(QuicConnection connection, base::BoundedSender<VerifiedPath> found,
                                     PathSecret secret, base::Clock& clock) {
  auto verified = co_await base::timeout(clock, kCheckLimit, check_within(std::move(connection), secret));
  // Anything but the secret in time drops the connection, which closes it.
  if (!verified || !*verified) co_return;
  (void)co_await found.send(std::move(**verified));
}

asio::awaitable<void> serve_incoming(QuicEndpoint& endpoint, base::BoundedSender<VerifiedPath> found,
                                     PathSecret secret, PeerCheck allowed, base::Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  base::TaskSet checks;
  for (;;) {
    auto incoming = co_await endpoint.accept();
    if (!incoming) co_return;
    // Only the punched peer may become the path; the rest are not answered.
    if (checks.size() >= kMostChecks || !allowed(incoming->remote())) continue;
    checks.spawn(executor, check_incoming(std::move(*incoming), found, secret, clock));
  }
}

}  // namespace

Result<std::vector<QuicEndpoint>> make_quic_endpoints(udp::socket ipv4, std::optional<udp::socket> ipv6,
                                                      const PathCertificate& certificate, QuicSettings settings) {
  std::vector<QuicEndpoint> endpoints;
  auto first = QuicEndpoint::server(std::move(ipv4), certificate, settings);
  if (!first.ok()) return first.error();
  endpoints.push_back(std::move(*first));
  if (ipv6) {
    auto second = QuicEndpoint::server(std::move(*ipv6), certificate, settings);
    if (!second.ok()) return second.error();
    endpoints.push_back(std::move(*second));
  }
  return endpoints;
}

asio::awaitable<VerifiedPath> accept_verified_path(std::vector<QuicEndpoint>& endpoints, PathSecret secret,
                                                   PeerCheck allowed, base::Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  auto [sender, found] = base::make_bounded_channel<VerifiedPath>(1);
  std::optional<VerifiedPath> path;
  {
    base::TaskSet accepting;
    for (QuicEndpoint& endpoint : endpoints) {
      accepting.spawn(executor, serve_incoming(endpoint, sender, secret, allowed, clock));
    }
    // Our own sender keeps the wait going even when every accept task ended.
    path = co_await found.recv();
    for (QuicEndpoint& endpoint : endpoints) endpoint.stop_accepting();
  }
  co_return std::move(*path);
}

Duration carrier_patience(std::chrono::nanoseconds round_trip) {
  Duration three = std::chrono::duration_cast<Duration>(round_trip * 3);
  return three < Duration(1s) ? Duration(1s) : three;
}

namespace {

class QuicProbe final : public PathProbe {
 public:
  explicit QuicProbe(std::shared_ptr<QuicConnection> connection) : connection_(std::move(connection)) {}
  std::uint64_t progress() override { return connection_->datagrams_received(); }

 private:
  std::shared_ptr<QuicConnection> connection_;
};

class QuicGuard final : public PathGuard {
 public:
  explicit QuicGuard(std::shared_ptr<QuicConnection> connection) : connection_(std::move(connection)) {}

 private:
  std::shared_ptr<QuicConnection> connection_;
};

}  // namespace

QuicCarrier quic_carrier(QuicConnection connection, const QuicStream& stream, Duration patience) {
  return quic_carrier(std::make_shared<QuicConnection>(std::move(connection)), stream, patience);
}

QuicCarrier quic_carrier(std::shared_ptr<QuicConnection> shared, const QuicStream& stream, Duration patience) {
  return QuicCarrier{framed_carrier(stream.reader(), stream.writer()), std::make_unique<QuicProbe>(shared),
                     std::make_unique<QuicGuard>(shared), patience};
}

}  // namespace corvanel::net
