#include "daemon/workspace/loopback.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvanel::daemon::workspace {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

asio::awaitable<boost::system::error_code> connect_to(tcp::socket& socket, tcp::endpoint address) {
  auto [error] = co_await socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
  co_return error;
}

}  // namespace

asio::awaitable<std::optional<tcp::socket>> connect_loopback(base::Clock& clock, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  const std::array<tcp::endpoint, 2> addresses = {tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                                  tcp::endpoint(asio::ip::address_v6::loopback(), port)};
  for (const tcp::endpoint& address : addresses) {
    tcp::socket socket(executor);
    auto connected = co_await base::timeout(clock, kLoopbackConnectLimit, connect_to(socket, address));
    if (!connected || *connected) continue;
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    co_return std::optional<tcp::socket>(std::move(socket));
  }
  co_return std::nullopt;
}

}  // namespace corvanel::daemon::workspace
