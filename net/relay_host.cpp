#include "net/relay_host.hpp"

#include <deque>
#include <variant>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"
#include "core/utf8.hpp"
#include "net/network_watch.hpp"
#include "net/relay_message.hpp"
#include "net/relay_period.hpp"
#include "net/relay_retry_delay.hpp"
#include "net/relay_schedule.hpp"

namespace corvanel::net {

namespace asio = boost::asio;
namespace json = boost::json;
using base::log_line;

namespace {

// What a connected period's one inbox receives, one forwarding task per
// source: the relay's messages, the probe's move, the network watch and the
// outbox.
struct LinkItem {
  Result<std::optional<WsMessage>> item;
};
struct NetworkChanged {};
struct OutboxClosed {};
using PeriodEvent = std::variant<LinkItem, ProbeMove, NetworkChanged, QueuedRelayText, OutboxClosed>;

enum class LinkEnd : std::uint8_t { Lost, Silent, Asleep, Moved, Replaced };

struct PeriodOutcome {
  LinkEnd end;
  std::optional<ProbeMove> move;
  std::string why = {};  // of a lost link, for its log line
};

std::string text_of(const Bytes& data) { return std::string(data.begin(), data.end()); }

// The loop's state across periods.
struct HostLoop {
  RelayHost host;
  base::Clock& clock;
  RelaySchedule schedule;
  std::optional<WebSocket> pending;
  // Outbox texts taken but not sent when a period ended; they go first next time.
  std::deque<QueuedRelayText> unsent;
  bool outbox_closed = false;

  explicit HostLoop(RelayHost h)
      : host(std::move(h)), clock(*host.dialer.clock), schedule(*host.places, host.registration.host_id) {}

  void apply(const RelayAfter& after) {
    if (after.record) host.places->record_relay_error(*after.record);
    for (const std::string& line : after.log) log_line(line);
  }

  asio::awaitable<void> wait(const RelayAfter& after) {
    if (!after.wait) co_return;
    co_await clock.sleep_for(relay_retry_delay(*after.wait, clock.wall_now()));
  }

  void to_results(json::value value) {
    if (!host.mailbox || outbox_closed) return;
    (void)host.mailbox->results.send(std::move(value));
  }

  // A relay message that does not end the period. `place` is where the
  // connection that brought it is registered.
  void take_text(std::string_view text, const std::string& place) {
    RelayMessage message = read_relay_text(text);
    if (auto* relays = std::get_if<RelayMessage::Relays>(&message.kind)) {
      host.places->set_relays(relays->places);
    } else if (auto* incoming = std::get_if<RelayMessage::Incoming>(&message.kind)) {
      host.dial(place, std::move(incoming->conn));
    } else if (auto* results = std::get_if<RelayMessage::ForResults>(&message.kind)) {
      to_results(std::move(results->value));
    } else if (auto* ignored = std::get_if<RelayMessage::Ignored>(&message.kind)) {
      // The relay sends as many as it likes: each kind once per interval.
      base::log_repeated(ignored->why, ignored->why);
    }
  }

  asio::awaitable<void> run();
  asio::awaitable<PeriodOutcome> connected(WebSocket& link, const RelayRegistered& registered);
  asio::awaitable<PeriodOutcome> consume(WebSocket& link, base::Receiver<PeriodEvent>& inbox,
                                          const std::string& place);
  asio::awaitable<std::optional<PeriodOutcome>> send_text(WebSocket& link, const RelayPeriod& period,
                                                          std::string text);
};

// Each forwarder parks after its last event: the period ends only by its
// consumer, which then cancels them all and finds their events in the inbox.
asio::awaitable<void> forward_link(WebSocket& link, base::Sender<PeriodEvent> inbox) {
  for (;;) {
    auto item = co_await link.read();
    const bool last = !item || !item->has_value() || (*item)->kind == WsKind::Close;
    if (!inbox.send(LinkItem{std::move(item)}) || last) break;
  }
  co_await base::never();
}

asio::awaitable<void> forward_probe(std::string place, std::shared_ptr<Places> places, const RelayDialer& dialer,
                                    const RegistrationContext& registration, StartMode mode,
                                    base::Sender<PeriodEvent> inbox) {
  ProbeMove move = co_await probe_places(std::move(place), std::move(places), dialer, registration, mode);
  (void)inbox.send(std::move(move));
  co_await base::never();
}

asio::awaitable<void> forward_watch(base::Clock& clock, std::optional<asio::ip::address> local,
                                    base::Sender<PeriodEvent> inbox) {
  co_await watch_network_change(clock, local);
  (void)inbox.send(NetworkChanged{});
  co_await base::never();
}

asio::awaitable<void> forward_outbox(base::Receiver<QueuedRelayText>* outbox, base::Sender<PeriodEvent> inbox) {
  if (outbox == nullptr) co_return co_await base::never();
  for (;;) {
    auto text = co_await outbox->recv();
    if (!text) {
      (void)inbox.send(OutboxClosed{});
      break;
    }
    if (!inbox.send(std::move(*text))) break;
  }
  co_await base::never();
}

asio::awaitable<void> HostLoop::run() {
  for (;;) {
    RelayAttempt attempt = schedule.begin_attempt(clock.now());
    std::optional<WebSocket> link;
    if (attempt.take_pending) {
      link = std::move(pending);
      pending.reset();
    } else {
      // Not a conditional expression: GCC mishandles the temporaries of a
      // co_await inside one.
      auto registering = register_at_place(host.dialer, attempt.place, host.registration);
      std::optional<Result<WebSocket, RelayError>> registered;
      if (attempt.limit) {
        registered = co_await base::timeout(clock, *attempt.limit, std::move(registering));
      } else {
        registered.emplace(co_await std::move(registering));
      }
      if (!registered) {
        RelayAfter after = schedule.timed_out(clock.now());
        apply(after);
        co_await wait(after);
        continue;
      }
      if (!*registered) {
        RelayAfter after = schedule.failed(registered->error(), clock.now());
        apply(after);
        co_await wait(after);
        continue;
      }
      link.emplace(std::move(registered->value()));
    }
    RelayRegistered done = schedule.registered();
    host.places->connected_at(done.place);
    log_line(done.log);
    PeriodOutcome outcome = co_await connected(*link, done);
    if (outcome.end == LinkEnd::Moved) {
      RelayAfter after = schedule.moved(outcome.move->place);
      apply(after);
      pending.emplace(std::move(outcome.move->connection));
      auto executor = co_await asio::this_coro::executor;
      // Dials still delivered on the old connection are taken at the old place.
      auto drain = [](base::Clock& clock, WebSocket old, std::string place, RelayDial dial) -> asio::awaitable<void> {
        co_await base::timeout(clock, kDrainLimit, drain_standing_connection(std::move(old), std::move(place), dial));
      };
      base::spawn(executor, drain(clock, std::move(*link), done.place, host.dial)).detach();
      continue;
    }
    RelayAfter after;
    switch (outcome.end) {
      case LinkEnd::Lost:
        after = schedule.lost(outcome.why);
        break;
      case LinkEnd::Silent:
        after = schedule.silent();
        break;
      case LinkEnd::Asleep:
        after = schedule.asleep();
        break;
      case LinkEnd::Replaced:
        after = schedule.replaced(clock.now());
        break;
      case LinkEnd::Moved:
        break;
    }
    apply(after);
    link.reset();  // no close frame: the relay sees the connection go
    co_await wait(after);
  }
}

asio::awaitable<PeriodOutcome> HostLoop::connected(WebSocket& link, const RelayRegistered& registered) {
  auto [sender, inbox] = base::make_channel<PeriodEvent>();
  std::optional<asio::ip::address> local;
  if (auto endpoint = link.local_endpoint()) local = endpoint->address();
  base::Receiver<QueuedRelayText>* outbox = host.mailbox && !outbox_closed ? &host.mailbox->outbox : nullptr;
  auto forwarders = base::race(
      base::race(forward_link(link, sender),
                 forward_probe(registered.place, host.places, host.dialer, host.registration, registered.probe_mode,
                               sender)),
      base::race(forward_watch(clock, local, sender), forward_outbox(outbox, sender)));
  auto first = co_await base::race(consume(link, inbox, registered.place), std::move(forwarders));
  PeriodOutcome outcome = std::get<0>(std::move(first));
  // The forwarders have ended: what they left in the inbox is still ours.
  while (auto event = inbox.try_recv()) {
    if (auto* text = std::get_if<QueuedRelayText>(&*event)) {
      unsent.push_back(std::move(*text));
    } else if (auto* link_item = std::get_if<LinkItem>(&*event)) {
      if (link_item->item && link_item->item->has_value() && (*link_item->item)->kind == WsKind::Text) {
        take_text(text_of((*link_item->item)->data), registered.place);
      }
    } else if (std::holds_alternative<OutboxClosed>(*event)) {
      outbox_closed = true;
    } else if (auto* move = std::get_if<ProbeMove>(&*event)) {
      // A move that came with the end: its connection is registered already.
      if (outcome.end != LinkEnd::Moved) outcome = PeriodOutcome{LinkEnd::Moved, std::move(*move)};
    }
  }
  if (outbox_closed) host.mailbox.reset();
  co_return outcome;
}

asio::awaitable<PeriodOutcome> HostLoop::consume(WebSocket& link, base::Receiver<PeriodEvent>& inbox,
                                                 const std::string& place) {
  RelayPeriod period(clock.now(), clock.wall_now());
  Instant next_tick = clock.now();
  auto finish = [](LinkEnd end) { return PeriodOutcome{end, std::nullopt}; };
  auto lost = [](std::string why) { return PeriodOutcome{LinkEnd::Lost, std::nullopt, std::move(why)}; };
  auto send_kept = [&]() -> asio::awaitable<std::optional<PeriodOutcome>> {
    while (!unsent.empty()) {
      QueuedRelayText text = std::move(unsent.front());
      unsent.pop_front();
      if (clock.now() - text.queued_at >= kOutboxTextLife) continue;
      if (auto end = co_await send_text(link, period, std::move(text.text))) co_return end;
    }
    co_return std::nullopt;
  };
  if (auto end = co_await send_kept()) co_return std::move(*end);
  for (;;) {
    const Instant wake = std::min(period.silence_deadline(), next_tick);
    auto [event, woke] = co_await base::race_both(inbox.recv(), clock.sleep_until(wake));
    if (event && *event) {
      PeriodEvent& e = **event;
      if (auto* link_item = std::get_if<LinkItem>(&e)) {
        period.heard(clock.now());
        auto& item = link_item->item;
        if (!item) co_return lost(utf8::log_value(item.error().message));
        if (!item->has_value()) co_return lost("the relay's end went without a close");
        WsMessage& message = **item;
        if (message.kind == WsKind::Close) {
          const std::string reason = text_of(message.data);
          const bool replaced = std::get<RelayMessage::Closed>(read_relay_close(reason).kind).replaced;
          if (replaced) co_return finish(LinkEnd::Replaced);
          co_return lost("the relay closed it: " + std::to_string(message.close_code) +
                         (reason.empty() ? "" : " " + utf8::log_value(reason)));
        }
        if (message.kind == WsKind::Text) take_text(text_of(message.data), place);
      } else if (auto* move = std::get_if<ProbeMove>(&e)) {
        co_return PeriodOutcome{LinkEnd::Moved, std::move(*move)};
      } else if (std::holds_alternative<NetworkChanged>(e)) {
        co_return lost("this computer's network changed");
      } else if (auto* text = std::get_if<QueuedRelayText>(&e)) {
        if (clock.now() - text->queued_at < kOutboxTextLife) {
          if (auto end = co_await send_text(link, period, std::move(text->text))) co_return std::move(*end);
        }
      } else if (std::holds_alternative<OutboxClosed>(e)) {
        outbox_closed = true;
      }
    }
    const Instant now = clock.now();
    if (now >= period.silence_deadline()) co_return finish(LinkEnd::Silent);
    if (now >= next_tick) {
      next_tick = now + kRelayTick;
      switch (period.tick(now, clock.wall_now())) {
        case RelayTick::Asleep:
          co_return finish(LinkEnd::Asleep);
        case RelayTick::Ping: {
          auto pinged = co_await base::timeout(clock, period.silence_deadline() - now, link.ping());
          if (!pinged) co_return finish(LinkEnd::Silent);
          if (!*pinged) co_return lost("a ping failed: " + utf8::log_value(pinged->error().message));
          break;
        }
        case RelayTick::Nothing:
          break;
      }
    }
    (void)woke;
  }
}

asio::awaitable<std::optional<PeriodOutcome>> HostLoop::send_text(WebSocket& link, const RelayPeriod& period,
                                                                  std::string text) {
  const Instant now = clock.now();
  auto silent = [] { return PeriodOutcome{LinkEnd::Silent, std::nullopt}; };
  if (now >= period.silence_deadline()) co_return silent();
  auto sent = co_await base::timeout(clock, period.silence_deadline() - now, link.send_text(text));
  if (!sent) co_return silent();
  if (!*sent) co_return PeriodOutcome{LinkEnd::Lost, std::nullopt, "a send failed: " + utf8::log_value(sent->error().message)};
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<void> relay_host_loop(RelayHost host) {
  HostLoop loop(std::move(host));
  co_await loop.run();
}

namespace {

// The close goes out first; the relay may still deliver dials until it answers.
asio::awaitable<void> close_and_park(WebSocket& link) {
  (void)co_await link.close();
  co_await base::never();
}

asio::awaitable<void> take_drained_dials(WebSocket& link, const std::string& place, const RelayDial& dial) {
  for (;;) {
    auto item = co_await link.read();
    if (!item || !item->has_value()) co_return;
    const WsMessage& message = **item;
    if (message.kind != WsKind::Text) continue;
    RelayMessage read = read_relay_text(text_of(message.data));
    if (auto* incoming = std::get_if<RelayMessage::Incoming>(&read.kind)) dial(place, std::move(incoming->conn));
  }
}

}  // namespace

asio::awaitable<void> drain_standing_connection(WebSocket link, std::string place, RelayDial dial) {
  co_await base::race(close_and_park(link), take_drained_dials(link, place, dial));
}

}  // namespace corvanel::net
