#include "base/wait_queue.hpp"

#include <memory>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace corvanel::base::detail {

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Called once, under the owner's mutex, with the waiter already
  // unlinked: schedules the coroutine.
  virtual void resume(boost::system::error_code ec) = 0;

  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  // In the registry of its context while registered.
  Waiter* registered_prev = nullptr;
  Waiter* registered_next = nullptr;
  WaitQueue* queue = nullptr;   // set while linked
  std::mutex* guard = nullptr;  // the owner's mutex
  bool posted = false;          // resumed, its coroutine not yet run
};

namespace {

// Keeps track of the queued waiters of one execution context, so that shutting the
// context down destroys coroutines that would never be woken instead of
// leaking them (their frames may hold the very state their queue lives in).
class WaiterRegistry final : public asio::execution_context::service {
 public:
  using key_type = WaiterRegistry;
  static asio::execution_context::id id;

  explicit WaiterRegistry(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  // A list through the waiters themselves: every wait passes here, and a
  // set would allocate on each.
  void add(Waiter* w) {
    std::lock_guard lock(mutex_);
    w->registered_prev = nullptr;
    w->registered_next = head_;
    if (head_ != nullptr) head_->registered_prev = w;
    head_ = w;
  }
  void remove(Waiter* w) {
    std::lock_guard lock(mutex_);
    if (w->registered_prev != nullptr) {
      w->registered_prev->registered_next = w->registered_next;
    } else if (head_ == w) {
      head_ = w->registered_next;
    } else {
      return;  // taken off at shutdown
    }
    if (w->registered_next != nullptr) w->registered_next->registered_prev = w->registered_prev;
    w->registered_prev = w->registered_next = nullptr;
  }

 private:
  void shutdown() override {
    std::vector<Waiter*> linked;
    {
      std::lock_guard lock(mutex_);
      for (Waiter* w = head_; w != nullptr;) {
        Waiter* next = w->registered_next;
        w->registered_prev = w->registered_next = nullptr;
        linked.push_back(w);
        w = next;
      }
      head_ = nullptr;
    }
    std::vector<Waiter*> doomed;
    for (Waiter* w : linked) {
      std::lock_guard g(*w->guard);
      if (w->queue != nullptr) {
        w->queue->unlink(w);
        doomed.push_back(w);
      } else if (w->posted) {
        doomed.push_back(w);  // its executor dropped the resumption
      }
    }
    for (Waiter* w : doomed) delete w;
  }

  std::mutex mutex_;
  Waiter* head_ = nullptr;
};

asio::execution_context::id WaiterRegistry::id;

template <class Handler>
class WaiterFor final : public Waiter {
 public:
  explicit WaiterFor(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_),
                           asio::execution::outstanding_work.tracked)),
        registry_(&asio::use_service<WaiterRegistry>(asio::query(work_, asio::execution::context))) {
    registry_->add(this);
  }

  ~WaiterFor() override {
    if (slot_.is_connected()) slot_.clear();
    if (registered_) registry_->remove(this);
  }

  // Hooks the coroutine's cancellation slot: a cancellation takes the waiter
  // off its queue, unless a wake got there first.
  void arm() {
    slot_ = asio::get_associated_cancellation_slot(handler_);
    if (!slot_.is_connected()) return;
    slot_.assign([this](asio::cancellation_type) {
      std::lock_guard lock(*guard);
      if (queue == nullptr) return;
      queue->unlink(this);
      resume(asio::error::operation_aborted);
    });
  }

  // The posted function owns nothing: an executor that is shut down
  // destroys it on the spot, here under the owner's mutex, and the
  // coroutine's frame may need that very mutex on its way out. Such a
  // waiter stays registered and the registry destroys it at shutdown.
  // Deferred, not posted: a wake is the waker's continuation, so on a
  // thread of the same io_context it queues on that thread alone, without
  // the scheduler's lock or a wake-up of another thread.
  void resume(boost::system::error_code ec) override {
    posted = true;
    auto ex = work_;
    asio::defer(ex, [self = this, ec] { self->run(ec); });
  }

 private:
  void run(boost::system::error_code ec) {
    registry_->remove(this);
    registered_ = false;
    std::unique_ptr<WaiterFor> owned(this);
    slot_.clear();
    Handler handler = std::move(handler_);
    owned.reset();
    std::move(handler)(ec);
  }

  Handler handler_;
  asio::any_io_executor work_;
  WaiterRegistry* registry_;
  bool registered_ = true;
  asio::cancellation_slot slot_;
};

}  // namespace

asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw_cancelled();
  }
}

void throw_cancelled() {
  throw boost::system::system_error(asio::error::operation_aborted);
}

WaitQueue::~WaitQueue() {
  // An owner never dies with waiters: each waiting coroutine holds its owner.
  while (Waiter* w = head_) {
    unlink(w);
    delete w;
  }
}

asio::awaitable<void> WaitQueue::suspend(std::unique_lock<std::mutex>& lk) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [this, &lk](auto handler) {
        auto* w = new WaiterFor<decltype(handler)>(std::move(handler));
        w->guard = lk.mutex();
        link(w);
        w->arm();
        // Once the mutex is free, a wake may resume the waiter on another
        // thread and end the frame that holds `lk`: let go of `lk` first.
        lk.release()->unlock();
      },
      asio::use_awaitable);
}

void WaitQueue::link(Waiter* w) {
  w->queue = this;
  w->prev = tail_;
  w->next = nullptr;
  if (tail_ != nullptr) {
    tail_->next = w;
  } else {
    head_ = w;
  }
  tail_ = w;
  ++size_;
}

void WaitQueue::unlink(Waiter* w) {
  if (w->prev != nullptr) {
    w->prev->next = w->next;
  } else {
    head_ = w->next;
  }
  if (w->next != nullptr) {
    w->next->prev = w->prev;
  } else {
    tail_ = w->prev;
  }
  w->prev = w->next = nullptr;
  w->queue = nullptr;
  --size_;
}

bool WaitQueue::wake_one() {
  Waiter* w = head_;
  if (w == nullptr) return false;
  unlink(w);
  w->resume({});
  return true;
}

void WaitQueue::wake_all() {
  while (wake_one()) {
  }
}

}  // namespace corvanel::base::detail
