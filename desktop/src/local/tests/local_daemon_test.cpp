// Pipes to the real corvaneld on a temporary home with a tmux server of its
// own: the page's bytes reach the daemon and the daemon's come back, and the
// daemon's end is the pipe's end.
#include <gtest/gtest.h>

#include <csignal>

#include "core/noise.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/local/local_pipes.hpp"
#include "desktop/src/local/tests/pipe_fixture.hpp"
#include "device/daemon_link.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::DaemonHome;
using daemon::testing::file_contains;
using daemon::testing::ScopedEnv;
using namespace testing;

constexpr const char* kA = "w-00000000000a";

std::string framed(const Bytes& message) {
  auto n = static_cast<std::uint32_t>(message.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  out.append(message.begin(), message.end());
  return out;
}

// The first whole frame in the bytes, when they hold one.
std::optional<Bytes> first_frame(const std::string& bytes) {
  if (bytes.size() < 4) return std::nullopt;
  std::size_t n = (std::size_t(std::uint8_t(bytes[0])) << 24) | (std::size_t(std::uint8_t(bytes[1])) << 16) |
                  (std::size_t(std::uint8_t(bytes[2])) << 8) | std::size_t(std::uint8_t(bytes[3]));
  if (bytes.size() < 4 + n) return std::nullopt;
  return Bytes(bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(n));
}

TEST(LocalDaemonPipe, ThePagesHandshakeIsAnsweredAndTheDaemonsEndIsOneEmptyMessage) {
  DaemonHome home;
  ScopedEnv corvanel_home("CORVANEL_HOME", home.home().string());
  auto daemon = home.start("run", {"run"});
  ASSERT_TRUE(file_contains(home.output("run.err"), "corvaneld running; public key ", 60s));
  auto host_key = device::read_computer_key(home.home());
  ASSERT_TRUE(host_key) << host_key.error().message;

  run_on_threads([&]() -> asio::awaitable<void> {
    Pipes pipes(co_await asio::this_coro::executor);
    auto channel = std::make_shared<RecordingChannel>();
    auto opened = co_await local_open(pipes, kA, channel);
    CO_ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, 1u);

    // The page's side of the handshake, as its link runs it over the pipe.
    auto device = noise::Keypair::generate();
    CO_ASSERT_TRUE(device);
    auto started = noise::Initiator::start_with(device->private_key, *host_key, noise::prologue("direct", "direct"), {});
    CO_ASSERT_TRUE(started);
    auto sent = co_await local_send(pipes, kA, std::to_string(*opened), framed(started->message));
    CO_ASSERT_TRUE(sent);
    // The daemon said nothing before it heard the page; its first bytes are the answer.
    CO_ASSERT_TRUE(co_await until([&] { return first_frame(channel->joined()).has_value(); }));
    auto session = std::move(started->initiator).finish(*first_frame(channel->joined()));
    EXPECT_TRUE(session) << "the daemon's answer does not finish the handshake";

    daemon->signal(SIGTERM);
    CO_ASSERT_TRUE(co_await until([&] { return channel->ended(); }));
    auto messages = channel->messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string()), 1);
    EXPECT_EQ(daemon->wait(60s), 0);
    EXPECT_EQ(channel->count(), messages.size());

    // The pipe stays until the page closes it; the daemon is gone now.
    auto late = co_await local_send(pipes, kA, std::to_string(*opened), std::string("late"));
    CO_ASSERT_FALSE(late);
    EXPECT_NE(late.error().message, "the connection is closed");
    auto again = co_await local_open(pipes, kA, std::make_shared<RecordingChannel>());
    CO_ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Corvanel is not running");
  });
}

}  // namespace
}  // namespace corvanel::desktop
