/*
 * Races the handshake answer against the stop signal and turns whichever finishes first into one
 * HelloOutcome. The private key is first made into a static key, so a bad key fails before any
 * byte is read. The reader and writer move into the hello and do not come back, even when the stop
 * wins.
 */
#include "device/direct_hello.hpp"

#include <utility>

#include "base/task.hpp"

namespace corvanel::device {

namespace asio = boost::asio;

asio::awaitable<HelloOutcome> direct_hello(std::unique_ptr<net::ByteReader> reader,
                                           std::unique_ptr<net::ByteWriter> writer, const noise::Keypair& keys,
                                           net::AdmitRule admit, base::WatchReceiver<bool> stop,
                                           base::Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  auto own = noise::StaticKey::from_private(keys.private_key);
  if (!own) co_return net::relay_noise_error(own.error());
  // A change and a gone sender both stop: the wait's result does not matter.
  auto stopped = [](base::WatchReceiver<bool> signal) -> asio::awaitable<void> { (void)co_await signal.changed(); };
  auto first = co_await base::race(
      net::answer_hello(executor, std::move(reader), std::move(writer), own.value(), admit, clock),
      stopped(std::move(stop)));
  // Index 1 is the stop branch, from its place in the race. The bool is not read, so a change to
  // false stops as well.
  if (first.index() == 1) co_return HelloStopped{};
  auto hello = std::get<0>(std::move(first));
  if (!hello) co_return std::move(hello).error();
  co_return std::move(*hello);
}

}  // namespace corvanel::device
