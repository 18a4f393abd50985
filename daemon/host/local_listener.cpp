#include "daemon/host/local_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <string>

#include "daemon/host/accept_failures.hpp"
#include "daemon/host/log.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;

// Accept errors that say nothing about the socket itself: they pass once
// descriptors or memory are free again.
bool passes(const boost::system::error_code& code) {
  if (code.category() != boost::system::system_category()) return false;
  switch (code.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
      return true;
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

asio::awaitable<void> local_listen(LocalAcceptor acceptor, std::shared_ptr<const ServeLocal> serve,
                                   base::Clock& clock) {
  // Connections get the acceptor's executor, not the listener's strand, so
  // that each connection task runs on a strand of its own.
  auto executor = acceptor.get_executor();
  AcceptFailures failures;
  for (;;) {
    auto [code, stream] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (code == asio::error::operation_aborted) co_return;
    if (code) {
      if (!passes(code)) {
        log_line("local listener stopped: " + code.message());
        co_return;
      }
      if (auto line = failures.failed(code.message(), clock.now())) log_line(*line);
      co_await clock.sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (auto line = failures.accepted(clock.now())) log_line(*line);
    if (!peer_is_own_user(stream)) {
      log_line("local connection failed: another user's process");
      continue;  // the stream closes here, before any byte is read
    }
    base::spawn(executor, serve_one(std::move(stream), serve)).detach();
  }
}

Result<base::Task> start_local_listener(const asio::any_io_executor& executor, const std::filesystem::path& path,
                                        ServeLocal serve, base::Clock& clock) {
  auto acceptor = bind_local_socket(executor, path);
  if (!acceptor) return std::move(acceptor).error();
  auto shared = std::make_shared<const ServeLocal>(std::move(serve));
  return base::spawn(executor, local_listen(std::move(*acceptor), std::move(shared), clock));
}

}  // namespace corvanel::daemon
