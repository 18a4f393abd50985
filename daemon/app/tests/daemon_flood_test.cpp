// The real daemon under floods a stranger on this computer can start: hook
// connections that never finish their line, and silent connections to
// attach.sock while descriptors run out. Each must leave the daemon with
// its descriptors back and a real client served. And a device that breaks
// the multiplexer's rules: the session ends with a line that says how.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/hex.hpp"
#include "core/noise.hpp"
#include "daemon/agents/hook_socket.hpp"
#include "daemon/host/local_socket.hpp"
#include "daemon/host/tests/listener_fixture.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::DaemonHome;
using testing::file_contains;
using testing::read_file;

const std::string kRunning = "corvaneld running; public key ";

std::size_t descriptors_of(pid_t pid) {
  std::error_code ignored;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    ++count;
  }
  return count;
}

struct Running {
  DaemonHome home;
  std::unique_ptr<testing::Process> daemon;
  Key computer{};

  Running() {
    daemon = home.start("daemon", {"run"});
    EXPECT_TRUE(file_contains(home.output("daemon.err"), kRunning));
    std::string err = read_file(home.output("daemon.err"));
    auto key = hex::decode(err.substr(err.find(kRunning) + kRunning.size(), 64));
    if (key && key->size() == 32) std::copy(key->begin(), key->end(), computer.begin());
  }
  ~Running() {
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);
  }
  std::size_t descriptors() const { return descriptors_of(daemon->pid()); }
  std::string log() const { return read_file(home.output("daemon.err")); }
};

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exactly(int fd, std::uint8_t* into, std::size_t size, std::chrono::milliseconds within) {
  auto end = std::chrono::steady_clock::now() + within;
  std::size_t got = 0;
  while (got < size) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    ssize_t n = ::read(fd, into + got, size - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool send_frame(int fd, ByteView message) {
  std::uint32_t length = static_cast<std::uint32_t>(message.size());
  std::string frame = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)};
  frame.append(message.begin(), message.end());
  return send_all(fd, frame);
}

// A device connected to attach.sock, its handshake done within the time.
struct RawDevice {
  int fd = -1;
  std::optional<noise::Channel> channel;

  RawDevice(const std::filesystem::path& socket, const Key& computer, std::chrono::milliseconds within)
      : fd(testing::connect_client(socket)) {
    if (fd < 0) return;
    auto device = noise::Keypair::generate().value();
    auto started = noise::Initiator::start_with(device.private_key, computer, noise::prologue("direct", "direct"), {});
    std::uint8_t header[4];
    if (!started || !send_frame(fd, started->message) || !read_exactly(fd, header, 4, within)) return;
    std::size_t size =
        (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) | header[3];
    Bytes answer(size);
    if (size >= 1024 || !read_exactly(fd, answer.data(), size, within)) return;
    auto finished = std::move(started->initiator).finish(answer);
    if (finished) channel.emplace(std::move(*finished));
  }
  RawDevice(const RawDevice&) = delete;
  RawDevice& operator=(const RawDevice&) = delete;
  ~RawDevice() {
    if (fd >= 0) ::close(fd);
  }

  // One multiplexer frame, sealed.
  bool send(Bytes plain) { return channel && channel->encrypt_in_place(plain).ok() && send_frame(fd, plain); }
  // Whether the computer ends the connection within the time (what it
  // still sends first is skipped).
  bool closed_within(std::chrono::milliseconds within) {
    auto end = std::chrono::steady_clock::now() + within;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) == 1 && ::read(fd, buffer, sizeof buffer) <= 0) return true;
    }
    return false;
  }
};

// A device's hello on attach.sock and the computer's answer to it, within the time.
bool says_hello(const std::filesystem::path& socket, const Key& computer, std::chrono::milliseconds within) {
  return RawDevice(socket, computer, within).channel.has_value();
}

// Connections that sent a whole line and then part of another, and stay
// open: each is closed once the unfinished line has waited its limit, and
// the daemon's descriptors come back down.
TEST(DaemonFlood, HookConnectionsWithAnUnfinishedLineAreClosed) {
  Running running;
  const std::size_t before = running.descriptors();
  std::vector<int> clients;
  for (int i = 0; i < 600; ++i) {
    int fd = testing::connect_client(running.home.file("corvaneld.sock"));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, R"({"agent":"claude","term":"t9","event":{}})" "\n" R"({"agent":"claude","te)"));
    clients.push_back(fd);
  }
  // They were taken (up to the cap on hook connections) before the count is looked at.
  EXPECT_TRUE(testing::wait_until([&] { return running.descriptors() >= before + kHookConnectionLimit / 2; }, 20s))
      << running.descriptors();
  EXPECT_TRUE(testing::wait_until([&] { return running.descriptors() <= before + 5; }, 30s))
      << running.descriptors() << " descriptors, " << before << " before";
  // The last few may still be on their way out: each is waited for.
  std::size_t closed = 0;
  const auto until = std::chrono::steady_clock::now() + 30s;
  for (int fd : clients) {
    char byte;
    pollfd p{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) == 1 && ::read(fd, &byte, 1) == 0) {
      ++closed;
    }
    ::close(fd);
  }
  EXPECT_EQ(closed, clients.size());
  // A flood of the same fault is told once per interval, not once per connection.
  std::string log = running.log();
  std::size_t lines = 0;
  for (auto at = log.find("hook socket: dropped a line"); at != std::string::npos;
       at = log.find("hook socket: dropped a line", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 5u) << log;
}

// A flood that stops still has its count written: once its interval has
// ended with no later line of the kind, and at the daemon's exit.
TEST(DaemonFlood, AFloodThatStopsHasItsCountWritten) {
  DaemonHome home;
  auto daemon = home.start("daemon", {"run"});
  ASSERT_TRUE(file_contains(home.output("daemon.err"), kRunning));
  auto unfinished = [&](int count) {
    std::vector<int> clients;
    for (int i = 0; i < count; ++i) {
      clients.push_back(testing::connect_client(home.file("corvaneld.sock")));
      EXPECT_TRUE(send_all(clients.back(), R"({"agent":"claude","te)"));
    }
    return clients;
  };
  const std::string counted = "hook socket: dropped a line left unfinished for 5 s (21 bytes) and closed its connection "
                              "(and 1 more like it since the last such line)";
  std::vector<int> first = unfinished(3);
  EXPECT_TRUE(file_contains(home.output("daemon.err"), counted, 30s)) << read_file(home.output("daemon.err"));
  // Within the next interval: both are held back until the exit.
  std::vector<int> second = unfinished(2);
  EXPECT_TRUE(testing::wait_until(
      [&] {
        char byte;
        return ::recv(second.back(), &byte, 1, MSG_DONTWAIT) == 0;
      },
      20s));
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0);
  std::string log = read_file(home.output("daemon.err"));
  std::size_t told = 0;
  for (auto at = log.find(counted); at != std::string::npos; at = log.find(counted, at + 1)) ++told;
  EXPECT_EQ(told, 2u) << log;
  for (int fd : first) ::close(fd);
  for (int fd : second) ::close(fd);
}

// Connections that each send one whole line and then stay silent: the daemon
// holds no more of them than its cap, the ones quiet longest give way, and
// the newest is kept.
TEST(DaemonFlood, QuietHookConnectionsAreHeldUpToTheCap) {
  Running running;
  const std::size_t before = running.descriptors();
  std::vector<int> clients;
  for (int i = 0; i < 600; ++i) {
    int fd = testing::connect_client(running.home.file("corvaneld.sock"));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, R"({"agent":"claude","term":"t9","event":{}})" "\n"));
    clients.push_back(fd);
  }
  std::size_t closed = 0;
  auto count_closed = [&] {
    closed = 0;
    for (int fd : clients) {
      char byte;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_PEEK) == 0) ++closed;
    }
    return closed;
  };
  EXPECT_TRUE(testing::wait_until([&] { return count_closed() >= clients.size() - kHookConnectionLimit; }, 30s))
      << closed << " of " << clients.size() << " closed";
  EXPECT_LE(running.descriptors(), before + kHookConnectionLimit + 5) << before << " before";
  pollfd newest{clients.back(), POLLIN, 0};
  EXPECT_EQ(::poll(&newest, 1, 0), 0) << "the newest is kept";
  for (int fd : clients) ::close(fd);
}

// With a small descriptor limit and 400 connections to attach.sock that say
// nothing, a device that says hello is still answered within seconds: the
// oldest silent connections give way, and the ones past them are closed at
// once rather than kept waiting in the backlog.
TEST(DaemonFlood, ASilentFloodOnAttachSockLeavesRoomForADevice) {
#ifdef CORVANEL_SANITIZED
  // UBSan's vptr check probes memory through a new pipe and reports a false
  // fault (and stops) when there is no descriptor for it; no suppression
  // reaches it. LocalListen.OutOfDescriptors* in host_accept_retry_test,
  // built without that check, cover the listener there.
  GTEST_SKIP() << "a sanitizer build cannot run out of descriptors";
#endif
  Running running;
  ASSERT_TRUE(says_hello(running.home.file("attach.sock"), running.computer, 10s));
  rlimit small{128, 128};
  ASSERT_EQ(::prlimit(running.daemon->pid(), RLIMIT_NOFILE, &small, nullptr), 0);
  std::vector<int> silent;
  for (int i = 0; i < 400; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    auto address = local_socket_address(running.home.file("attach.sock"));
    // A full backlog refuses the rest at once; those are not waited for.
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length);
    silent.push_back(fd);
  }
  auto began = std::chrono::steady_clock::now();
  // Well before the silent ones' 15 s hello limit would make room.
  EXPECT_TRUE(says_hello(running.home.file("attach.sock"), running.computer, 12s)) << running.log();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  for (int fd : silent) ::close(fd);
}

// Each way of breaking the multiplexer's rules ends the session, and the
// log says which it was.
TEST(DaemonDiagnostics, AMultiplexerViolationIsLogged) {
  Running running;
  auto frame = [](std::uint32_t id, std::uint8_t kind, Bytes payload) {
    Bytes out = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                 static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), kind};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  };
  const std::string control = R"({"kind":"control"})";
  const Bytes open = frame(1, 1, Bytes(control.begin(), control.end()));
  struct Case {
    std::vector<Bytes> frames;
    std::string logged;
  };
  const Case cases[] = {
      {{Bytes{0, 0, 1}}, "short frame"},
      {{open, frame(1, 9, {})}, "unknown frame type"},
      {{frame(2, 1, Bytes(control.begin(), control.end()))}, "peer opened a stream id that is not its own"},
      {{open, frame(1, 3, Bytes{1})}, "bad WINDOW frame"},
      {{open, open}, "stream opened twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    RawDevice device(running.home.file("attach.sock"), running.computer, 10s);
    ASSERT_TRUE(device.channel.has_value());
    for (const Bytes& f : c.frames) EXPECT_TRUE(device.send(f));
    EXPECT_TRUE(device.closed_within(10s));
    EXPECT_TRUE(file_contains(running.home.output("daemon.err"),
                              "session ended: the other side broke the protocol (protocol violation: " + c.logged + ")",
                              10s))
        << running.log();
  }
}

}  // namespace
}  // namespace corvanel::daemon
