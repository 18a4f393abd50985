#include "daemon/host/local_listener.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <string>

#include "base/log.hpp"
#include "base/silent_queue.hpp"
#include "core/utf8.hpp"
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

bool out_of_descriptors(const boost::system::error_code& code) {
  return code.category() == boost::system::system_category() && (code.value() == EMFILE || code.value() == ENFILE);
}

// One descriptor held back for the moment there are none: let go, it
// lets the waiting connection be taken and closed at once.
class SpareDescriptor {
 public:
  SpareDescriptor() { take_back(); }
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;
  ~SpareDescriptor() { let_go(); }

  // False when there was none to let go.
  bool let_go() {
    if (fd_ < 0) return false;
    ::close(fd_);
    fd_ = -1;
    return true;
  }
  void take_back() {
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

 private:
  int fd_ = -1;
};

// How long a dropped connection's task may take to end and free its descriptor.
constexpr std::chrono::seconds kRoomLimit{1};

asio::awaitable<void> serve_one(LocalStream stream, std::shared_ptr<const ServeLocal> serve,
                                base::SilentQueue::Place place) {
  std::string failure;
  try {
    auto served = co_await base::race((*serve)(std::move(stream), place), place.gave_way());
    if (served.index() == 1) co_return;  // a newer connection needed the descriptor
    if (!std::get<0>(served)) failure = std::get<0>(served).error().message;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty() && failure.find("closed before the handshake") == std::string::npos) {
    // Any local program can open connections at will, and a failure's text
    // may carry its numbers: one kind for them all, the text cut and escaped.
    base::log_repeated("local connection failed", "local connection failed: " + utf8::log_value(failure));
  }
}

}  // namespace

asio::awaitable<void> local_listen(LocalAcceptor acceptor, std::shared_ptr<const ServeLocal> serve,
                                   base::Clock& clock, std::size_t connection_limit) {
  // Connections get the acceptor's executor, not the listener's strand, so
  // that each connection task runs on a strand of its own.
  auto executor = acceptor.get_executor();
  AcceptFailures failures;
  base::SilentQueue silent(connection_limit);
  SpareDescriptor spare;
  for (;;) {
    auto [code, stream] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (code == asio::error::operation_aborted) co_return;
    if (code) {
      if (!passes(code)) {
        log_line("local listener stopped: " + code.message());
        co_return;
      }
      if (auto line = failures.failed(code.message(), clock.now())) log_line(*line);
      if (out_of_descriptors(code)) {
        auto made = co_await base::timeout(clock, kRoomLimit, silent.make_room());
        if (made && *made) continue;
        if (spare.let_go()) {
          // Taken only to be closed: the client learns at once instead of
          // waiting in the backlog.
          auto [refused_code, refused] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
          boost::system::error_code ignored;
          refused.close(ignored);
          spare.take_back();
          continue;
        }
      }
      co_await clock.sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (auto line = failures.accepted(clock.now())) log_line(*line);
    // Descriptors are there again: a spare lost to another thread is taken back.
    spare.take_back();
    if (!peer_is_own_user(stream)) {
      base::log_repeated("another user's process", "local connection failed: another user's process");
      continue;  // the stream closes here, before any byte is read
    }
    auto place = silent.enter();
    if (!place) {
      base::log_repeated("too many local connections", "local connection failed: too many connections at once");
      continue;  // every place is held by a client being heard
    }
    base::spawn(executor, serve_one(std::move(stream), serve, std::move(*place))).detach();
  }
}

Result<base::Task> start_local_listener(const asio::any_io_executor& executor, const std::filesystem::path& path,
                                        ServeLocal serve, base::Clock& clock, std::size_t connection_limit) {
  auto acceptor = bind_local_socket(executor, path);
  if (!acceptor) return std::move(acceptor).error();
  auto shared = std::make_shared<const ServeLocal>(std::move(serve));
  return base::spawn(executor, local_listen(std::move(*acceptor), std::move(shared), clock, connection_limit));
}

}  // namespace corvanel::daemon
