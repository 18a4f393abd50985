#include "daemon/serving/hello.hpp"

#include <utility>

#include "core/noise.hpp"
#include "daemon/serving/routing.hpp"
#include "net/asio_byte_stream.hpp"
#include "net/frame.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

namespace {

std::string handshake_text(const noise::Error& error) {
  if (error.kind == noise::Error::Kind::Noise) return "noise: " + error.message();
  return error.message();
}

}  // namespace

asio::awaitable<void> serve_session(std::shared_ptr<HostContext> host, net::Session session, ConnectionSetup setup,
                                    std::shared_ptr<const ServingServices> services, base::Clock& clock) {
  Connection connection(std::move(host), std::move(session), std::move(setup), std::move(services), clock);
  co_await route_streams(connection);
}

asio::awaitable<Result<void>> serve_connection(std::shared_ptr<HostContext> host, LocalStream stream,
                                               Key host_private, std::shared_ptr<const ServingServices> services,
                                               base::Clock& clock) {
  auto executor = stream.get_executor();
  auto [reader, writer] = net::detail::split_stream(std::move(stream));
  // Goes on into the carrier: it may already hold what the client sent after its hello.
  net::FrameReader frames(*reader);
  Bytes hello;
  {
    auto first = co_await base::timeout(clock, kHelloLimit, frames.read_frame());
    if (!first) co_return fail("timed out waiting for the client's hello");
    if (!*first) co_return std::move(*first).error();
    if (!first->value()) co_return fail(kClosedEarly);
    hello = std::move(*first->value());
  }
  Bytes prologue = noise::prologue("direct", "direct");
  auto accepted = noise::accept_handshake(host_private, prologue, hello);
  if (!accepted) co_return fail(handshake_text(accepted.error()));
  auto answered = noise::answer_handshake(std::move(accepted->state));
  if (!answered) co_return fail(handshake_text(answered.error()));
  {
    net::FramedWriter frames(*writer);
    auto queued = frames.send(answered->message);
    if (!queued) co_return std::move(queued).error();
    auto written = co_await frames.flush();
    if (!written) co_return std::move(written).error();
  }
  net::Carrier carrier = net::framed_carrier(std::move(reader), std::move(frames), std::move(writer));
  net::Session session =
      net::start_session(executor, clock, std::move(carrier), std::move(answered->channel), 1);
  co_await serve_session(std::move(host), std::move(session), ConnectionSetup{}, std::move(services), clock);
  co_return Result<void>();
}

ServeLocal local_connection_server(std::shared_ptr<HostContext> host, const Key& host_private,
                                   std::shared_ptr<const ServingServices> services, base::Clock& clock) {
  return [host = std::move(host), host_private, services = std::move(services), &clock](LocalStream stream) {
    return serve_connection(host, std::move(stream), host_private, services, clock);
  };
}

}  // namespace corvanel::daemon
