#include "daemon/serving/relay_hello.hpp"

#include <optional>
#include <utility>

#include "base/blocking.hpp"
#include "base/task.hpp"
#include "core/noise.hpp"
#include "daemon/host/log.hpp"
#include "daemon/serving/hello.hpp"
#include "net/relay_session.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

namespace {

// One hello under way, counted by the dial that started it, until it is
// released or dropped.
class PendingHello {
 public:
  explicit PendingHello(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {}
  PendingHello(const PendingHello&) = delete;
  PendingHello& operator=(const PendingHello&) = delete;
  ~PendingHello() { release(); }
  void release() {
    if (count_) count_->fetch_sub(1);
    count_.reset();
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

asio::awaitable<void> take_dial(std::shared_ptr<const RelayDials> dials, std::string place, std::string conn) {
  PendingHello counted(dials->pending);
  base::Clock& clock = *dials->dialer.clock;
  auto said = co_await base::timeout(clock, kRelayHelloDeadline, relay_hello(*dials, std::move(place), conn));
  counted.release();
  if (!said) {
    log_line("rejected a connection: timed out waiting for the device (" + conn + ")");
    co_return;
  }
  if (!*said) {
    log_line("rejected a connection: " + net::relay_error_text(said->error()));
    co_return;
  }
  RelayAdmitted admitted = std::move(said->value());
  co_await serve_session(dials->host, std::move(admitted.session), ConnectionSetup{.device = admitted.device},
                         dials->services, clock);
}

}  // namespace

asio::awaitable<Result<RelayAdmitted, net::RelayError>> relay_hello(const RelayDials& dials, std::string place,
                                                                    std::string conn) {
  base::Clock& clock = *dials.dialer.clock;
  auto opened = co_await net::relay_connect(dials.dialer, place + "/v1/accept?conn=" + conn, dials.link.host_token);
  if (!opened) co_return std::move(opened).error();
  net::WebSocket link = std::move(opened.value());
  auto ready = co_await net::relay_wait_ready(link, clock, "ready");
  if (!ready) co_return std::move(ready).error();
  auto hello = co_await net::relay_timed_step(link, clock, net::kAwaitingHello);
  if (!hello) co_return std::move(hello).error();

  Bytes prologue = noise::prologue(dials.link.host_id, conn);
  auto accepted = noise::accept_handshake(dials.link.host_private, prologue, hello.value());
  if (!accepted) co_return net::relay_noise_error(accepted.error());
  const Key device = accepted->remote_static;
  // The device list and a pairing claim are files: checked off the async threads.
  auto check = [admit = dials.admit, device, claim = accepted->payload] { return (*admit)(device, claim); };
  if (!co_await base::run_blocking(std::move(check))) {
    (void)co_await link.close();
    co_return net::RelayError{net::RelayError::Rejected{}};
  }
  auto answered = noise::answer_handshake(std::move(accepted->state));
  if (!answered) co_return net::relay_noise_error(answered.error());
  if (auto sent = co_await link.send_binary(answered->message); !sent) {
    co_return net::relay_net_error(sent.error().message);
  }
  auto executor = co_await asio::this_coro::executor;
  net::Session session = net::start_relay_session(std::move(link), std::move(answered->channel), 1, executor, clock);
  co_return RelayAdmitted{std::move(session), device};
}

net::RelayDial personal_relay_dial(asio::any_io_executor executor, std::shared_ptr<const RelayDials> dials) {
  return [executor, dials = std::move(dials)](std::string place, std::string conn) {
    // Dials come from the relay's messages: a flood of them holds no more
    // than the limit of hellos at once.
    if (dials->pending->fetch_add(1) >= kPendingHelloLimit) {
      dials->pending->fetch_sub(1);
      log_line("rejected a connection: too many devices waiting for their hello (" + conn + ")");
      return;
    }
    base::spawn(executor, take_dial(dials, std::move(place), std::move(conn))).detach();
  };
}

}  // namespace corvanel::daemon
