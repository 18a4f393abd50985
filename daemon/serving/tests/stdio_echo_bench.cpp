// A keystroke on a real client's path: a device reaching `corvaneld run`
// through `corvaneld stdio`, typing one key into a term stream and waiting
// for its echo; in turns with the same key typed into a plain tmux client in
// a pty on the same tmux server, so both see the machine alike.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "base/clock.hpp"
#include "daemon/records/terms.hpp"
#include "daemon/serving/tests/stdio_device.hpp"
#include "daemon/terminals/tests/pty_client.hpp"
#include "daemon/terminals/tests/term_stream_fixture.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

void BM_StdioKeystrokeToEcho(benchmark::State& state) {
  testing::DaemonHome home;
  std::filesystem::create_directories(home.home());
  // A terminal the daemon finds at its start, its pane echoing every key.
  const std::string id = "5e1ec7ed";
  records::Term term{.id = id, .name = "echo", .cwd = home.home().string(), .agent = "shell", .created_at = 1};
  testing::write_file(home.file("state.json"), records::write_state({records::StoredTerm{term, std::nullopt}}));
  home.tmux({"new-session", "-d", "-s", "p-" + id, "-x", "120", "-y", "40", "stty raw -echo; exec cat"});
  // The reference's own pane, so that neither echo is drawn for the other client.
  home.tmux({"new-session", "-d", "-s", "reference", "-x", "120", "-y", "40", "stty raw -echo; exec cat"});
  home.tmux({"set-option", "-t", "=reference", "status", "off"});
  auto daemon = home.start("daemon", {"run"});
  if (!testing::file_contains(home.output("daemon.err"), "corvaneld running; public key ")) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  testing::PtyClient reference({"tmux", "-u", "-L", home.tmux_socket(), "attach-session", "-t", "=reference"});

  std::vector<double> through, alone;
  asio::io_context io;
  base::SystemClock clock;
  std::exception_ptr failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        testing::StdioDevice device = co_await testing::connect_through_stdio(home, clock);
        if (!device.session) {
          state.SkipWithError("no session through corvaneld stdio");
          co_return;
        }
        records::Open open{.kind = "term", .term = id, .cols = 120, .rows = 40};
        std::string payload = records::write_compact(open);
        auto stream = co_await device.session->request_stream(Bytes(payload.begin(), payload.end()));
        if (!stream) {
          state.SkipWithError("the term stream did not open");
          co_return;
        }
        testing::TermViewer viewer(co_await asio::this_coro::executor, std::move(*stream));
        auto& log = viewer.log();
        if (!co_await viewer.wait([&] { return log.replays == 1; }) || !reference.drawn()) {
          state.SkipWithError("no first screen");
          co_return;
        }
        char key = 'a';
        auto next = [&] { key = key == 'z' ? 'a' : static_cast<char>(key + 1); };
        for (auto _ : state) {
          std::size_t seen = log.output.size();
          auto typed = std::chrono::steady_clock::now();
          co_await viewer.send(0, std::string(1, key));
          if (!co_await viewer.wait([&] { return log.output.find(key, seen) != std::string::npos; }, 10s)) {
            state.SkipWithError("no echo through corvaneld stdio");
            break;
          }
          through.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - typed).count());
          next();
          auto took = reference.echo_micros(key);
          if (!took) {
            state.SkipWithError("no echo through the tmux client");
            break;
          }
          alone.push_back(*took);
          next();
        }
        device.session->close_session();
        device.child->kill();
      },
      [&](std::exception_ptr error) { failure = error; });
  io.run();
  daemon->signal(SIGTERM);
  (void)daemon->wait();
  if (failure) std::rethrow_exception(failure);
  if (through.empty() || alone.empty()) return;
  testing::Spread stdio = testing::spread_of(through), tmux = testing::spread_of(alone);
  state.counters["median us"] = stdio.median;
  state.counters["p99 us"] = stdio.p99;
  state.counters["tmux median us"] = tmux.median;
  state.counters["tmux p99 us"] = tmux.p99;
}
BENCHMARK(BM_StdioKeystrokeToEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace corvanel::daemon
