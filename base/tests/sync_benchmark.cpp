// Costs of the toolkit's hot paths: a channel hop between two tasks, a
// queued send and receive, a race whose first side is ready, a mutex round.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "base/channel.hpp"
#include "base/mutex.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"

namespace corvanel::base {
namespace {

constexpr int kRounds = 1000;

// Two tasks pass a number back and forth: every hop suspends and resumes.
void BM_ChannelPingPong(benchmark::State& state) {
  for (auto _ : state) {
    asio::io_context ctx;
    auto [to_b, b_in] = make_channel<int>();
    auto [to_a, a_in] = make_channel<int>();
    Task b = spawn(ctx.get_executor(), [](Receiver<int>& in, Sender<int> out) -> asio::awaitable<void> {
      while (auto v = co_await in.recv()) out.send(*v + 1);
    }(b_in, to_a));
    Task a = spawn(ctx.get_executor(), [](Receiver<int>& in, Sender<int> out) -> asio::awaitable<void> {
      int v = 0;
      for (int i = 0; i < kRounds; ++i) {
        out.send(v);
        v = *co_await in.recv();
      }
      benchmark::DoNotOptimize(v);
    }(a_in, std::move(to_b)));
    ctx.run();
  }
  state.SetItemsProcessed(state.iterations() * kRounds * 2);
}
BENCHMARK(BM_ChannelPingPong);

// Sends that find the receiver busy and receives that find items queued.
void BM_ChannelQueued(benchmark::State& state) {
  asio::io_context ctx;
  auto [tx, rx] = make_channel<int>();
  for (auto _ : state) {
    Task t = spawn(ctx.get_executor(), [](Sender<int>& tx, Receiver<int>& rx) -> asio::awaitable<void> {
      for (int i = 0; i < kRounds; ++i) tx.send(i);
      for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(co_await rx.recv());
    }(tx, rx));
    ctx.restart();
    ctx.run();
  }
  state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_ChannelQueued);

// race() of a ready receive against a wait that never ends.
void BM_RaceReadyFirst(benchmark::State& state) {
  asio::io_context ctx;
  auto [tx, rx] = make_channel<int>();
  Notify never;
  for (auto _ : state) {
    Task t = spawn(ctx.get_executor(), [](Sender<int>& tx, Receiver<int>& rx, Notify& never) -> asio::awaitable<void> {
      for (int i = 0; i < kRounds; ++i) {
        tx.send(i);
        benchmark::DoNotOptimize(co_await race(rx.recv(), never.notified()));
      }
    }(tx, rx, never));
    ctx.restart();
    ctx.run();
  }
  state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_RaceReadyFirst);

void BM_MutexUncontended(benchmark::State& state) {
  asio::io_context ctx;
  AsyncMutex mutex;
  for (auto _ : state) {
    Task t = spawn(ctx.get_executor(), [](AsyncMutex& m) -> asio::awaitable<void> {
      for (int i = 0; i < kRounds; ++i) auto guard = co_await m.lock();
    }(mutex));
    ctx.restart();
    ctx.run();
  }
  state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_MutexUncontended);

}  // namespace
}  // namespace corvanel::base
