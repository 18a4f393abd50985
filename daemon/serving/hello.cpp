#include "daemon/serving/hello.hpp"

#include <utility>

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

asio::awaitable<Result<void>> serve_connection(std::shared_ptr<HostContext> host, LocalStream stream,
                                               noise::StaticKey host_key,
                                               std::shared_ptr<const ServingServices> services, base::Clock& clock,
                                               Heard heard) {
  auto executor = stream.get_executor();
  auto [reader, writer] = net::detail::split_stream(std::move(stream));
  // Asked once a hello has been read and taken apart.
  auto admit_all = [&heard](const Key&, ByteView) {
    heard();
    return true;
  };
  auto session =
      co_await net::answer_hello(executor, std::move(reader), std::move(writer), host_key, admit_all, clock);
  if (!session) co_return fail(net::relay_error_text(session.error()));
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
