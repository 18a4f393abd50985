#include "daemon/serving/relay_hello.hpp"

#include <optional>
#include <utility>

#include "base/blocking.hpp"
#include "base/task.hpp"
#include "base/log.hpp"
#include "core/noise.hpp"
#include "core/utf8.hpp"
#include "daemon/host/log.hpp"
#include "daemon/serving/hello.hpp"
#include "net/relay_session.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

namespace {

// A relay's messages start dials: a flood of refusals is told once per
// interval and kind, with its count.
void log_rejected(std::string_view kind, const std::string& line) {
  base::log_repeated(std::string("rejected a connection: ") + std::string(kind), "rejected a connection: " + line);
}

// The kind of a failed dial: its variant, not its text, which may carry outside values.
std::string error_kind(const net::RelayError& error) { return "error " + std::to_string(error.kind.index()); }

asio::awaitable<void> take_dial(DialHelloStep hello, std::shared_ptr<HostContext> host,
                                std::shared_ptr<const ServingServices> services, base::Clock& clock,
                                base::SilentQueue::Place place, std::string relay, std::string conn) {
  std::optional<Result<RelayAdmitted, net::RelayError>> said;
  {
    Heard heard = [&place] { place.heard(); };
    auto first = co_await base::race(base::timeout(clock, kRelayHelloDeadline, hello(std::move(relay), conn, heard)),
                                     place.gave_way());
    if (first.index() == 1) {
      log_rejected("gave way", "dropped a dial that sent no hello for a newer one (" + utf8::log_value(conn) + ")");
      co_return;
    }
    said = std::move(std::get<0>(first));
  }
  // The place is let go: the session that follows is not a hello under way.
  { base::SilentQueue::Place done = std::move(place); }
  if (!said) {
    log_rejected("deadline", "timed out waiting for the device (" + utf8::log_value(conn) + ")");
    co_return;
  }
  if (!*said) {
    // The text may carry what the relay sent: cut and escaped.
    log_rejected(error_kind(said->error()), utf8::log_value(net::relay_error_text(said->error())));
    co_return;
  }
  RelayAdmitted admitted = std::move(said->value());
  co_await serve_session(std::move(host), std::move(admitted.session), std::move(admitted.setup), std::move(services),
                         clock);
}

}  // namespace

asio::awaitable<Result<DialHello, net::RelayError>> take_dial_hello(const RelayHostLink& host, net::RelayDialer dialer,
                                                                    std::string place, std::string conn) {
  base::Clock& clock = *dialer.clock;
  auto opened = co_await net::relay_connect(dialer, place + "/v1/accept?conn=" + conn, host.host_token);
  if (!opened) co_return std::move(opened).error();
  net::WebSocket link = std::move(opened.value());
  auto ready = co_await net::relay_wait_ready(link, clock, "ready");
  if (!ready) co_return std::move(ready).error();
  auto hello = co_await net::relay_timed_step(link, clock, net::kAwaitingHello);
  if (!hello) co_return std::move(hello).error();
  Bytes prologue = noise::prologue(host.host_id, conn);
  auto accepted = noise::accept_handshake(host.host_key, prologue, hello.value());
  if (!accepted) co_return net::relay_noise_error(accepted.error());
  co_return DialHello{std::move(link), std::move(accepted.value())};
}

asio::awaitable<net::RelayError> refuse_dial(net::WebSocket& link) {
  (void)co_await link.close();
  co_return net::RelayError{net::RelayError::Rejected{}};
}

asio::awaitable<Result<net::Session, net::RelayError>> answer_dial(net::WebSocket link, noise::Responder state,
                                                                  base::Clock& clock) {
  auto answered = noise::answer_handshake(std::move(state));
  if (!answered) co_return net::relay_noise_error(answered.error());
  if (auto sent = co_await link.send_binary(answered->message); !sent) {
    co_return net::relay_net_error(sent.error().message);
  }
  auto executor = co_await asio::this_coro::executor;
  co_return net::start_relay_session(std::move(link), std::move(answered->channel), 1, executor, clock);
}

asio::awaitable<Result<RelayAdmitted, net::RelayError>> relay_hello(const RelayDials& dials, std::string place,
                                                                    std::string conn, const Heard& heard) {
  auto said = co_await take_dial_hello(dials.link, dials.dialer, std::move(place), std::move(conn));
  if (!said) co_return std::move(said).error();
  DialHello hello = std::move(said.value());
  const Key device = hello.accepted.remote_static;
  // The device list and a pairing claim are files: checked off the async threads.
  auto check = [admit = dials.admit, device, claim = hello.accepted.payload] { return (*admit)(device, claim); };
  if (!co_await base::run_blocking(std::move(check))) co_return co_await refuse_dial(hello.link);
  heard();
  auto session = co_await answer_dial(std::move(hello.link), std::move(hello.accepted.state), *dials.dialer.clock);
  if (!session) co_return std::move(session).error();
  co_return RelayAdmitted{std::move(session.value()), ConnectionSetup{.device = device}};
}

net::RelayDial counted_relay_dial(asio::any_io_executor executor, std::shared_ptr<HostContext> host,
                                  std::shared_ptr<const ServingServices> services, base::Clock& clock,
                                  base::SilentQueue pending, DialHelloStep hello) {
  return [executor, host = std::move(host), services = std::move(services), &clock, pending = std::move(pending),
          hello = std::move(hello)](std::string place, std::string conn) mutable {
    // Dials come from the relay's messages: a flood of them holds no more
    // than the limit of hellos at once, and cannot keep out a device that
    // says hello at once.
    auto entered = pending.enter();
    if (!entered) {
      log_rejected("too many", "too many devices waiting for their hello (" + utf8::log_value(conn) + ")");
      return;
    }
    base::spawn(executor, take_dial(hello, host, services, clock, std::move(*entered), std::move(place),
                                    std::move(conn)))
        .detach();
  };
}

net::RelayDial personal_relay_dial(asio::any_io_executor executor, std::shared_ptr<const RelayDials> dials) {
  auto hello = [dials](std::string place, std::string conn, const Heard& heard) {
    return relay_hello(*dials, std::move(place), std::move(conn), heard);
  };
  return counted_relay_dial(std::move(executor), dials->host, dials->services, *dials->dialer.clock, dials->pending,
                            std::move(hello));
}

}  // namespace corvanel::daemon
