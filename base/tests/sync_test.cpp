// Channels, one-shot replies, watches, notify, mutex and semaphore.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking.hpp"
#include "base/channel.hpp"
#include "base/mutex.hpp"
#include "base/notify.hpp"
#include "base/oneshot.hpp"
#include "base/semaphore.hpp"
#include "base/task.hpp"
#include "base/tests/run_until_done.hpp"
#include "base/watch.hpp"

namespace corvanel::base {
namespace {

using testing::run_until_done;

// Follows the count of strong senders from two down to none; the weak one must neither hold the
// channel open nor bring it back.
TEST(Channel, ClosedOnceLastStrongSenderGoesWhileWeakSenderLives) {
  asio::io_context ctx;
  auto [tx, rx] = make_channel<int>();
  auto weak = tx.downgrade();
  auto extra = weak.upgrade();
  ASSERT_TRUE(extra.has_value());
  EXPECT_TRUE(extra->send(1));
  {
    // Moving into a block-local ends this sender at the closing brace, since a structured binding
    // cannot be destroyed early by itself. The channel now hangs on extra alone.
    auto gone = std::move(tx);
  }
  EXPECT_TRUE(extra->send(2));
  extra.reset();
  EXPECT_FALSE(weak.upgrade().has_value());
  auto got = run_until_done(ctx, [](Receiver<int>& rx) -> asio::awaitable<std::vector<std::optional<int>>> {
    std::vector<std::optional<int>> seen;
    // Three receives for two items: the closed channel still hands out 1 and 2 before it reports
    // its end as nullopt.
    for (int i = 0; i < 3; ++i) seen.push_back(co_await rx.recv());
    co_return seen;
  }(rx));
  EXPECT_EQ(got, (std::vector<std::optional<int>>{1, 2, std::nullopt}));
}

TEST(Channel, WaitingReceiverWakesWhenLastSenderDrops) {
  asio::io_context ctx;
  auto [tx, rx] = make_channel<std::string>();
  // On the heap, the last sender can be dropped at a chosen moment, after the receiver has begun
  // to wait.
  auto holder = std::make_unique<Sender<std::string>>(std::move(tx));
  auto weak = holder->downgrade();
  // The outer optional says whether recv() has returned, the inner one what it returned. Empty
  // outside means still waiting; filled outside and empty inside means the channel closed.
  std::optional<std::optional<std::string>> result;
  // The coroutine gets what it needs as parameters, not captures. Parameters live in its frame,
  // while the lambda object is a temporary that is gone at the end of this statement, before the
  // coroutine finishes.
  Task task = spawn(ctx.get_executor(), [](Receiver<std::string>& rx, auto& out) -> asio::awaitable<void> {
    out = co_await rx.recv();
  }(rx, result));
  // Runs what is ready without blocking, which brings the receiver to its wait while the sender
  // still lives.
  ctx.poll();
  EXPECT_FALSE(result.has_value());
  holder.reset();
  ctx.run();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
}

// Closing and dropping the receiver both make send() fail; closing still leaves earlier items to
// be read.
TEST(Channel, SendFailsOnceReceiverIsDroppedOrClosed) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.send(1));
  rx.close();
  EXPECT_FALSE(tx.send(2));
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(rx.try_recv(), 1);  // queued before the close
  EXPECT_EQ(rx.try_recv(), std::nullopt);

  auto [tx2, rx2] = make_channel<int>();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send(1));
}

TEST(Channel, BoundedSenderWaitsForRoom) {
  asio::io_context ctx;
  auto [tx, rx] = make_bounded_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), BoundedSender<int>::TrySend::Sent);
  int two = 2;
  EXPECT_EQ(tx.try_send(std::move(two)), BoundedSender<int>::TrySend::Sent);
  // A named variable, so that its value can be looked at after the refused call.
  int three = 3;
  EXPECT_EQ(tx.try_send(std::move(three)), BoundedSender<int>::TrySend::Full);
  EXPECT_EQ(three, 3);  // left alone when not sent

  std::atomic<int> sent{0};
  // The producer holds its own copy of the sender in its frame; it starts with both places taken,
  // by 1 and 2.
  Task producer = spawn(ctx.get_executor(), [](BoundedSender<int> tx, std::atomic<int>& sent) -> asio::awaitable<void> {
    for (int i = 3; i <= 5; ++i) {
      EXPECT_TRUE(co_await tx.send(i));
      ++sent;
    }
  }(tx, sent));
  ctx.poll();
  EXPECT_EQ(sent, 0);  // full: the producer waits
  EXPECT_EQ(rx.try_recv(), 1);
  ctx.poll();
  EXPECT_EQ(sent, 1);
  std::vector<int> rest;
  // Each poll lets the waiting producer fill the place just freed. The queue goes {2, 3}, take 2,
  // {3, 4}, take 3, {4, 5}, and then runs empty. Without the poll the loop would stop after 3,
  // with 4 and 5 unsent.
  while (auto v = rx.try_recv()) {
    rest.push_back(*v);
    ctx.poll();
  }
  EXPECT_EQ(rest, (std::vector<int>{2, 3, 4, 5}));
  EXPECT_TRUE(producer.done());
}

TEST(Channel, BoundedSenderWaitingForRoomLearnsReceiverIsGone) {
  asio::io_context ctx;
  auto [tx, rx] = make_bounded_channel<int>(1);
  ASSERT_EQ(tx.try_send(1), BoundedSender<int>::TrySend::Sent);
  std::optional<bool> result;
  Task producer = spawn(ctx.get_executor(), [](BoundedSender<int> tx, auto& out) -> asio::awaitable<void> {
    out = co_await tx.send(2);
  }(tx, result));
  ctx.poll();
  EXPECT_FALSE(result.has_value());
  { auto gone = std::move(rx); }
  ctx.run();
  // An empty optional does not equal false, so this also proves that the wait ended.
  EXPECT_EQ(result, false);
}

TEST(Channel, LosingRaceNeverSwallowsAnItem) {
  // A receive that loses a race must leave its item in the queue, even when
  // the item arrived in the same turn as the winner.
  asio::io_context ctx;
  auto [tx, rx] = make_channel<int>();
  auto [ntx, nrx] = make_channel<int>();
  int received = 0;
  Task task = spawn(ctx.get_executor(), [](Receiver<int>& rx, Receiver<int>& other, int& received) -> asio::awaitable<void> {
    for (;;) {
      // When the other side wins, the receive on rx is abandoned, perhaps with an item ready for
      // it. The count reaches 200 only if that item stays queued for a later round.
      auto first = co_await race(rx.recv(), other.recv());
      if (first.index() == 0) {
        if (!std::get<0>(first)) co_return;
        ++received;
      } else if (!std::get<1>(first)) {
        co_return;
      }
    }
  }(rx, nrx, received));
  for (int i = 0; i < 200; ++i) {
    tx.send(i);
    ntx.send(i);
    // Polling on every third round lets items pile up: after i = 0 the next poll comes at i = 3,
    // with 1, 2 and 3 sent on both channels since.
    if (i % 3 == 0) ctx.poll();
  }
  { auto a = std::move(tx); }
  ctx.run();
  EXPECT_EQ(received, 200);
}

TEST(Channel, RaceBothKeepsWhatEitherSideTook) {
  // Both items wait before the race starts: each side takes its own at once.
  asio::io_context ctx;
  auto [tx, rx] = make_channel<int>();
  auto [ntx, nrx] = make_channel<int>();
  int taken = 0;
  Task task = spawn(ctx.get_executor(), [](Receiver<int>& rx, Receiver<int>& other, int& taken) -> asio::awaitable<void> {
    for (;;) {
      // Either result may be filled, or both. A filled one that holds nullopt means its channel
      // closed, so the tests look at the outer optional before the inner one.
      auto [first, second] = co_await race_both(rx.recv(), other.recv());
      if ((first && !*first) || (second && !*second)) co_return;
      taken += (first ? 1 : 0) + (second ? 1 : 0);
    }
  }(rx, nrx, taken));
  for (int i = 0; i < 200; ++i) {
    tx.send(i);
    ntx.send(i);
    if (i % 3 == 0) ctx.poll();
  }
  // Takes the last pair, sent at i = 199, while both senders live. The coroutine returns at the
  // first closed side without counting the other, so an item taken together with the close would
  // be missing from the total.
  ctx.poll();
  { auto a = std::move(tx); }
  ctx.run();
  EXPECT_EQ(taken, 400);
}

TEST(Channel, LosingRacesAcrossThreadsLoseNothing) {
  // Receivers keep losing races against a notify that other threads ring,
  // while producers on other threads send: every item must still arrive.
  asio::io_context ctx;
  constexpr int kPairs = 8;
  constexpr int kItems = 500;
  Notify bell;
  std::atomic<int> received{0};
  std::atomic<int> consumers_left{kPairs};
  // Declared after the bell and the counters its tasks refer to, so it is destroyed before them.
  TaskSet tasks;
  for (int p = 0; p < kPairs; ++p) {
    auto [tx, rx] = make_channel<int>();
    tasks.spawn(ctx.get_executor(), [](Sender<int> tx) -> asio::awaitable<void> {
      for (int i = 0; i < kItems; ++i) {
        tx.send(i);
        // Posting to its own executor gives up the thread on every seventh item, so sends
        // interleave with the receivers' races instead of coming in one burst.
        if (i % 7 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }
    }(std::move(tx)));
    tasks.spawn(ctx.get_executor(), [](Receiver<int> rx, Notify& bell, std::atomic<int>& received,
                                       std::atomic<int>& left) -> asio::awaitable<void> {
      int expected = 0;
      for (;;) {
        auto first = co_await race(rx.recv(), bell.notified());
        // The bell won: go round again and receive anew. Nothing is counted here, so an item lost
        // with the abandoned receive would show up below as a gap.
        if (first.index() == 1) continue;
        if (!std::get<0>(first)) break;
        // One producer feeds each channel, so its items must come as 0, 1, 2 and so on. This
        // catches a swallowed, repeated or reordered item at the spot, where the total would only
        // show that some number is off.
        EXPECT_EQ(*std::get<0>(first), expected++);
        ++received;
      }
      // Reached once the channel is closed and drained; the main thread rings until this counter
      // is zero.
      --left;
    }(std::move(rx), bell, received, consumers_left));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ctx.run(); });
  // Rings without pause from outside the context's threads, so that wake-ups keep landing close to
  // arriving items.
  while (consumers_left > 0) {
    bell.notify_one();
    std::this_thread::yield();
  }
  bell.notify_one();
  for (auto& t : threads) t.join();
  EXPECT_EQ(received, kPairs * kItems);
}

TEST(Channel, ManyProducersOnManyThreadsDeliverEverything) {
  asio::io_context ctx;
  auto [tx, rx] = make_channel<int>();
  constexpr int kProducers = 8;
  constexpr int kEach = 2000;
  // Plain integers are enough: one consumer coroutine writes them, and the main thread reads them
  // after joining the threads.
  long long sum = 0;
  int count = 0;
  TaskSet tasks;
  for (int p = 0; p < kProducers; ++p) {
    // Each producer holds a copy of the sender. With the original dropped below, the channel
    // closes when the last producer ends, and that close is what ends the consumer's loop.
    tasks.spawn(ctx.get_executor(), [](Sender<int> tx) -> asio::awaitable<void> {
      for (int i = 1; i <= kEach; ++i) {
        tx.send(i);
        if (i % 100 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }
    }(tx));
  }
  { auto a = std::move(tx); }
  Task consumer = spawn(ctx.get_executor(), [](Receiver<int>& rx, long long& sum, int& count) -> asio::awaitable<void> {
    while (auto v = co_await rx.recv()) {
      sum += *v;
      ++count;
    }
  }(rx, sum, count));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ctx.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, kProducers * kEach);
  // Each producer sends 1 to 2000, which adds up to 2001000; eight of them give 16008000. The sum
  // catches an item lost while another came twice, which the count alone would let pass.
  EXPECT_EQ(sum, static_cast<long long>(kProducers) * kEach * (kEach + 1) / 2);
}

TEST(WaitQueue, AWaiterWokenOnAnotherThreadMayEndItsFrameAtOnce) {
  // The pool wakes each wait as soon as the waiter lets go of the lock; the
  // woken coroutine may then finish on another thread of the context before
  // the thread that suspended it has returned. Nothing may touch its frame
  // after that.
  asio::io_context ctx;
  // The overlap is a matter of timing, so the wait is repeated many times to make it likely.
  constexpr int kWaits = 4000;
  std::atomic<int> done = 0;
  TaskSet tasks;
  for (int i = 0; i < kWaits; ++i) {
    tasks.spawn(ctx.get_executor(), [](std::atomic<int>& done) -> asio::awaitable<void> {
      // An empty job finishes almost at once, which brings its wake as close as possible to the
      // moment the waiter suspends.
      co_await run_blocking([] {});
      ++done;
    }(done));
  }
  std::vector<std::thread> threads;
  // With several threads running the context, a coroutine can resume on another thread than the
  // one that suspended it.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ctx.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, kWaits);
}

TEST(WaitQueue, AContextShutDownWithAWakePendingOnAStrandEndsEveryWaiter) {
  // The strand is made after the first waiter, so it is shut down before
  // the waiters are. It drops the pending wake of a coroutine that holds a
  // channel's last sender; that coroutine's end wakes the channel's
  // receiver, whose own end needs the channel's lock.
  std::atomic<bool> ended = false;
  // The shutdown runs on a thread of its own, so that a deadlock leaves the main thread free to
  // notice and report it.
  std::thread shutting([&] {
    // These two channels are declared outside the inner block and outlive the context, so their
    // senders do not go away and close them during its shutdown.
    auto [first_tx, first_rx] = make_channel<int>();
    auto [wake_tx, wake_rx] = make_channel<int>();
    {
      asio::io_context ctx;
      auto [tx, rx] = make_channel<int>();
      auto wait_on = [](Receiver<int> items) -> asio::awaitable<void> { co_await items.recv(); };
      asio::co_spawn(ctx, wait_on(std::move(first_rx)), asio::detached);
      // Brings the first waiter to its wait before the strand is made; the order of these steps is
      // what the test depends on.
      ctx.poll();
      auto strand = asio::make_strand(ctx);
      auto hold_last_sender = [](Sender<int> /*last*/, Receiver<int> wake) -> asio::awaitable<void> {
        co_await wake.recv();
      };
      // tx moves into this coroutine's frame, so destroying the frame is what closes the channel
      // that the next coroutine waits on.
      asio::co_spawn(strand, hold_last_sender(std::move(tx), std::move(wake_rx)), asio::detached);
      asio::co_spawn(strand, wait_on(std::move(rx)), asio::detached);
      // Both coroutines on the strand must be waiting before the send below, or there would be no
      // wake left pending.
      ctx.poll();
      wake_tx.send(1);  // queued on the strand, never run
    }
    // Reached only when the context's destructor has returned.
    ended = true;
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!ended) {
    ADD_FAILURE() << "the context's shutdown deadlocked";
    // A stuck thread can be neither joined nor destroyed while joinable, so the process ends here
    // after the failure is recorded.
    std::abort();
  }
  shutting.join();
}

// Three cases: a reply from another thread, a sender dropped while the receiver waits, and a
// receiver dropped before the reply.
TEST(Oneshot, DeliversValueOrNulloptWhenSenderDropped) {
  asio::io_context ctx;
  {
    auto [tx, rx] = make_oneshot<std::string>();
    std::thread replier([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("reply")); });
    // The reply may come before or after the wait starts. In the second case the spawned coroutine
    // counts as outstanding work, which keeps run() going until the other thread has sent.
    EXPECT_EQ(run_until_done(ctx, rx.recv()), "reply");
    replier.join();
  }
  {
    auto [tx, rx] = make_oneshot<std::string>();
    std::optional<std::optional<std::string>> result;
    Task waiter = spawn(ctx.get_executor(), [](OneshotReceiver<std::string>& rx, auto& out) -> asio::awaitable<void> {
      out = co_await rx.recv();
    }(rx, result));
    // The case above ran the context out of work and left it stopped; poll() would do nothing
    // without this.
    ctx.restart();
    ctx.poll();
    EXPECT_FALSE(result.has_value());
    { auto gone = std::move(tx); }
    ctx.run();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
  }
}

TEST(Watch, WakesOnChangeAndReportsClosed) {
  asio::io_context ctx;
  auto [tx, rx] = make_watch<int>(0);
  auto rx2 = rx;
  std::vector<int> seen;
  bool closed = false;
  Task task = spawn(ctx.get_executor(), [](WatchReceiver<int> rx, std::vector<int>& seen, bool& closed) -> asio::awaitable<void> {
    while (co_await rx.changed()) seen.push_back(rx.borrow());
    closed = true;
  }(rx, seen, closed));
  ctx.poll();
  EXPECT_TRUE(seen.empty());  // the initial value counts as seen
  // A poll after each of the first two changes lets the task see both, 1 and then 1 + 10 = 11.
  tx.send(1);
  ctx.poll();
  tx.send_modify([](int& v) { v += 10; });
  ctx.poll();
  EXPECT_EQ(seen, (std::vector<int>{1, 11}));
  tx.send(12);
  tx.send(13);  // a receiver sees the latest value, not every one
  { auto gone = std::move(tx); }
  ctx.run();
  // 13 was still unseen when the sender went away, and it is reported before the close.
  EXPECT_EQ(seen, (std::vector<int>{1, 11, 13}));
  EXPECT_TRUE(closed);
  // A copy made earlier has seen nothing: one change, then closed.
  EXPECT_EQ(rx2.borrow(), 13);
  // An unseen value comes before the close here too, so the first call gives true although the
  // sender is already gone.
  EXPECT_TRUE(run_until_done(ctx, rx2.changed()));
  EXPECT_FALSE(run_until_done(ctx, rx2.changed()));
}

TEST(Watch, SenderSeesWhenEveryReceiverIsGone) {
  auto [tx, rx] = make_watch<int>(0);
  EXPECT_TRUE(tx.has_receivers());
  {
    auto copy = rx;
    auto moved = std::move(rx);
    auto late = tx.subscribe();
    EXPECT_TRUE(tx.has_receivers());
    // Three receivers live at this point: copy, moved and late. The assignment must leave the
    // count at three; a slip either way would spoil the check after the block, where it has to be
    // zero.
    copy = late;  // assignment drops one count and takes another
  }
  EXPECT_FALSE(tx.has_receivers());
  // Losing its last receiver does not end the watch: the sender can still take new ones.
  auto again = tx.subscribe();
  EXPECT_TRUE(tx.has_receivers());
}

TEST(Watch, UnchangedValueWakesNobodyAndSubscribersStartCaughtUp) {
  asio::io_context ctx;
  auto [tx, rx] = make_watch<std::string>("");
  auto store = [&tx](std::string text) {
    // The lambda answers whether it changed the value, and the comma expression assigns and then
    // yields true. Storing "a" over "" gives true; storing "a" again gives false and must wake
    // nobody.
    return tx.send_if_modified([&](std::string& v) { return v != text ? (v = text, true) : false; });
  };
  EXPECT_TRUE(store("a"));
  auto late = tx.subscribe();  // has seen "a"
  EXPECT_FALSE(store("a"));
  int wakes = 0;
  // The task waits on its own copy of late, which starts out having seen "a" as well.
  Task task = spawn(ctx.get_executor(), [](WatchReceiver<std::string> rx, int& wakes) -> asio::awaitable<void> {
    while (co_await rx.changed()) ++wakes;
  }(late, wakes));
  ctx.poll();
  EXPECT_EQ(wakes, 0);
  EXPECT_TRUE(store("b"));
  ctx.poll();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(late.borrow(), "b");
  // Ends the watching task first. The sender is still alive, so the task would wait on and keep
  // the run() inside run_until_done from returning.
  task = Task();
  EXPECT_TRUE(run_until_done(ctx, rx.changed()));  // the first receiver has seen nothing yet
}

TEST(Notify, KeepsOneEarlyWakeUp) {
  asio::io_context ctx;
  Notify notify;
  notify.notify_one();
  notify.notify_one();  // still only one kept
  int woken = 0;
  Task task = spawn(ctx.get_executor(), [](Notify& n, int& woken) -> asio::awaitable<void> {
    for (;;) {
      co_await n.notified();
      ++woken;
    }
  }(notify, woken));
  ctx.poll();
  // Two rings came before anyone waited, yet the loop gets through its wait once and stops at the
  // second.
  EXPECT_EQ(woken, 1);
  notify.notify_one();
  ctx.poll();
  EXPECT_EQ(woken, 2);
  // The loop never ends by itself; dropping the task cancels it, so that run() can return.
  task = Task();
  ctx.run();
}

TEST(Notify, WakeUpOfCancelledWaiterGoesToTheNext) {
  asio::io_context ctx;
  Notify notify;
  bool second_woken = false;
  Task first = spawn(ctx.get_executor(), [](Notify& n) -> asio::awaitable<void> { co_await n.notified(); }(notify));
  // Polling between the two spawns puts the first waiter ahead of the second in line.
  ctx.poll();
  Task second = spawn(ctx.get_executor(), [](Notify& n, bool& woken) -> asio::awaitable<void> {
    co_await n.notified();
    woken = true;
  }(notify, second_woken));
  ctx.poll();
  // The wake reaches the first waiter after its cancellation was sent but
  // before the cancellation was delivered.
  first = Task();
  notify.notify_one();
  // A wake lost with the cancelled waiter would leave the second one waiting, and this call would
  // not return.
  ctx.run();
  EXPECT_TRUE(second_woken);
}

TEST(AsyncMutex, DroppedTaskReleasesTheMutexItHeld) {
  asio::io_context ctx;
  AsyncMutex mutex;
  Notify never;
  Task holder = spawn(ctx.get_executor(), [](AsyncMutex& m, Notify& never) -> asio::awaitable<void> {
    auto guard = co_await m.lock();
    // Waits for a ring that does not come, so the guard stays in this frame until the task is
    // dropped.
    co_await never.notified();
  }(mutex, never));
  ctx.poll();
  EXPECT_FALSE(mutex.try_lock().has_value());
  bool got_it = false;
  Task waiter = spawn(ctx.get_executor(), [](AsyncMutex& m, bool& got) -> asio::awaitable<void> {
    auto guard = co_await m.lock();
    got = true;
  }(mutex, got_it));
  ctx.poll();
  EXPECT_FALSE(got_it);
  // Cancelling the holder destroys its frame and the guard in it, which passes the mutex on to the
  // waiter.
  holder = Task();
  ctx.run();
  EXPECT_TRUE(got_it);
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutex, GuardMovesIntoAnotherTask) {
  asio::io_context ctx;
  auto mutex = std::make_unique<AsyncMutex>();
  auto guard = mutex->try_lock();
  ASSERT_TRUE(guard.has_value());
  auto [tx, rx] = make_oneshot<bool>();
  // The unnamed parameter still lives in the coroutine's frame, so the mutex stays locked until
  // the keeper ends.
  Task keeper = spawn(ctx.get_executor(), [](AsyncMutex::Guard, OneshotReceiver<bool> rx) -> asio::awaitable<void> {
    co_await rx.recv();
  }(std::move(*guard), std::move(rx)));
  // The optional still contains the moved-from guard. Destroying it must not unlock the mutex,
  // which the failed try_lock() below confirms.
  guard.reset();
  ctx.poll();
  EXPECT_FALSE(mutex->try_lock().has_value());
  tx.send(true);
  ctx.run();
  EXPECT_TRUE(mutex->try_lock().has_value());
}

TEST(AsyncMutex, ExcludesAcrossThreads) {
  asio::io_context ctx;
  AsyncMutex mutex;
  // These counters are plain integers on purpose: the mutex is their sole protection while four
  // threads run the tasks.
  int inside = 0;
  int max_inside = 0;
  int total = 0;
  TaskSet tasks;
  for (int t = 0; t < 16; ++t) {
    tasks.spawn(ctx.get_executor(), [](AsyncMutex& m, int& inside, int& max_inside, int& total) -> asio::awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        auto guard = co_await m.lock();
        max_inside = std::max(max_inside, ++inside);
        // Suspends while holding the lock, which gives the other tasks a chance to get in if the
        // mutex let them. The guard may then be released on another thread than the one that took
        // it.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        ++total;
        --inside;
      }
    }(mutex, inside, max_inside, total));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ctx.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, 16 * 200);
  EXPECT_EQ(max_inside, 1);
}

TEST(Semaphore, LimitsHoldersAndTryAcquire) {
  asio::io_context ctx;
  Semaphore sem(2);
  auto a = sem.try_acquire();
  auto b = sem.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(sem.try_acquire().has_value());
  bool acquired = false;
  Task waiter = spawn(ctx.get_executor(), [](Semaphore& s, bool& acquired) -> asio::awaitable<void> {
    auto permit = co_await s.acquire();
    acquired = true;
  }(sem, acquired));
  ctx.poll();
  EXPECT_FALSE(acquired);
  // Frees one of the two permits, which is enough for the waiter.
  a.reset();
  ctx.run();
  EXPECT_TRUE(acquired);
  // The waiter's permit went back when its coroutine ended, and b still holds one: 2 - 1 = 1.
  EXPECT_EQ(sem.available(), 1u);
}

}  // namespace
}  // namespace corvanel::base
