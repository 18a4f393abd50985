#pragma once
// EventFeed: the newest text of one kind of control-stream event ("terms",
// "local") with a version number. Storing the text already held changes
// nothing; a new text advances the version and wakes every receiver, which
// then reads only the newest text. Builds of the terminal list are numbered,
// so that of two builds racing to publish, the older never replaces the
// newer. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/wait_queue.hpp"

namespace corvanel::daemon {

namespace detail {
struct FeedState {
  std::mutex mutex;
  std::string text;
  std::uint64_t version = 0;
  std::uint64_t builds_started = 0;
  std::uint64_t last_build = 0;
  std::size_t receivers = 0;
  bool closed = false;
  base::detail::WaitQueue waiters;
};
}  // namespace detail

class EventFeed {
 public:
  class Receiver {
   public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept;
    Receiver& operator=(Receiver&& other) noexcept;
    ~Receiver();

    // Waits for a version this receiver has not seen: true when there is
    // one, false once the feed is closed.
    boost::asio::awaitable<bool> changed();
    // Whether a version not yet seen is there.
    bool has_news() const;
    // The newest text; its version counts as seen.
    std::string take();
    // Counts the current version as seen without reading it.
    void mark_seen();

   private:
    friend class EventFeed;
    explicit Receiver(std::shared_ptr<detail::FeedState> state);
    std::shared_ptr<detail::FeedState> state_;
    std::uint64_t seen_ = 0;
  };

  EventFeed();

  // A receiver for which the current version counts as seen.
  Receiver subscribe() const;
  std::size_t receiver_count() const;

  // Stores `text`; false when it equals the stored text.
  bool publish(std::string text);

  // The number of a new build of the text, taken before the build starts.
  std::uint64_t start_build();
  // Stores the text of build `build` unless a later build was published
  // first; false when nothing changed.
  bool publish_build(std::string text, std::uint64_t build);

  // Wakes every receiver with the end of the feed.
  void close();

 private:
  bool store(detail::FeedState& state, std::string text);
  std::shared_ptr<detail::FeedState> state_;
};

}  // namespace corvanel::daemon
