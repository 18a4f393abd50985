// A device dialling the corvaneld binary through the relay stand-in just
// after 200 dials that never say hello, beside the same device's dial with
// none waiting, in turns in one run: the oldest silent dials give way, so
// the device should not wait for the 15 s hello limit of any of them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "daemon/serving/tests/relayed_daemon.hpp"
#include "net/tests/run_async.hpp"
#include "tests/support/relay_device.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int kSilent = 200;

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_DeviceDialAfterSilentDials(benchmark::State& state) {
  auto options = standin_options();
  options.pending_limit = 2 * kSilent;
  options.answer_limit = 60s;
  corvanel::testing::RelayStandin relay(options);
  RelayedDaemon daemon(relay);
  if (!daemon.registered()) {
    state.SkipWithError("the daemon did not register");
    return;
  }
  auto device = noise::Keypair::generate().value();
  daemon.list(device);
  std::vector<double> alone, after;
  asio::io_context io;
  base::SystemClock clock;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // Milliseconds to a session, or none.
    auto dial = [&]() -> asio::awaitable<std::optional<double>> {
      const auto began = std::chrono::steady_clock::now();
      auto dialed = co_await corvanel::testing::dial_through_relay(relay.url(), kHostId, daemon.computer(), device, clock);
      if (!dialed.session) co_return std::nullopt;
      const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
      dialed.session->close_session();
      co_return took;
    };
    std::size_t announced = 0;
    for (auto _ : state) {
      auto quiet = co_await dial();
      std::vector<base::Task> silent;
      auto ready = std::make_shared<std::atomic<int>>(0);
      for (int i = 0; i < kSilent; ++i) silent.push_back(base::spawn(executor, silent_dial(relay.url(), ready)));
      announced += kSilent + 1;
      co_await relay.until([announced](const auto& s) { return s.announced.size() >= announced; });
      auto crowded = co_await dial();
      ++announced;
      if (!quiet || !crowded) {
        state.SkipWithError("a device dial failed");
        break;
      }
      alone.push_back(*quiet);
      after.push_back(*crowded);
      // The silent dials end: the relay drops them before the next round.
      silent.clear();
      co_await relay.until([](const auto& s) { return s.pending_dials == 0; });
    }
  });
  if (alone.empty()) return;
  state.counters["alone ms"] = median_of(alone);
  state.counters["after silent ms"] = median_of(after);
}
BENCHMARK(BM_DeviceDialAfterSilentDials)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace corvanel::daemon
