#include "desktop/src/local/local_pipes.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/host/paths.hpp"
#include "net/asio_byte_stream.hpp"
#include "net/local_socket.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;

asio::awaitable<Result<std::uint32_t>> local_open(Pipes& pipes, std::string window, ChannelPtr bytes) {
  // Read now: a reload or close while connecting leaves no pipe behind.
  const std::uint64_t since = pipes.page_epoch(window);
  auto executor = co_await asio::this_coro::executor;
  auto connected = co_await net::connect_socket(executor, daemon::resolve_paths().file("attach.sock"));
  // Why it failed is no news to the page: the daemon is not there.
  if (!connected) co_return fail(std::string(kNotRunning));
  auto [reader, writer] = net::detail::split_stream(std::move(*connected));
  co_return pipes.register_pipe(std::move(window), std::nullopt, std::move(reader), std::move(writer),
                                std::move(bytes), since);
}

asio::awaitable<Result<void>> local_send(Pipes& pipes, std::string window, std::optional<std::string> pipe_header,
                                         std::optional<std::string> body) {
  auto number = read_pipe_header(pipe_header);
  if (!number) co_return std::move(number).error();
  if (!body) co_return fail(std::string(kBytesExpected));
  co_return co_await pipes.send(std::move(window), *number, std::move(*body));
}

}  // namespace corvanel::desktop
