// A term stream end to end, from a pane on a real tmux server through the
// bridge and a session over a Unix socket pair to a viewer: how fast a pane's
// output reaches the viewer, and how long a keystroke takes to come back as
// its echo; and beside each, the same done by tmux's own clients, for ratios
// measured in the same run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <exception>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "daemon/terminals/tests/pty_client.hpp"
#include "daemon/terminals/tests/registry_fixture.hpp"
#include "daemon/terminals/tests/term_stream_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::RegistryHome;
using testing::PtyClient;
using testing::read_until_seen;
using testing::spread_of;
using testing::Spread;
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

std::string output_command(std::uint64_t bytes) {
  return "read start; yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c " +
         std::to_string(bytes) + "; echo; echo end-of-output; exec sleep 1000";
}

std::vector<std::string> tmux_args(const RegistryHome& home, std::vector<std::string> args) {
  std::vector<std::string> all{"tmux", "-u", "-L", home.paths().tmux_socket, "-f", "/dev/null"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// 100 MB arrives within seconds even in a sanitized build; a stalled run
// ends with an error instead of holding the suite.
constexpr auto kOutputLimit = std::chrono::seconds(120);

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
    new_terminal(home, id, output_command(bytes));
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
          kOutputLimit);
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

// The reference: the same pane read by a bare "tmux -C" client whose output
// is copied to a file, and nothing else.
void BM_BareControlClient(benchmark::State& state) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(state.range(0)) * 1000 * 1000;
  RegistryHome home;
  ::signal(SIGPIPE, SIG_IGN);
  const std::filesystem::path copy = home.folder("copy") / "output";
  int terminal = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string id = "b0000" + std::to_string(300 + terminal++);
    new_terminal(home, id, output_command(bytes));
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipes");
      break;
    }
    int file = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = tmux_args(home, {"-C", "attach-session", "-t", "=p-" + id});
    std::vector<char*> argv = argv_of(args);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    bool attached = read_until_seen(out[0], "%session-changed", 10s, [](const char*, std::size_t) {});
    state.ResumeTiming();
    // The same start as the viewer's: a line typed into the pane.
    home.tmux({"send-keys", "-t", "=p-" + id + ":", "Enter"});
    bool done = attached && read_until_seen(out[0], "end-of-output", kOutputLimit, [&](const char* data, std::size_t n) {
                  if (::write(file, data, n) < 0) state.SkipWithError("cannot write the copy");
                });
    state.PauseTiming();
    if (!done) state.SkipWithError("the output did not arrive");
    ::close(in[1]);
    ::close(out[0]);
    ::close(file);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    home.tmux({"kill-session", "-t", "=p-" + id});
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BareControlClient)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  Spread spread = spread_of(micros);
  state.counters["median us"] = spread.median;
  state.counters["p99 us"] = spread.p99;
}
BENCHMARK(BM_KeystrokeToEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The reference: the same loop through a pty running a plain tmux client.
void BM_PtyEcho(benchmark::State& state) {
  RegistryHome home;
  const std::string id = "b0000201";
  new_terminal(home, id, "stty raw -echo; exec cat");
  // A status line redraw could show a letter typed.
  home.tmux({"set-option", "-t", "=p-" + id, "status", "off"});
  PtyClient client(tmux_args(home, {"attach-session", "-t", "=p-" + id}));
  std::vector<double> micros;
  char key = 'a';
  for (auto _ : state) {
    if (!client.drawn()) {
      state.SkipWithError("tmux drew nothing");
      break;
    }
    auto took = client.echo_micros(key);
    if (!took) {
      state.SkipWithError("no echo");
      break;
    }
    micros.push_back(*took);
    key = key == 'z' ? 'a' : static_cast<char>(key + 1);
  }
  if (micros.empty()) return;
  Spread spread = spread_of(micros);
  state.counters["median us"] = spread.median;
  state.counters["p99 us"] = spread.p99;
}
BENCHMARK(BM_PtyEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace corvanel::daemon
