#include "daemon/serving/hello.hpp"

#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/task.hpp"
#include "daemon/host/stdio_handover.hpp"
#include "daemon/serving/routing.hpp"
#include "net/asio_byte_stream.hpp"
#include "net/hello_answer.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

asio::awaitable<void> serve_session(std::shared_ptr<HostContext> host, net::Session session, ConnectionSetup setup,
                                    std::shared_ptr<const ServingServices> services, base::Clock& clock) {
  Connection connection(std::move(host), std::move(session), std::move(setup), std::move(services), clock);
  co_await route_streams(connection);
}

namespace {

// Ends the session once the bridge's socket reads its end (or fails): the
// bridge has gone. The socket closes with this task, which ends the bridge.
asio::awaitable<void> close_when_closed(LocalStream stream, net::Opener session) {
  std::uint8_t byte = 0;
  for (;;) {
    auto [error, n] = co_await stream.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    if (error || n == 0) break;
  }
  session.close_session();
}

}  // namespace

asio::awaitable<Result<void>> serve_connection(std::shared_ptr<HostContext> host, LocalStream stream,
                                               noise::StaticKey host_key,
                                               std::shared_ptr<const ServingServices> services, base::Clock& clock,
                                               Heard heard) {
  auto executor = stream.get_executor();
  // One limit for the whole hello, from acceptance: a client that drips its
  // bytes holds its place no longer than one that sends nothing.
  const base::Clock::time_point deadline = clock.now() + net::kHelloLimit;
  // The first bytes tell a bridge handing over its standard input and output.
  asio::awaitable<std::tuple<boost::system::error_code>> readable =
      stream.async_wait(LocalStream::wait_read, asio::as_tuple(asio::use_awaitable));
  if (!co_await base::timeout(clock, deadline - clock.now(), std::move(readable))) {
    co_return fail(net::relay_error_text(net::RelayError{net::RelayError::Timeout{net::kClientHello}}));
  }
  std::optional<std::pair<base::UniqueFd, base::UniqueFd>> handed = handed_descriptors(stream.native_handle());
  std::unique_ptr<net::ByteReader> reader;
  std::unique_ptr<net::ByteWriter> writer;
  if (handed) {
    std::array<std::uint8_t, kHandOver.size()> message{};
    auto read = co_await base::timeout(
        clock, deadline - clock.now(),
        asio::async_read(stream, asio::buffer(message), asio::as_tuple(asio::use_awaitable)));
    if (!read) co_return fail(net::relay_error_text(net::RelayError{net::RelayError::Timeout{net::kClientHello}}));
    auto [read_error, n] = *read;
    auto [write_error, m] = co_await asio::async_write(stream, asio::buffer(&kHandedOver, 1), asio::as_tuple(asio::use_awaitable));
    if (read_error || write_error) co_return fail(kClosedEarly);
    reader = std::move(net::detail::split_stream(asio::posix::stream_descriptor(executor, handed->first.release())).first);
    writer = std::move(net::detail::split_stream(asio::posix::stream_descriptor(executor, handed->second.release())).second);
  } else {
    std::tie(reader, writer) = net::detail::split_stream(std::move(stream));
  }
  // Asked once a hello has been read and taken apart.
  auto admit_all = [&heard](const Key&, ByteView) {
    heard();
    return true;
  };
  auto session =
      co_await net::answer_hello(executor, std::move(reader), std::move(writer), host_key, admit_all, clock, deadline);
  if (!session) co_return fail(net::relay_error_text(session.error()));
  // The connection lasts as long as the bridge that handed it over.
  base::Task bridge_watch;
  if (handed) bridge_watch = base::spawn(executor, close_when_closed(std::move(stream), session->opener()));
  co_await serve_session(std::move(host), std::move(*session), ConnectionSetup{}, std::move(services), clock);
  co_return Result<void>();
}

ServeLocal local_connection_server(std::shared_ptr<HostContext> host, noise::StaticKey host_key,
                                   std::shared_ptr<const ServingServices> services, base::Clock& clock) {
  return [host = std::move(host), host_key = std::move(host_key), services = std::move(services),
          &clock](LocalStream stream, base::SilentQueue::Place& place) {
    return serve_connection(host, std::move(stream), host_key, services, clock, [&place] { place.heard(); });
  };
}

}  // namespace corvanel::daemon
