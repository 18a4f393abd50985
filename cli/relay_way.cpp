#include "cli/relay_way.hpp"

#include <boost/asio/ssl/context.hpp>

#include "device/relay_dial.hpp"
#include "net/relay_link.hpp"

namespace corvanel::cli {

RelayDevice::RelayDevice() : tls_(net::system_relay_tls()) {}

RelayDevice::~RelayDevice() = default;

boost::asio::awaitable<Result<net::Session, net::RelayError>> RelayDevice::dial(const RelayWay& way, Bytes payload) {
  net::RelayDialer dialer{&clock_, tls_.get(), net::resolve_with_system};
  device::DialTarget target{way.relay, way.host_id, way.dial_token, std::move(payload), way.device_key, way.host_key};
  auto dialed = co_await device::relay_dial_handshake(std::move(dialer), target, {});
  if (!dialed) co_return std::move(dialed).error();
  co_return std::move(dialed->session);
}

}  // namespace corvanel::cli
