#include "net/ways_carriers.hpp"

#include <utility>

namespace corvanel::net {
namespace asio = boost::asio;

namespace {

// A sender flushes once this much went out since its last flush.
constexpr std::size_t kBatchBytes = 0x40000;
// Items a reader may hand on before the session has taken them.
constexpr std::size_t kReadAhead = 64;
constexpr auto kSenderGrace = std::chrono::seconds(2);

asio::awaitable<void> send_loop(base::Receiver<Bytes> queue, std::unique_ptr<CarrierOutgoing> out,
                                WaysCarriers::Post post, WayItem::Source source, std::uint64_t path) {
  for (;;) {
    auto message = co_await queue.recv();
    if (!message) {
      (void)co_await out->close();
      break;
    }
    std::size_t batch = message->size();
    if (!co_await out->ready() || !co_await out->send(std::move(*message))) break;
    bool failed = false;
    while (batch < kBatchBytes) {
      auto more = queue.try_recv();
      if (!more) break;
      batch += more->size();
      if (!co_await out->ready() || !co_await out->send(std::move(*more))) {
        failed = true;
        break;
      }
    }
    if (failed || !co_await out->flush()) break;
  }
  // A sender that ends takes its carrier with it.
  post(WayItem{.source = source,
               .path = path,
               .message = {},
               .from_hop = false,
               .failure = kConnectionClosed,
               .permit = {}});
}

asio::awaitable<void> read_loop(std::unique_ptr<CarrierIncoming> in, WaysCarriers::Post post,
                                WayItem::Source source, std::uint64_t path) {
  base::Semaphore room(kReadAhead);
  for (;;) {
    auto permit = co_await room.acquire();
    auto received = co_await in->next();
    WayItem item{.source = source,
                 .path = path,
                 .message = {},
                 .from_hop = false,
                 .failure = {},
                 .permit = std::move(permit)};
    if (!received) {
      item.failure = received.error().message;
    } else if (!*received) {
      item.failure = kConnectionClosed;
    } else {
      item.message = std::move(**received);
      item.from_hop = in->last_from_hop();
    }
    const bool last = item.failure.has_value();
    post(std::move(item));
    if (last) break;
  }
}

}  // namespace

// The ways' deadline, shared with the timer task, and its wake-up when the
// deadline comes earlier or a tick has been handled.
struct WaysTimer {
  std::atomic<Duration::rep> deadline;
  base::Notify rearm;
};

namespace {

asio::awaitable<void> timer_loop(base::Clock& clock, std::shared_ptr<WaysTimer> timer,
                                 WaysCarriers::Post post) {
  for (;;) {
    const Instant due{Duration(timer->deadline.load())};
    if (clock.now() >= due) {
      post(WayItem{.source = WayItem::Source::Timer,
                   .path = 0,
                   .message = {},
                   .from_hop = false,
                   .failure = {},
                   .permit = {}});
      co_await timer->rearm.notified();
      continue;
    }
    (void)co_await base::race(clock.sleep_until(due), timer->rearm.notified());
  }
}

}  // namespace

WaysCarriers::WaysCarriers(asio::any_io_executor executor, base::Clock& clock, Carrier first, Post post,
                           base::WatchSender<WaysStatus> status)
    : executor_(std::move(executor)),
      clock_(clock),
      post_(std::move(post)),
      status_(std::move(status)),
      ways_(first.refused, clock.now()),
      timer_(std::make_shared<WaysTimer>()) {
  first_.emplace(start_way(std::move(first), WayItem::Source::First, 0));
  timer_->deadline.store(ways_.deadline().time_since_epoch().count());
  timer_task_ = base::spawn(executor_, timer_loop(clock_, timer_, post_));
}

WaysCarriers::~WaysCarriers() = default;

WaysCarriers::Way WaysCarriers::start_way(Carrier carrier, WayItem::Source source, std::uint64_t path) {
  auto [queue, queued] = base::make_channel<Bytes>();
  Way way{.queue = std::move(queue), .sender = {}, .reader = {}};
  way.sender =
      base::spawn(executor_, send_loop(std::move(queued), std::move(carrier.outgoing), post_, source, path));
  way.reader = base::spawn(executor_, read_loop(std::move(carrier.incoming), post_, source, path));
  return way;
}

Result<void> WaysCarriers::send(Bytes message) { return run(ways_.send(std::move(message), clock_.now())); }

Result<void> WaysCarriers::received(WayItem item) {
  const Instant now = clock_.now();
  switch (item.source) {
    case WayItem::Source::First:
      if (!first_) return {};
      if (item.failure) return run(ways_.first_failed(*item.failure, now));
      if (item.from_hop) {
        ways_.first_hop_heard(now);
        return {};
      }
      return run(ways_.first_received(std::move(item.message), now));
    case WayItem::Source::Path:
      if (!path_ || item.path != path_count_) return {};
      if (item.failure) return run(ways_.path_failed());
      return run(ways_.path_received(std::move(item.message)));
    case WayItem::Source::Timer: {
      Result<void> result;
      if (now >= ways_.deadline()) result = ways_.tick(now);
      timer_->rearm.notify_one();
      return run(std::move(result));
    }
  }
  return {};
}

void WaysCarriers::add_path(Carrier path, std::unique_ptr<PathProbe> probe, std::unique_ptr<PathGuard> guard,
                            Duration stuck_threshold) {
  if (!ways_.add_path(std::move(probe), stuck_threshold, clock_.now())) return;
  guard_ = std::move(guard);
  path_.emplace(start_way(std::move(path), WayItem::Source::Path, ++path_count_));
  (void)run({});
}

Result<void> WaysCarriers::drop_path() { return run(ways_.drop_path()); }

Result<void> WaysCarriers::run(Result<void> result) {
  for (auto& action : ways_.take_actions()) {
    switch (action.kind) {
      case WaysAction::Kind::ToFirst:
        // A closed queue means the sender ended; its end is on the way to us.
        if (first_) (void)first_->queue->send(std::move(action.bytes));
        break;
      case WaysAction::Kind::ToPath:
        if (path_) (void)path_->queue->send(std::move(action.bytes));
        break;
      case WaysAction::Kind::DropFirst:
        if (first_) retire(std::move(*first_));
        first_.reset();
        break;
      case WaysAction::Kind::DropPath:
        path_.reset();
        guard_.reset();
        break;
      case WaysAction::Kind::Publish:
        status_.send(action.status);
        break;
    }
  }
  const Duration::rep deadline = ways_.deadline().time_since_epoch().count();
  if (deadline < timer_->deadline.exchange(deadline)) timer_->rearm.notify_one();
  return result;
}

void WaysCarriers::retire(Way way) {
  // The reader stops at once; the sender writes out what is queued, then closes.
  way.reader = {};
  way.queue.reset();
  retired_.push_back(std::move(way.sender));
}

asio::awaitable<void> WaysCarriers::close() {
  for (auto* way : {&first_, &path_}) {
    if (!*way) continue;
    (*way)->reader = {};
    (*way)->queue.reset();
    (void)co_await base::timeout(clock_, kSenderGrace, (*way)->sender.join());
  }
}

}  // namespace corvanel::net
