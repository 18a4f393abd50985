#include "device/path_keeper.hpp"

#include <variant>

#include <boost/asio/this_coro.hpp>

#include "base/blocking.hpp"
#include "base/channel.hpp"
#include "base/inbox.hpp"
#include "base/task.hpp"

namespace corvanel::device {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kLookAgain = 3s;
constexpr auto kPause = 1s;
constexpr auto kMonitorLook = 10s;
constexpr std::uint64_t kBusyBytes = 200000;
constexpr int kStrikes = 3;

struct ViewsChanged {};
struct ViewsGone {};
struct RouteChanged {};
struct SessionEnded {};
using KeeperEvent = std::variant<ViewsChanged, ViewsGone, RouteChanged, SessionEnded>;

// Ends once the route state can no longer change; takes nothing.
asio::awaitable<void> session_end(base::WatchReceiver<net::WaysStatus> route) {
  for (;;) {
    bool more = co_await route.changed();
    if (!more) co_return;
  }
}

class KeeperLoop {
 public:
  KeeperLoop(KeeperParts parts, base::WatchReceiver<net::WaysStatus> route, base::WatchReceiver<ViewCounts> views,
             base::Clock::duration retry, base::Clock& clock, base::Receiver<KeeperEvent> inbox)
      : parts_(std::move(parts)),
        route_(std::move(route)),
        views_(std::move(views)),
        clock_(clock),
        inbox_(std::move(inbox)),
        state_(retry) {}

  asio::awaitable<void> run() {
    for (;;) {
      // The check.
      KeeperState::Next next = state_.check_views(current_views());
      if (next == KeeperState::Next::ReadAddresses) {
        Addresses addresses = co_await parts_.addresses();
        next = state_.check_addresses(addresses, clock_.now());
      }
      if (next == KeeperState::Next::Wait) {
        bool going = co_await wait();
        if (!going) co_return;
        continue;
      }
      if (next == KeeperState::Next::Pause) {
        bool paused = co_await pause();
        if (!paused) co_return;
      }
      bool going = co_await attempt();
      if (!going) co_return;
    }
  }

 private:
  ViewCounts current_views() const { return views_gone_ ? ViewCounts{} : views_.borrow(); }

  // False once the session ended.
  bool take(const KeeperEvent& event) {
    if (std::holds_alternative<SessionEnded>(event)) return false;
    if (std::holds_alternative<ViewsGone>(event)) views_gone_ = true;
    return true;
  }

  // Until the views change, the timer runs out or the session ends.
  asio::awaitable<bool> wait() {
    std::optional<Instant> until = state_.timer(current_views(), clock_.now());
    std::optional<KeeperEvent> event;
    if (until) {
      auto raced = co_await base::timeout(clock_, *until - clock_.now(), inbox_.recv());
      if (!raced) co_return true;
      event = std::move(*raced);
    } else {
      event = co_await inbox_.recv();
    }
    if (!event) co_return false;
    co_return take(*event);
  }

  asio::awaitable<bool> pause() {
    Instant until = clock_.now() + kPause;
    for (;;) {
      auto left = until - clock_.now();
      if (left <= base::Clock::duration::zero()) co_return true;
      auto event = co_await base::timeout(clock_, left, inbox_.recv());
      if (!event) co_return true;
      if (!*event || !take(**event)) co_return false;
    }
  }

  asio::awaitable<bool> attempt() {
    ViewCounts views = current_views();
    Addresses addresses = co_await parts_.addresses();
    if (!state_.begin_attempt(views, addresses)) co_return true;
    auto raced = co_await base::race(parts_.attempt(), session_end(route_));
    if (raced.index() == 1 || route_.closed()) co_return false;
    Result<KeptPath>& outcome = std::get<0>(raced);
    if (!outcome.ok()) {
      // A failed attempt is told to no one; the session stays on the relay.
      state_.attempt_failed(clock_.now());
      co_return true;
    }
    co_return co_await monitor(std::move(outcome.value()));
  }

  asio::awaitable<bool> monitor(KeptPath path) {
    Instant taken = clock_.now();
    PathMonitor strikes(path.threshold);
    Instant next_look = taken + kMonitorLook;
    bool session_on = true;
    for (;;) {
      auto event = co_await base::timeout(clock_, next_look - clock_.now(), inbox_.recv());
      if (!event) {
        if (strikes.look(path.look())) parts_.drop_direct();
        next_look += kMonitorLook;
        continue;
      }
      if (!*event || std::holds_alternative<SessionEnded>(**event)) {
        session_on = false;
        break;
      }
      // The latest state decides; an event may be older than it.
      if (std::holds_alternative<RouteChanged>(**event) && !route_.borrow().on_path) break;
      if (std::holds_alternative<ViewsGone>(**event)) views_gone_ = true;
    }
    state_.path_ended(clock_.now(), taken);
    path = {};
    co_return session_on && !route_.closed();
  }

  KeeperParts parts_;
  base::WatchReceiver<net::WaysStatus> route_;
  base::WatchReceiver<ViewCounts> views_;
  base::Clock& clock_;
  base::Receiver<KeeperEvent> inbox_;
  KeeperState state_;
  bool views_gone_ = false;
};

}  // namespace

KeeperState::Next KeeperState::check_views(const ViewCounts& views) const {
  if (views.active == 0) return Next::Wait;
  if (views.rises != seen_rises_) return Next::Pause;
  return Next::ReadAddresses;
}

KeeperState::Next KeeperState::check_addresses(const Addresses& addresses, Instant now) const {
  if (addresses != seen_addresses_) return Next::Attempt;
  if (deadline_ && now >= *deadline_) return Next::Attempt;
  return Next::Wait;
}

std::optional<Instant> KeeperState::timer(const ViewCounts& views, Instant now) const {
  if (views.active == 0) return std::nullopt;
  Instant until = now + kLookAgain;
  if (deadline_ && *deadline_ < until) until = *deadline_;
  return until;
}

bool KeeperState::begin_attempt(const ViewCounts& views, const Addresses& addresses) {
  if (views.active == 0) return false;
  if (views.rises != seen_rises_ || addresses != seen_addresses_) budget_ = 2;
  seen_rises_ = views.rises;
  seen_addresses_ = addresses;
  if (budget_ > 0) --budget_;
  return true;
}

void KeeperState::attempt_failed(Instant now) {
  if (budget_ > 0) {
    deadline_ = now + retry_;
  } else {
    deadline_.reset();
  }
}

void KeeperState::path_ended(Instant now, Instant taken) {
  budget_ = 2;
  deadline_ = now - taken > retry_ ? now : now + retry_;
}

bool PathMonitor::look(const PathLook& reading) {
  std::uint64_t sent = reading.bytes_sent - previous_bytes_;
  previous_bytes_ = reading.bytes_sent;
  if (reading.round_trip > threshold_ && sent < kBusyBytes) {
    ++strikes_;
    return strikes_ == kStrikes;
  }
  strikes_ = 0;
  return false;
}

asio::awaitable<void> run_path_keeper(KeeperParts parts, base::WatchReceiver<net::WaysStatus> route,
                                      base::WatchReceiver<ViewCounts> views,
                                      base::Clock::duration retry, base::Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  auto [sender, inbox] = base::make_channel<KeeperEvent>();
  auto next_views = [watch = views]() mutable -> asio::awaitable<std::optional<KeeperEvent>> {
    bool more = co_await watch.changed();
    if (!more) co_return std::nullopt;
    co_return KeeperEvent(ViewsChanged{});
  };
  auto next_route = [watch = route]() mutable -> asio::awaitable<std::optional<KeeperEvent>> {
    bool more = co_await watch.changed();
    if (!more) co_return std::nullopt;
    co_return KeeperEvent(RouteChanged{});
  };
  KeeperEvent views_gone = ViewsGone{};
  KeeperEvent ended = SessionEnded{};
  base::Task view_watch = base::spawn(executor, base::forward_to_inbox(std::move(next_views), sender, views_gone));
  base::Task route_watch = base::spawn(executor, base::forward_to_inbox(std::move(next_route), sender, ended));
  KeeperLoop loop(std::move(parts), std::move(route), std::move(views), retry, clock, std::move(inbox));
  co_await loop.run();
}

asio::awaitable<void> path_keeper(P2pSettings settings, SessionLink link, base::WatchReceiver<ViewCounts> views,
                                  base::Clock& clock) {
  base::Clock::duration retry = settings.retry ? base::Clock::duration(*settings.retry) : kDefaultRetry;
  KeeperParts parts;
  parts.addresses = [settings]() -> asio::awaitable<Addresses> {
    auto read = [settings] { return local_addresses(settings); };
    co_return co_await base::run_blocking(std::move(read));
  };
  parts.attempt = [settings, link, &clock]() -> asio::awaitable<Result<KeptPath>> {
    auto path = co_await try_direct_path(link, settings, clock);
    if (!path.ok()) co_return path.error();
    std::shared_ptr<net::QuicConnection> connection = path->connection;
    KeptPath kept;
    kept.look = [connection] { return PathLook{connection->bytes_sent(), connection->round_trip()}; };
    kept.threshold = path->relay_median;
    kept.hold = connection;
    co_return kept;
  };
  parts.drop_direct = [opener = link.opener] { opener.drop_direct(); };
  auto route = link.route;
  co_await run_path_keeper(std::move(parts), std::move(route), std::move(views), retry, clock);
}

}  // namespace corvanel::device
