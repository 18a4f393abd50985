// A term stream end to end, from a pane on a real tmux server through the
// bridge and a session over a Unix socket pair to a viewer: how fast a pane's
// output reaches the viewer, and how long a keystroke takes to come back as
// its echo.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "daemon/terminals/tests/registry_fixture.hpp"
#include "daemon/terminals/tests/term_stream_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::RegistryHome;
using testing::TermStreams;
using testing::TermViewer;

void run_to_end(asio::io_context& io, asio::awaitable<void> body) {
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr error) { failure = error; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

records::Open term_open(const std::string& id) {
  records::Open open;
  open.term = id;
  open.cols = 120;
  open.rows = 40;
  return open;
}

void new_terminal(const RegistryHome& home, const std::string& id, const std::string& command) {
  home.tmux({"new-session", "-d", "-s", "p-" + id, "-x", "120", "-y", "40", command});
}

// The pane prints state.range(0) megabytes of text lines once a line is
// typed, then a marker; each iteration is one such terminal.
void BM_PaneOutputToViewer(benchmark::State& state) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(state.range(0)) * 1000 * 1000;
  RegistryHome home;
  base::SystemClock clock;
  int terminal = 0;
  int replays = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string id = "b0000" + std::to_string(100 + terminal++);
    new_terminal(home, id,
                 "read start; yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c " +
                     std::to_string(bytes) + "; echo; echo end-of-output; exec sleep 1000");
    auto opened = home.open();
    if (!opened) {
      state.SkipWithError("the registry did not open");
      break;
    }
    asio::io_context io;
    state.ResumeTiming();
    run_to_end(io, [&]() -> asio::awaitable<void> {
      TermStreams streams(io, clock, *opened);
      std::unique_ptr<TermViewer> viewer = co_await streams.open(term_open(id));
      auto& log = viewer->log();
      co_await viewer->wait([&] { return log.replays == 1; });
      co_await viewer->send(0, "\r");
      bool done = co_await viewer->wait(
          [&] {
            auto tail = [](const std::string& text) { return text.substr(text.size() - std::min<std::size_t>(text.size(), 4096)); };
            return tail(log.output).find("end-of-output") != std::string::npos ||
                   log.replay.find("end-of-output") != std::string::npos;
          },
          600s);
      if (!done) state.SkipWithError("the output did not arrive");
      replays += log.replays - 1;
      streams.close();
    }());
    state.PauseTiming();
    home.tmux({"kill-session", "-t", "=p-" + id});
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["catch-up replays"] = replays;
}
BENCHMARK(BM_PaneOutputToViewer)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// One keystroke typed by the viewer, echoed by the pane, and seen by the viewer.
void BM_KeystrokeToEcho(benchmark::State& state) {
  RegistryHome home;
  base::SystemClock clock;
  const std::string id = "b0000200";
  new_terminal(home, id, "stty raw -echo; exec cat");
  auto opened = home.open();
  if (!opened) {
    state.SkipWithError("the registry did not open");
    return;
  }
  std::vector<double> micros;
  asio::io_context io;
  run_to_end(io, [&]() -> asio::awaitable<void> {
    TermStreams streams(io, clock, *opened);
    std::unique_ptr<TermViewer> viewer = co_await streams.open(term_open(id));
    auto& log = viewer->log();
    co_await viewer->wait([&] { return log.replays == 1; });
    char key = 'a';
    for (auto _ : state) {
      std::size_t seen = log.output.size();
      auto typed = std::chrono::steady_clock::now();
      co_await viewer->send(0, std::string(1, key));
      bool echoed = co_await viewer->wait([&] { return log.output.find(key, seen) != std::string::npos; }, 10s);
      if (!echoed) {
        state.SkipWithError("no echo");
        break;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - typed).count());
      key = key == 'z' ? 'a' : static_cast<char>(key + 1);
    }
    streams.close();
  }());
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median us"] = micros[micros.size() / 2];
  state.counters["p99 us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_KeystrokeToEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace corvanel::daemon
