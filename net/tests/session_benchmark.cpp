// One stream's throughput between two sessions over a Unix socket pair in one
// process, and what an idle session costs in memory.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/task.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::net {
namespace {

using namespace corvanel::net::testing;

constexpr std::size_t kMessage = 60000;

// CPU seconds of the whole process, all threads.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
constexpr int kMessagesPerIteration = 64;

// Sends the benchmark's messages from the device to the computer through one
// stream, then ends both sessions. The reader, on the computer's executor,
// acknowledges what it consumed, as a stream's owner does.
asio::awaitable<void> stream_through(benchmark::State& state, SessionPair pair,
                                     asio::any_io_executor computer_executor, base::Clock& clock) {
  std::atomic<std::uint64_t> received = 0;
  auto sending = co_await pair.device.request_stream({});
  auto receiving = co_await pair.computer.accept_stream();
  if (!sending || !receiving) {
    state.SkipWithError("no stream");
    co_return;
  }
  auto reader = base::spawn(computer_executor,
                            [](SessionStream& stream, std::atomic<std::uint64_t>& received) -> asio::awaitable<void> {
                              while (auto event = co_await stream.stream_recv()) {
                                auto* data = std::get_if<StreamData>(&*event);
                                if (!data) break;
                                received += data->bytes.size();
                                stream.ack(data->bytes.size());
                              }
                            }(receiving->stream, received));
  const Bytes message(kMessage, 0x5a);
  std::uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMessagesPerIteration; ++i) {
      auto result = co_await sending->stream_send(message);
      if (!result) {
        state.SkipWithError("send failed");
        co_return;
      }
      sent += kMessage;
    }
  }
  // Wait for the tail to arrive before the sessions end.
  while (received < sent) co_await clock.sleep_for(std::chrono::milliseconds(1));
  pair.device.close_session();
  pair.computer.close_session();
  co_await reader.join();
}

// Beside the rate in real time, "cpu bytes/s" is the rate per CPU second of
// all threads together: on a busy machine it compares with raw AES-GCM (timed
// in CPU time) where threads waiting for a core would spoil the real-time rate.
void count_bytes(benchmark::State& state, double cpu_before) {
  const double bytes = double(state.iterations()) * kMessagesPerIteration * kMessage;
  state.SetBytesProcessed(std::int64_t(bytes));
  state.counters["cpu bytes/s"] = bytes / (process_cpu_seconds() - cpu_before);
}

// The runtime's thread count is the argument: one io_context, as the daemon
// runs, with that many threads running it.
void BM_StreamThroughput(benchmark::State& state) {
  asio::io_context io;
  base::SystemClock clock;
  auto body = [&]() -> asio::awaitable<void> {
    co_await stream_through(state, connect_sessions(io, clock), io.get_executor(), clock);
  };
  const double cpu_before = process_cpu_seconds();
  // On a strand of its own, like every task, so it can run on any of the threads.
  base::spawn(io.get_executor(), body()).detach();
  std::vector<std::thread> threads;
  for (int i = 1; i < state.range(0); ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& thread : threads) thread.join();
  count_bytes(state, cpu_before);
}
BENCHMARK(BM_StreamThroughput)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same stream with each session, and the task that uses it, on an
// io_context of its own with a thread of its own: two threads that share no
// queue, so they wake each other only through the socket and the stream's
// handles.
void BM_StreamThroughputSessionPerThread(benchmark::State& state) {
  asio::io_context device_io;
  asio::io_context computer_io;
  base::SystemClock clock;
  auto computer_work = asio::make_work_guard(computer_io);
  const double cpu_before = process_cpu_seconds();
  std::thread computer_thread([&computer_io] { computer_io.run(); });
  auto body = [&]() -> asio::awaitable<void> {
    co_await stream_through(state, connect_sessions(computer_io, device_io, clock), computer_io.get_executor(),
                            clock);
  };
  base::spawn(device_io.get_executor(), body()).detach();
  device_io.run();
  computer_work.reset();
  computer_thread.join();
  count_bytes(state, cpu_before);
}
BENCHMARK(BM_StreamThroughputSessionPerThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// What it costs here for one thread to wake another and be woken back: a
// byte sent back and forth between two threads that block on a socket pair.
// Every frame the rows above hand from thread to thread pays part of it, and
// it differs much from machine to machine.
void BM_WakeRoundTrip(benchmark::State& state) {
  int there[2], back[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, there) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, back) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  std::thread echo([&] {
    std::uint8_t byte = 0;
    while (::read(there[1], &byte, 1) == 1 && byte != 0) {
      if (::write(back[1], &byte, 1) != 1) break;
    }
  });
  std::uint8_t byte = 1;
  for (auto _ : state) {
    if (::write(there[0], &byte, 1) != 1 || ::read(back[0], &byte, 1) != 1) state.SkipWithError("echo failed");
  }
  byte = 0;
  (void)::write(there[0], &byte, 1);
  echo.join();
  for (int fd : {there[0], there[1], back[0], back[1]}) ::close(fd);
}
BENCHMARK(BM_WakeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What one thread can do at most for the stream above: each full frame sealed,
// written into a Unix socket pair, read out of it and opened, with none of the
// sessions' machinery. The sessions' rate is taken against this one.
void BM_OneThreadLimit(benchmark::State& state) {
  auto channels = handshake();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  // Non-blocking, so a frame larger than the socket's buffer is written and
  // read in turns by the one thread.
  for (int fd : fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  Bytes frame = mux::frame(1, mux::FrameKind::Data, Bytes(kMessage, 0x5a));
  const std::size_t plain = frame.size();
  Bytes arrived;
  for (auto _ : state) {
    for (int i = 0; i < kMessagesPerIteration; ++i) {
      frame.resize(plain);
      if (!channels.device.encrypt_in_place(frame)) state.SkipWithError("seal failed");
      arrived.resize(frame.size());
      std::size_t written = 0, read = 0;
      while (read < arrived.size()) {
        if (written < frame.size()) {
          ssize_t n = ::write(fds[0], frame.data() + written, frame.size() - written);
          if (n > 0) written += std::size_t(n);
        }
        ssize_t n = ::read(fds[1], arrived.data() + read, arrived.size() - read);
        if (n > 0) read += std::size_t(n);
      }
      if (!channels.computer.decrypt_in_place(arrived)) state.SkipWithError("open failed");
      benchmark::DoNotOptimize(arrived.data());
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kMessagesPerIteration * std::int64_t(kMessage));
}
BENCHMARK(BM_OneThreadLimit)->Unit(benchmark::kMillisecond);

// Heap bytes held per idle session, both ends counted apart.
void BM_IdleSessionMemory(benchmark::State& state) {
  constexpr int kPairs = 100;
  for (auto _ : state) {
    asio::io_context io;
    base::SystemClock clock;
    auto settle = [&io] {
      for (int round = 0; round < 20; ++round) {
        io.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    auto guard = asio::make_work_guard(io);
    settle();
    const std::size_t before = mallinfo2().uordblks;
    std::vector<SessionPair> pairs;
    pairs.reserve(kPairs);
    for (int i = 0; i < kPairs; ++i) pairs.push_back(connect_sessions(io, clock));
    settle();
    const std::size_t after = mallinfo2().uordblks;
    state.counters["bytes_per_session"] = double(after - before) / (2 * kPairs);
    for (auto& pair : pairs) {
      pair.computer.close_session();
      pair.device.close_session();
    }
    guard.reset();
    io.run();
  }
}
BENCHMARK(BM_IdleSessionMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvanel::net
