/*
 * Keeps a capped list of connections ordered by how long each has been silent, and pushes out the
 * one silent longest when room is needed. The queue and its Place objects share one State, whose
 * mutex guards the list and the flags of its members. Eviction takes a member off the list and
 * signals it through give_way; its task then drops the Place, and leave() signals back through
 * left.
 */
#include "base/silent_queue.hpp"

#include <algorithm>
#include <utility>

namespace corvanel::base {

struct SilentQueue::Member {
  bool heard = false;
  bool in_queue = true;
  Notify give_way;
  Notify left;
};

struct SilentQueue::State {
  explicit State(std::size_t l) : limit(l) {}
  const std::size_t limit;
  mutable std::mutex mutex;
  std::list<std::shared_ptr<Member>> members;  // oldest first
};

SilentQueue::SilentQueue(std::size_t limit) : state_(std::make_shared<State>(limit)) {}

// The member leaves the list before its connection has closed. At a limit of 2 with A and B
// silent, enter() takes A off and adds C, so the size stays 2 while A's task is still ending.
std::shared_ptr<SilentQueue::Member> SilentQueue::evict_oldest_silent() {
  for (auto it = state_->members.begin(); it != state_->members.end(); ++it) {
    if ((*it)->heard) continue;
    std::shared_ptr<Member> oldest = std::move(*it);
    state_->members.erase(it);
    oldest->in_queue = false;
    oldest->give_way.notify_one();
    return oldest;
  }
  return nullptr;
}

std::optional<SilentQueue::Place> SilentQueue::enter() {
  std::lock_guard lock(state_->mutex);
  if (state_->members.size() >= state_->limit && !evict_oldest_silent()) return std::nullopt;
  auto member = std::make_shared<Member>();
  state_->members.push_back(member);
  return Place(state_, std::move(member));
}

asio::awaitable<bool> SilentQueue::make_room() {
  std::shared_ptr<Member> oldest;
  {
    std::lock_guard lock(state_->mutex);
    oldest = evict_oldest_silent();
  }
  if (!oldest) co_return false;
  // Waits with the mutex released, since leave() needs it before it can signal left.
  co_await oldest->left.notified();
  co_return true;
}

std::size_t SilentQueue::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->members.size();
}

SilentQueue::Place& SilentQueue::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    leave();
    state_ = std::move(other.state_);
    member_ = std::move(other.member_);
  }
  return *this;
}

SilentQueue::Place::~Place() { leave(); }

void SilentQueue::Place::leave() {
  if (!member_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (member_->in_queue) state_->members.remove(member_);
    member_->in_queue = false;
  }
  member_->left.notify_one();
  member_.reset();
  state_.reset();
}

void SilentQueue::Place::heard() {
  std::lock_guard lock(state_->mutex);
  member_->heard = true;
}

void SilentQueue::Place::quiet() {
  std::lock_guard lock(state_->mutex);
  member_->heard = false;
  // An evicted member has no node to move, and splicing the end iterator would be undefined.
  if (!member_->in_queue) return;
  auto& members = state_->members;
  members.splice(members.end(), members, std::find(members.begin(), members.end(), member_));
}

asio::awaitable<void> SilentQueue::Place::gave_way() {
  // A shared hold: the place may be moved while this waits.
  std::shared_ptr<Member> member = member_;
  co_await member->give_way.notified();
}

}  // namespace corvanel::base
