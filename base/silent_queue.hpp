#pragma once
// Connections that are silent (none has said its first word yet, or it has
// gone quiet again), oldest silence first. A stranger can open them faster
// than their time limits end them; when room runs out (a cap on waiting
// hellos or on connections, no free descriptors) the oldest silent one
// gives way, while those being heard keep their place. A real client
// speaks within a round trip, so it is never the oldest silent one for long.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/notify.hpp"

namespace corvanel::base {

class SilentQueue {
  struct Member;
  struct State;

 public:
  // One connection's place, held by its task; dropping it leaves the queue.
  class Place {
   public:
    Place(Place&&) noexcept = default;
    Place& operator=(Place&&) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

    // The connection spoke: it no longer gives way (it still holds its place).
    void heard();
    // The connection went quiet again after speaking: it gives way once
    // more, as the newest silent one, so that those quiet longest go first.
    void quiet();
    // Completes once a newer connection took this one's place; the task
    // then ends, closing its connection.
    asio::awaitable<void> gave_way();

   private:
    friend class SilentQueue;
    Place(std::shared_ptr<State> state, std::shared_ptr<Member> member)
        : state_(std::move(state)), member_(std::move(member)) {}
    void leave();

    std::shared_ptr<State> state_;
    std::shared_ptr<Member> member_;
  };

  // At most `limit` places at once.
  explicit SilentQueue(std::size_t limit = SIZE_MAX);

  // A place for a new connection: at the limit the oldest silent one gives
  // way to it; none when every place is held by a connection that was heard.
  std::optional<Place> enter();
  // Tells the oldest silent connection to give way and waits until its
  // place is dropped; false at once when none is silent.
  asio::awaitable<bool> make_room();
  // Places held now.
  std::size_t size() const;

 private:
  std::shared_ptr<Member> evict_oldest_silent();  // with the state's mutex held

  std::shared_ptr<State> state_;
};

}  // namespace corvanel::base
