/*
 * Opens a session in one round trip: the initiator's message goes out on the carrier, the reply
 * completes the handshake, and the carrier moves into the session with the resulting channel. Each
 * failing step returns at once with its own kind of RelayError. The clock is held by reference, so
 * it must outlive the call.
 */
#include "device/direct_connect.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/task.hpp"

namespace corvanel::device {

namespace asio = boost::asio;

asio::awaitable<Result<net::Session, net::RelayError>> direct_connect(net::Carrier carrier, noise::Keypair device,
                                                                      Key computer, base::Clock& clock) {
  auto started = noise::Initiator::start_with(device.private_key, computer, noise::prologue("direct", "direct"), {});
  if (!started) co_return net::relay_noise_error(started.error());
  auto sent = co_await carrier.outgoing->send(std::move(started->message));
  if (sent) sent = co_await carrier.outgoing->flush();
  if (!sent) co_return net::relay_net_error(sent.error().message);
  // Three layers are checked in turn: no result means the limit passed, an error means the carrier
  // failed, and an empty value means it ended.
  auto answer = co_await base::timeout(clock, kAnswerLimit, carrier.incoming->next());
  if (!answer) co_return net::RelayError{net::RelayError::Timeout{kComputerAnswer}};
  if (!*answer) co_return net::relay_net_error(answer->error().message);
  if (!answer->value()) co_return net::RelayError{net::RelayError::Rejected{}};
  auto channel = std::move(started->initiator).finish(*answer->value());
  if (!channel) co_return net::RelayError{net::RelayError::Rejected{}};
  auto executor = co_await asio::this_coro::executor;
  co_return net::start_session(executor, clock, std::move(carrier), std::move(*channel), 0);
}

}  // namespace corvanel::device
