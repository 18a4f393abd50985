#include "daemon/host/local_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <string>

#include "daemon/host/log.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;

bool passes(const boost::system::error_code& code) {
  switch (code.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
      return code.category() == boost::system::system_category();
    default:
      return false;
  }
}

asio::awaitable<void> serve_one(LocalStream stream, std::shared_ptr<const ServeLocal> serve) {
  std::string failure;
  try {
    Result<void> served = co_await (*serve)(std::move(stream));
    if (!served) failure = served.error().message;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty() && failure.find("closed before the handshake") == std::string::npos) {
    log_line("local connection failed: " + failure);
  }
}

}  // namespace

asio::awaitable<void> local_listen(LocalAcceptor acceptor, std::shared_ptr<const ServeLocal> serve) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto [code, stream] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (code == asio::error::operation_aborted) co_return;
    if (code) {
      if (!passes(code)) {
        log_line("local listener stopped: " + code.message());
        co_return;
      }
      log_line("local listener cannot accept a connection (" + code.message() + "); trying again");
      asio::steady_timer pause(executor, std::chrono::milliseconds(100));
      auto [waited] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      if (waited == asio::error::operation_aborted) co_return;
      continue;
    }
    if (!peer_is_own_user(stream)) {
      log_line("local connection failed: another user's process");
      continue;  // the stream closes here, before any byte is read
    }
    asio::co_spawn(executor, serve_one(std::move(stream), serve), asio::detached);
  }
}

}  // namespace corvanel::daemon
