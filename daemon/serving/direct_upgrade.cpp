#include "daemon/serving/direct_upgrade.hpp"

#include <optional>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/blocking.hpp"
#include "base/task.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/records/streams.hpp"
#include "net/direct_path.hpp"
#include "net/hole_punch.hpp"
#include "net/local_addresses.hpp"
#include "net/path_certificate.hpp"
#include "net/quic_path.hpp"
#include "net/relay_link.hpp"
#include "net/stun.hpp"
#include "net/upgrade_words.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOtherWord = "another word than expected";
constexpr const char* kNoChoice = "the phone did not choose";

// {"at":[...],"pin":[...]}, compact, keys in this order.
Bytes answer_message(const std::vector<udp::endpoint>& at, const Bytes& pin) {
  std::string text = "{\"at\":[";
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (i > 0) text += ',';
    text += '"' + net::address_text(at[i]) + '"';
  }
  text += "],\"pin\":[";
  for (std::size_t i = 0; i < pin.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(pin[i]);
  }
  text += "]}";
  return Bytes(text.begin(), text.end());
}

std::vector<udp::endpoint> offered_endpoints(const records::Offer& offer) {
  std::vector<udp::endpoint> out;
  for (const records::SocketAddress& address : offer.at) {
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(address.ip, ec);
    if (!ec) out.emplace_back(ip, address.port);
  }
  return out;
}

asio::awaitable<Result<void>> send_word(net::SessionStream& stream, std::string_view word) {
  Bytes bytes(word.begin(), word.end());
  auto sent = co_await stream.stream_send(std::move(bytes));
  if (!sent.ok()) co_return Error(sent.error().message());
  co_return Result<void>{};
}

// Punching never ends by itself before 20 s; then the phone did not choose.
asio::awaitable<Result<void>> punch_until_over(net::PunchState& state, udp::socket& ipv4, udp::socket* ipv6,
                                               base::Clock& clock) {
  co_await net::punch_holes(state, ipv4, ipv6, clock);
  co_return Error(kNoChoice);
}

}  // namespace

asio::awaitable<Result<void>> check_path_words(net::SessionStream& stream, std::string word, base::Clock& clock,
                                               std::chrono::milliseconds limit) {
  for (;;) {
    auto message = co_await recv_within(stream, clock, limit);
    if (!message.ok()) co_return message.error();
    std::string_view text = as_text(*message);
    if (text == word) co_return Result<void>{};
    if (text != net::kUpgradeEcho) co_return Error(kOtherWord);
    auto echoed = co_await send_word(stream, net::kUpgradeEcho);
    if (!echoed.ok()) co_return echoed;
  }
}

asio::awaitable<Result<void>> answer_peer_upgrade(net::SessionStream& stream, net::Opener session,
                                                  P2pSettings settings, base::Clock& clock, UpgradeLimits limits) {
  auto first = co_await recv_within(stream, clock, limits.offer);
  if (!first.ok()) co_return first.error();
  auto offer = records::parse_offer(as_text(*first));
  if (!offer.ok()) co_return offer.error();
  auto certificate = net::make_certificate();
  if (!certificate.ok()) co_return certificate.error();

  auto executor = co_await asio::this_coro::executor;
  udp::socket ipv4(executor);
  boost::system::error_code ec;
  ipv4.open(udp::v4(), ec);
  if (!ec) ipv4.bind(udp::endpoint(udp::v4(), 0), ec);
  if (ec) co_return Error(ec.message());
  udp::endpoint ipv4_local = ipv4.local_endpoint(ec);
  if (ec) co_return Error(ec.message());
  std::optional<udp::socket> ipv6(std::in_place, executor);
  std::optional<std::uint16_t> ipv6_port;
  ipv6->open(udp::v6(), ec);
  if (!ec) ipv6->bind(udp::endpoint(udp::v6(), 0), ec);
  if (ec) {
    ipv6.reset();
  } else {
    auto local = ipv6->local_endpoint(ec);
    if (!ec) ipv6_port = local.port();
  }

  std::vector<udp::endpoint> candidates;
  if (!settings.local_only) {
    candidates = co_await net::discover_public_addresses(ipv4, settings.servers, clock);
  }
  auto interfaces = co_await base::run_blocking([] { return net::local_interface_addrs(); });
  if (!interfaces.ok()) co_return interfaces.error();
  auto local = net::local_candidates(*interfaces, ipv4_local.port(), ipv6_port, settings.local_only);
  net::join_candidates(candidates, local);
  auto answered = co_await stream.stream_send(answer_message(candidates, certificate->cert_der));
  if (!answered.ok()) co_return Error(answered.error().message());

  net::PathSecret secret = offer->secret;
  net::PunchState punching(offered_endpoints(*offer), secret, settings.local_only, clock.now());
  udp::socket* ipv6_socket = ipv6 ? &*ipv6 : nullptr;
  auto go = co_await base::race(check_path_words(stream, std::string(net::kUpgradeGo), clock, limits.word),
                                punch_until_over(punching, ipv4, ipv6_socket, clock));
  Result<void> chosen = go.index() == 0 ? std::move(std::get<0>(go)) : std::move(std::get<1>(go));
  if (!chosen.ok()) co_return chosen;

  auto endpoints = net::make_quic_endpoints(std::move(ipv4), std::move(ipv6), *certificate);
  if (!endpoints.ok()) co_return endpoints.error();
  auto ready = co_await send_word(stream, net::kUpgradeReady);
  if (!ready.ok()) co_return ready;
  // Only the peer heard while punching may become the path.
  net::PeerCheck heard = [&punching](const udp::endpoint& from) { return punching.heard(from); };
  auto verified = co_await base::timeout(clock, limits.verified_path,
                                         net::accept_verified_path(*endpoints, secret, heard, clock));
  if (!verified) co_return Error("deadline has elapsed");

  auto use_word = check_path_words(stream, std::string(net::kUpgradeUse), clock, limits.word);
  auto checked = co_await net::serve_direct_path(*verified->receive, *verified->send, std::move(use_word));
  if (!checked.ok()) co_return checked;
  auto carried = co_await verified->connection.open_stream();
  if (!carried.ok()) co_return carried.error();
  net::Duration patience = net::carrier_patience(verified->connection.round_trip());
  net::QuicCarrier carrier = net::quic_carrier(std::move(verified->connection), *carried, patience);
  session.add_carrier(std::move(carrier.carrier), std::move(carrier.probe), std::move(carrier.guard), patience);
  co_return Result<void>{};
}

asio::awaitable<bool> run_upgrade_attempt(net::SessionStream& stream, net::Opener session, P2pSettings settings,
                                          base::Clock& clock, UpgradeLimits limits) {
  co_return co_await base::timeout(clock, limits.whole,
                                   answer_peer_upgrade(stream, std::move(session), std::move(settings), clock, limits));
}

asio::awaitable<void> serve_direct_stream(OpenedStream opened) {
  if (!opened.session || opened.clock == nullptr) co_return;
  std::vector<std::string> places;
  if (const auto* held = opened.host->places.get()) places = (*held)->ordered_places();
  const bool* loopback = opened.host->direct.get();
  P2pSettings settings = net::p2p_settings(places, loopback != nullptr && *loopback);
  UpgradeLimits limits;
  // Whatever the outcome, the stream ends here and nothing is told or logged.
  (void)co_await run_upgrade_attempt(opened.stream, *opened.session, std::move(settings), *opened.clock, limits);
}

}  // namespace corvanel::daemon
