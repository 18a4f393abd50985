#pragma once
// The carriers under a session's ways: one sender task per carrier that
// batches its queue into the carrier's outgoing half, one reader task per
// carrier and a timer that hand what they see to the session task as
// `WayItem`s, and the running of the ways' actions. Everything here but those
// tasks belongs to the session task alone.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/notify.hpp"
#include "base/semaphore.hpp"
#include "base/task.hpp"
#include "base/watch.hpp"
#include "net/carrier.hpp"
#include "net/ways.hpp"

namespace corvanel::net {

// Its drop closes a peer-to-peer path's connection; it has no other duty.
class PathGuard {
 public:
  virtual ~PathGuard() = default;
};

struct WaysTimer;

// What a carrier or the timer has for the session task.
struct WayItem {
  enum class Source : std::uint8_t { First, Path, Timer };
  Source source = Source::Timer;
  std::uint64_t path = 0;  // which path, for Source::Path
  Bytes message;
  bool from_hop = false;  // the carrier's own link said it, not the peer
  std::optional<std::string> failure;  // the carrier failed or ended
  // Held while the item waits, so a reader cannot run far ahead of the session.
  std::optional<base::Semaphore::Permit> permit;
};

class WaysCarriers {
 public:
  // `post` hands an item to the session task; it may be called from any task.
  using Post = std::function<void(WayItem)>;

  WaysCarriers(boost::asio::any_io_executor executor, base::Clock& clock, Carrier first, Post post,
               base::WatchSender<WaysStatus> status);
  WaysCarriers(const WaysCarriers&) = delete;
  WaysCarriers& operator=(const WaysCarriers&) = delete;
  ~WaysCarriers();

  Result<void> send(Bytes message);
  Result<void> received(WayItem item);
  void add_path(Carrier path, std::unique_ptr<PathProbe> probe, std::unique_ptr<PathGuard> guard,
                Duration stuck_threshold);
  Result<void> drop_path();
  std::optional<Bytes> take_delivered() { return ways_.take_delivered(); }
  std::uint32_t path_epoch() const { return ways_.path_epoch(); }
  bool has_first() const { return first_.has_value(); }

  // The orderly end: each carrier's queue closes, and its sender gets up to
  // two seconds to write out what is queued.
  boost::asio::awaitable<void> close();

 private:
  struct Way {
    std::optional<base::Sender<Bytes>> queue;
    base::Task sender;
    base::Task reader;
  };
  Way start_way(Carrier carrier, WayItem::Source source, std::uint64_t path);
  Result<void> run(Result<void> result);
  void retire(Way way);

  boost::asio::any_io_executor executor_;
  base::Clock& clock_;
  Post post_;
  base::WatchSender<WaysStatus> status_;
  Ways ways_;
  std::optional<Way> first_;
  std::optional<Way> path_;
  std::unique_ptr<PathGuard> guard_;
  std::uint64_t path_count_ = 0;
  std::vector<base::Task> retired_;  // senders of dropped first carriers, finishing their queue
  std::shared_ptr<WaysTimer> timer_;
  base::Task timer_task_;
};

}  // namespace corvanel::net
