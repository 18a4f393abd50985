#include "net/stun.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking.hpp"
#include "base/channel.hpp"
#include "base/task.hpp"
#include "core/crypto.hpp"

namespace corvanel::net {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

namespace {

struct ServerText {
  std::string host;
  std::uint16_t port = 0;
};

std::optional<ServerText> split_server(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string_view port_text = std::string_view(text).substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return ServerText{std::move(host), static_cast<std::uint16_t>(port)};
}

struct Lookup {
  std::optional<asio::ip::address_v4> address;
  std::uint16_t port = 0;
};

// One lookup on the blocking pool, as a named callable: GCC 12 mishandles
// lambdas with captures made inside coroutines.
struct BlockingLookup {
  Ipv4Resolver resolve;
  std::string host;
  std::optional<asio::ip::address_v4> operator()() const { return resolve(host); }
};

asio::awaitable<void> look_up(base::Sender<Lookup> to, Ipv4Resolver resolve, ServerText server) {
  BlockingLookup job{std::move(resolve), server.host};
  auto address = co_await base::run_blocking(std::move(job));
  to.send(Lookup{address, server.port});
}

// The server addresses whose lookups finished by the schedule's end, in the
// order they finished, without duplicates.
asio::awaitable<std::vector<udp::endpoint>> look_up_servers(const std::vector<std::string>& servers,
                                                            base::Clock& clock, Instant until,
                                                            const Ipv4Resolver& resolve) {
  std::vector<udp::endpoint> found;
  auto add = [&found](const asio::ip::address_v4& address, std::uint16_t port) {
    udp::endpoint endpoint(address, port);
    if (std::find(found.begin(), found.end(), endpoint) == found.end()) found.push_back(endpoint);
  };
  auto executor = co_await asio::this_coro::executor;
  auto [sender, results] = base::make_channel<Lookup>();
  base::TaskSet lookups;
  std::size_t pending = 0;
  for (const std::string& text : servers) {
    auto server = split_server(text);
    if (!server) continue;
    boost::system::error_code ec;
    auto literal = asio::ip::make_address(server->host, ec);
    if (!ec) {
      // A literal needs no lookup; an IPv6 one adds nothing.
      if (literal.is_v4()) add(literal.to_v4(), server->port);
      continue;
    }
    ++pending;
    lookups.spawn(executor, look_up(sender, resolve, std::move(*server)));
  }
  while (pending > 0 && clock.now() < until) {
    auto [lookup, timer] = co_await base::race_both(results.recv(), clock.sleep_until(until));
    if (!lookup || !*lookup) break;
    --pending;
    if ((*lookup)->address) add(*(*lookup)->address, (*lookup)->port);
  }
  co_return found;
}

// One datagram; its failure is the caller's to ignore.
asio::awaitable<void> send_one(udp::socket& socket, Bytes datagram, udp::endpoint to) {
  co_await socket.async_send_to(asio::buffer(datagram), to, asio::as_tuple(asio::use_awaitable));
}

}  // namespace

StunSchedule::StunSchedule(Instant start)
    : lookups_end_(start + 1500ms), end_(start + 2500ms), next_send_(start) {}

void StunSchedule::sent(Instant now) { next_send_ = now + 400ms; }

Instant StunSchedule::wait_until(Instant now) const {
  // Once answered nothing more is sent, so the wait runs to the end.
  if (answered_) return end_;
  return std::min(std::max(next_send_, now + 1ms), end_);
}

void StunSchedule::answered(Instant now) {
  if (answered_) return;
  answered_ = true;
  end_ = std::min(end_, now + 150ms);
}

std::optional<asio::ip::address_v4> resolve_ipv4_with_system(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return std::nullopt;
  std::optional<asio::ip::address_v4> first;
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    udp::endpoint endpoint;
    std::memcpy(endpoint.data(), entry->ai_addr, sizeof(sockaddr_in));
    first = endpoint.address().to_v4();
    break;
  }
  freeaddrinfo(list);
  return first;
}

asio::awaitable<std::vector<udp::endpoint>> discover_public_addresses(udp::socket& socket,
                                                                      std::vector<std::string> servers,
                                                                      base::Clock& clock, Ipv4Resolver resolve) {
  StunSchedule schedule(clock.now());
  std::vector<udp::endpoint> result;
  std::vector<udp::endpoint> targets = co_await look_up_servers(servers, clock, schedule.lookups_end(), resolve);
  if (targets.empty()) co_return result;
  StunTransaction transaction{};
  if (!crypto::provider().random(transaction)) co_return result;
  const Bytes request = stun_binding_request(transaction);
  std::array<std::uint8_t, 1500> buffer{};
  schedule.begin(clock.now());
  while (!schedule.over(clock.now())) {
    if (schedule.send_due(clock.now())) {
      for (const udp::endpoint& target : targets) {
        // A send the socket does not take within 50 ms is skipped.
        co_await base::timeout(clock, 50ms, send_one(socket, request, target));
      }
      schedule.sent(clock.now());
    }
    udp::endpoint sender;
    auto [received, timer] = co_await base::race_both(
        socket.async_receive_from(asio::buffer(buffer), sender, asio::as_tuple(asio::use_awaitable)),
        clock.sleep_until(schedule.wait_until(clock.now())));
    if (!received) continue;
    auto [ec, size] = *received;
    if (ec) {
      // Receive errors are ignored, but a failing socket must not spin.
      if (!timer) co_await clock.sleep_until(schedule.wait_until(clock.now()));
      continue;
    }
    if (schedule.over(clock.now())) break;
    auto mapped = read_stun_answer(ByteView(buffer.data(), size), transaction);
    if (!mapped) continue;
    schedule.answered(clock.now());
    if (std::find(result.begin(), result.end(), *mapped) == result.end()) result.push_back(*mapped);
  }
  co_return result;
}

}  // namespace corvanel::net
