/*
 * Tries to move a session from the relay to a direct QUIC path between the two machines, and does
 * so only if the path proves quicker. try_direct_path runs the whole exchange over one stream of
 * the existing session: offer, answer, echoes, go, ready, use. The same UDP sockets serve address
 * discovery, hole punching and finally QUIC, because a mapping in a NAT belongs to the local port
 * that made it. The other functions are the parsing, measuring and address selection it builds on.
 * A failed step returns an Error, and no carrier is added before the last steps.
 */
#include "device/p2p.hpp"

#include <algorithm>
#include <cmath>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "base/blocking.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"
#include "core/crypto.hpp"
#include "net/frame.hpp"
#include "net/quic_path.hpp"
#include "net/recv_within.hpp"
#include "net/upgrade_words.hpp"
#include "net/stun.hpp"

namespace corvanel::device {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::udp;
using std::chrono::nanoseconds;
using namespace std::chrono_literals;

namespace {

// An odd count gives the median a true middle sample.
constexpr int kRounds = 5;
constexpr std::size_t kMostTargets = 16;
constexpr std::string_view kDirectOpen = R"({"kind":"direct"})";

// Splits at the last colon, so "[::1]:443" gives host "::1" and port 443. An IPv6 host without
// brackets is refused, since "::1:443" could be an address with or without a port.
std::optional<udp::endpoint> read_address(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  unsigned port = 0;
  for (char c : port_text) {
    // At most five digits get through, so the port cannot exceed 99999 here and the sum cannot
    // overflow before the range check below.
    if (c < '0' || c > '9' || port_text.size() > 5) return std::nullopt;
    port = port * 10 + unsigned(c - '0');
  }
  if (port > 65535) return std::nullopt;
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return udp::endpoint(ip, static_cast<std::uint16_t>(port));
}

// Replaces the stream's own error type with a plain Error holding its message, so callers can
// return it as it is.
asio::awaitable<Result<void>> send_word(net::SessionStream& stream, std::string_view word) {
  Bytes bytes(word.begin(), word.end());
  auto sent = co_await stream.stream_send(std::move(bytes));
  if (!sent.ok()) co_return Error(sent.error().message());
  co_return Result<void>{};
}

// Five echoes on the stream, one at a time; their median.
asio::awaitable<Result<nanoseconds>> relay_round_trip(net::SessionStream& stream, base::Clock& clock,
                                                      std::chrono::milliseconds limit) {
  std::vector<nanoseconds> samples;
  for (int i = 0; i < kRounds; ++i) {
    auto before = clock.now();
    auto sent = co_await send_word(stream, net::kUpgradeEcho);
    if (!sent.ok()) co_return sent.error();
    // The limit applies to each echo separately, so the waits of all five may add up to five times
    // as long.
    auto reply = co_await net::recv_within(stream, clock, limit);
    if (!reply.ok()) co_return reply.error();
    samples.push_back(clock.now() - before);
  }
  co_return median(std::move(samples));
}

// Five framed echoes on the QUIC stream after the proof; their median.
asio::awaitable<Result<nanoseconds>> quic_round_trip(net::ByteReader& receive, net::ByteWriter& send,
                                                     const net::PathSecret& secret, base::Clock& clock,
                                                     std::chrono::milliseconds limit) {
  net::FramedWriter writer(send);
  net::FrameReader reader(receive);
  // Only queued here: the flush of the first echo sends it along. It has to be the first frame on
  // the stream, ahead of any echo.
  auto proof = writer.send(ByteView(secret));
  if (!proof.ok()) co_return proof.error();
  std::vector<nanoseconds> samples;
  for (int i = 0; i < kRounds; ++i) {
    auto before = clock.now();
    auto queued = writer.send(ByteView(reinterpret_cast<const std::uint8_t*>(net::kUpgradeEcho.data()), net::kUpgradeEcho.size()));
    if (!queued.ok()) co_return queued.error();
    auto flushed = co_await writer.flush();
    if (!flushed.ok()) co_return flushed.error();
    auto frame = co_await base::timeout(clock, limit, reader.read_frame());
    if (!frame) co_return Error(kDeadline);
    if (!frame->ok()) co_return frame->error();
    // A frame result without a value means the stream ended, as opposed to a read error or a
    // passed limit above.
    if (!frame->value()) co_return Error("the other side ended the path");
    samples.push_back(clock.now() - before);
  }
  co_return median(std::move(samples));
}

// The IPv6 socket is optional, and its port can be empty even when the socket exists, if reading
// the local endpoint failed.
struct Sockets {
  udp::socket ipv4;
  std::optional<udp::socket> ipv6;
  std::uint16_t ipv4_port = 0;
  std::optional<std::uint16_t> ipv6_port;
};

// IPv4 is required and any failure there is an error; IPv6 is used if it can be had. Binding to
// port 0 lets the system choose, so the two ports are independent of each other.
Result<Sockets> bind_sockets(asio::any_io_executor executor) {
  boost::system::error_code ec;
  udp::socket ipv4(executor);
  ipv4.open(udp::v4(), ec);
  if (!ec) ipv4.bind(udp::endpoint(udp::v4(), 0), ec);
  if (ec) return Error(ec.message());
  std::optional<udp::socket> ipv6(std::in_place, executor);
  ipv6->open(udp::v6(), ec);
  // Keeps this socket to IPv6 traffic, so the family of a peer's address tells which socket
  // reaches it.
  if (!ec) ipv6->set_option(asio::ip::v6_only(true), ec);
  if (!ec) ipv6->bind(udp::endpoint(udp::v6(), 0), ec);
  // The next call overwrites `ec`, so an IPv6 failure does not show up in the IPv4 check after it.
  if (ec) ipv6.reset();
  auto local4 = ipv4.local_endpoint(ec);
  if (ec) return Error(ec.message());
  std::optional<std::uint16_t> ipv6_port;
  if (ipv6) {
    auto local6 = ipv6->local_endpoint(ec);
    if (!ec) ipv6_port = local6.port();
  }
  return Sockets{std::move(ipv4), std::move(ipv6), local4.port(), ipv6_port};
}

// The computer's usable addresses with a port, at most 16, in its order.
std::vector<udp::endpoint> punch_targets(const std::vector<udp::endpoint>& at, bool loopback) {
  std::vector<udp::endpoint> targets;
  for (const udp::endpoint& address : at) {
    // The limit counts kept addresses only; unusable ones ahead of them take up no room.
    if (targets.size() >= kMostTargets) break;
    if (net::usable_punch_address(address, loopback)) targets.push_back(address);
  }
  return targets;
}

// Has no limit of its own; the caller wraps it in a timeout. The current status is looked at
// before waiting, so a switch that has already happened is not missed.
asio::awaitable<Result<void>> wait_direct(base::WatchReceiver<net::WaysStatus>& route) {
  for (;;) {
    if (route.borrow().on_path) co_return Result<void>{};
    bool more = co_await route.changed();
    if (!more) co_return Error(kSessionEnded);
  }
}

}  // namespace

// The secret is written as an array of decimal byte values, the same form in which read_answer
// expects `pin`.
Bytes write_offer(const Offer& offer) {
  std::string text = "{\"secret\":[";
  for (std::size_t i = 0; i < offer.secret.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(offer.secret[i]);
  }
  text += "],\"at\":[";
  for (std::size_t i = 0; i < offer.at.size(); ++i) {
    if (i > 0) text += ',';
    text += '"' + net::address_text(offer.at[i]) + '"';
  }
  text += "]}";
  return Bytes(text.begin(), text.end());
}

// A member of the wrong type is reported as missing. An entry of `at` that is not text fails the
// whole answer, but a text that does not read as an address is just left out, so `at` may come
// back empty.
Result<Answer> read_answer(ByteView bytes) {
  boost::system::error_code ec;
  json::value value = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), ec);
  if (ec) return Error(ec.message());
  if (!value.is_object()) return Error("the answer is not a JSON object");
  const json::object& object = value.as_object();
  const json::value* at = object.if_contains("at");
  const json::value* pin = object.if_contains("pin");
  if (at == nullptr || !at->is_array()) return Error("missing field `at`");
  if (pin == nullptr || !pin->is_array()) return Error("missing field `pin`");
  Answer answer;
  for (const json::value& entry : at->as_array()) {
    if (!entry.is_string()) return Error("invalid type: `at` holds a non-text entry");
    if (auto address = read_address(entry.as_string())) answer.at.push_back(*address);
  }
  for (const json::value& byte : pin->as_array()) {
    // Texts, fractions and nulls leave n at -1 and fail the range check. A uint64 is converted
    // only when it is at most 255, so a huge number cannot wrap into a valid byte.
    std::int64_t n = -1;
    if (byte.is_int64()) n = byte.as_int64();
    if (byte.is_uint64() && byte.as_uint64() <= 255) n = std::int64_t(byte.as_uint64());
    if (n < 0 || n > 255) return Error("invalid value: `pin` holds a number that is no byte");
    answer.pin.push_back(static_cast<std::uint8_t>(n));
  }
  return answer;
}

// `a` must beat `b` by the fixed margin kQuickerBy and also be at most 80% of it; meeting either
// bound exactly is enough. With b at 100 ms the second bound is 80 ms, so 81 ms fails whatever the
// margin. The fixed margin decides for short times, the share for long ones.
bool is_quicker(nanoseconds a, nanoseconds b) {
  if (a + kQuickerBy > b) return false;
  double seconds = std::chrono::duration<double>(b).count() * 0.8;
  // Rounding to whole nanoseconds keeps floating-point error from deciding an exact tie.
  auto bound = nanoseconds(std::llround(seconds * 1e9));
  return a <= bound;
}

// Of 9, 3, 40, 5 and 4 ms the result is 5 ms, so one slow echo does not shift it. An even count
// gives the upper of the two middle samples, and an empty list gives 0.
nanoseconds median(std::vector<nanoseconds> samples) {
  if (samples.empty()) return nanoseconds{0};
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

std::vector<asio::ip::address> usable_addresses(const std::vector<net::InterfaceAddress>& entries, bool loopback) {
  std::vector<asio::ip::address> kept;
  for (const net::InterfaceAddress& entry : entries) {
    if (net::usable_interface_address(entry.address, loopback)) kept.push_back(entry.address);
  }
  return kept;
}

std::vector<asio::ip::address> interface_addresses(bool loopback) {
  auto entries = net::local_interface_addrs();
  // A failed lookup gives an empty list, which callers cannot tell from a machine with no usable
  // address.
  if (!entries.ok()) return {};
  auto kept = usable_addresses(*entries, loopback);
  // IPv4 before IPv6; within a family, numeric order.
  std::sort(kept.begin(), kept.end(), [](const asio::ip::address& a, const asio::ip::address& b) {
    if (a.is_v4() != b.is_v4()) return a.is_v4();
    return a < b;
  });
  // unique drops only neighbouring repeats, so it depends on the sort above.
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

std::vector<asio::ip::address> local_addresses(const P2pSettings& settings) {
  return interface_addresses(settings.local_only);
}

// Takes both sockets and hands back the one of the peer's family, closing the other. The returned
// socket keeps its local port, and with it the opening made by punching.
Result<udp::socket> socket_for_peer(udp::socket ipv4, std::optional<udp::socket> ipv6, const udp::endpoint& peer) {
  boost::system::error_code ignored;
  if (peer.address().is_v6()) {
    ipv4.close(ignored);
    if (!ipv6) return Error(kNoIpv6);
    return std::move(*ipv6);
  }
  if (ipv6) ipv6->close(ignored);
  return ipv4;
}

// Link and settings are taken by value and so live in the coroutine, while the clock must outlive
// it. `limits.wait` bounds each wait it is given to, not the attempt as a whole. The order of
// messages on the stream is a protocol with the computer and cannot be changed on this side alone.
asio::awaitable<Result<DirectPath>> try_direct_path(SessionLink link, P2pSettings settings, base::Clock& clock,
                                                    AttemptLimits limits) {
  auto executor = co_await asio::this_coro::executor;
  // 1. Sockets.
  auto bound = bind_sockets(executor);
  if (!bound.ok()) co_return bound.error();
  Sockets sockets = std::move(*bound);

  // 2 and 3. The mapped addresses first, then this machine's own.
  std::vector<udp::endpoint> candidates;
  if (!settings.local_only) {
    // Asked through the IPv4 socket that later punches, since the mapped address is valid for that
    // socket.
    candidates = co_await net::discover_public_addresses(sockets.ipv4, settings.servers, clock);
  }
  auto enumerate = [] { return net::local_interface_addrs(); };
  // Listing interfaces is a blocking system call, so it is kept off the executor. If it fails, the
  // offer goes out with whatever was found before.
  auto interfaces = co_await base::run_blocking(std::move(enumerate));
  if (interfaces.ok()) {
    auto own = net::local_candidates(*interfaces, sockets.ipv4_port, sockets.ipv6_port, settings.local_only);
    net::join_candidates(candidates, own);
  }
  // Cuts from the end, which spares the mapped addresses at the front.
  if (candidates.size() > net::kMostCandidates) candidates.resize(net::kMostCandidates);

  // 4. Stream and Offer.
  Bytes open_payload(kDirectOpen.begin(), kDirectOpen.end());
  auto opened = co_await link.opener.open_stream(std::move(open_payload));
  if (!opened.ok()) co_return Error(opened.error().message());
  net::SessionStream stream = std::move(*opened);
  Offer offer;
  // One secret serves three times: it is sent in the offer, used in punching, and presented as the
  // proof on the QUIC stream.
  if (!crypto::provider().random(offer.secret)) co_return Error("the random source failed");
  offer.at = std::move(candidates);
  Bytes offer_bytes = write_offer(offer);
  auto offered = co_await stream.stream_send(std::move(offer_bytes));
  if (!offered.ok()) co_return Error(offered.error().message());

  // 5. Answer.
  auto answer_bytes = co_await net::recv_within(stream, clock, limits.wait);
  if (!answer_bytes.ok()) co_return answer_bytes.error();
  auto answer = read_answer(*answer_bytes);
  if (!answer.ok()) co_return answer.error();

  // 6. The relay's round trip and punching together; the step ends only
  // when both have, whichever ends first waiting for the other.
  net::PunchState punching(punch_targets(answer->at, settings.local_only), offer.secret, settings.local_only,
                           clock.now());
  net::PunchStop stop(clock.now());
  // The outer optional tells whether a half has finished. For punching, the inner one tells
  // whether a path was found.
  std::optional<Result<nanoseconds>> relay_half;
  std::optional<std::optional<net::PunchResult>> punch_half;
  udp::socket* ipv6_socket = sockets.ipv6 ? &*sockets.ipv6 : nullptr;
  // A side that finishes first parks, and the second one sees the other's result and returns,
  // ending the race. If the relay is done at 50 ms and punching at 300 ms, the race ends at 300 ms
  // with both results set. The lambdas are named locals because their coroutines reach the
  // captures through them, so they must live until the race is over.
  auto relay_side = [&]() -> asio::awaitable<void> {
    relay_half = co_await relay_round_trip(stream, clock, limits.wait);
    if (!punch_half) co_await base::never();
  };
  auto punch_side = [&]() -> asio::awaitable<void> {
    punch_half = co_await net::punch_holes(punching, sockets.ipv4, ipv6_socket, clock, &stop);
    if (!relay_half) co_await base::never();
  };
  co_await base::race(relay_side(), punch_side());
  if (!relay_half->ok()) co_return relay_half->error();
  nanoseconds relay_median = relay_half->value();
  if (!*punch_half) co_return Error(kNoPath);
  net::PunchResult chosen = **punch_half;
  // Rejects a slower path before the cost of a QUIC handshake. The same test is repeated below
  // with the round trip measured over QUIC itself.
  if (!is_quicker(chosen.round_trip, relay_median)) co_return Error(kNotQuicker);

  // 7. Go.
  auto go = co_await send_word(stream, net::kUpgradeGo);
  if (!go.ok()) co_return go.error();
  auto ready = co_await net::recv_within(stream, clock, limits.wait);
  if (!ready.ok()) co_return ready.error();
  if (as_text(*ready) != net::kUpgradeReady) co_return Error(kOtherAnswer);

  // 8. QUIC from the punched socket, the computer's certificate pinned.
  auto punched = socket_for_peer(std::move(sockets.ipv4), std::move(sockets.ipv6), chosen.address);
  if (!punched.ok()) co_return punched.error();
  auto endpoint = net::QuicEndpoint::client(std::move(*punched));
  if (!endpoint.ok()) co_return endpoint.error();
  // The pin arrived over the existing session, which ties the QUIC peer to the computer that
  // answered there.
  auto connected = co_await base::timeout(clock, limits.wait, endpoint->connect(chosen.address, answer->pin));
  if (!connected) co_return Error(kNoQuicAnswer);
  if (!connected->ok()) co_return connected->error();
  // Shared because the connection goes to the carrier and is also returned in the DirectPath.
  auto connection = std::make_shared<net::QuicConnection>(std::move(connected->value()));

  // 9. Proof and the QUIC round trip.
  auto proof_stream = co_await connection->open_stream();
  if (!proof_stream.ok()) co_return proof_stream.error();
  auto proof_receive = proof_stream->reader();
  auto proof_send = proof_stream->writer();
  auto quic_median = co_await quic_round_trip(*proof_receive, *proof_send, offer.secret, clock, limits.wait);
  if (!quic_median.ok()) co_return quic_median.error();
  if (!is_quicker(*quic_median, relay_median)) co_return Error(kNotQuicker);

  // 10. Use: the computer opens the stream that carries the session.
  auto use = co_await send_word(stream, net::kUpgradeUse);
  if (!use.ok()) co_return use.error();
  auto carried = co_await base::timeout(clock, limits.wait, connection->accept_stream());
  if (!carried) co_return Error(kDeadline);
  if (!carried->ok()) co_return carried->error();

  // 11. Carrier.
  net::Duration patience = net::carrier_patience(*quic_median);
  net::QuicCarrier carrier = net::quic_carrier(connection, carried->value(), patience);
  link.opener.add_carrier(std::move(carrier.carrier), std::move(carrier.probe), std::move(carrier.guard), patience);

  // 12. Switch.
  auto switched = co_await base::timeout(clock, limits.wait, wait_direct(link.route));
  // Adding the carrier does not yet mean the session uses it, so success is reported only once the
  // route shows the session on the path.
  if (!switched) co_return Error(kDeadline);
  if (!switched->ok()) co_return switched->error();
  co_return DirectPath{std::move(connection), relay_median};
}

}  // namespace corvanel::device
