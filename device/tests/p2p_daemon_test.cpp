// The device's attempt against the real corvaneld, reached through the relay
// stand-in on loopback: the path comes up on 127.0.0.1 when the relay is
// slow enough, is refused as not quicker when it is not, and the session
// serves its control stream over the direct path and again after it.
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/serving/tests/device_fixture.hpp"
#include "device/p2p.hpp"
#include "net/tests/run_async.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/relay_device.hpp"
#include "tests/support/relay_standin.hpp"

namespace corvanel::device {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using daemon::testing::DaemonHome;
using daemon::testing::file_contains;

constexpr const char* kHostId = "h1";
constexpr const char* kHostToken = "host-secret";

// This process's IP datagram sockets: in these tests, the device's side of
// the direct path.
std::vector<int> datagram_sockets() {
  std::vector<int> out;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int type = 0;
    socklen_t length = sizeof type;
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
        (local.ss_family == AF_INET || local.ss_family == AF_INET6)) {
      out.push_back(fd);
    }
  }
  return out;
}

// Every datagram reaching the socket is dropped from now on, as when the
// network between the two stops carrying the path.
void drop_what_arrives(int fd) {
  sock_filter drop[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
  sock_fprog program{1, drop};
  EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program), 0);
}

class DirectThroughTheRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    auto init = home_.run("init", {"init", "--relay", relay_.url() + "/", "--token", kHostToken, "--host-id", kHostId});
    ASSERT_EQ(init.status, 0) << init.err;
    // Direct paths are turned on in the configuration.
    json::value config = json::parse(daemon::testing::read_file(home_.file("config.json")));
    config.as_object()["direct"] = true;
    daemon::testing::write_file(home_.file("config.json"), json::serialize(config));
    ASSERT_TRUE(daemon::add_device(daemon::HomePaths{home_.home(), home_.tmux_socket()}, "phone", device_.public_key));
    daemon_ = home_.start("daemon", {"run"});
    const std::string announced = "corvaneld running; public key ";
    ASSERT_TRUE(file_contains(home_.output("daemon.err"), announced));
    std::string err = daemon::testing::read_file(home_.output("daemon.err"));
    auto key = hex::decode(err.substr(err.find(announced) + announced.size(), 64));
    ASSERT_TRUE(key && key->size() == 32);
    std::copy(key->begin(), key->end(), computer_.begin());
    ASSERT_TRUE(relay_.wait_until([](const auto& state) { return state.registrations_of(kHostId) >= 1; }));
  }
  void TearDown() override {
    if (!daemon_) return;
    daemon_->signal(SIGTERM);
    EXPECT_EQ(daemon_->wait(), 0);
  }

  // Dials the daemon and runs `body` on the device's session.
  void as_device(std::function<asio::awaitable<void>(net::Session&)> body) {
    asio::io_context io;
    net::testing::run_async(io, [&]() -> asio::awaitable<void> {
      auto dialed = co_await corvanel::testing::dial_through_relay(relay_.url(), kHostId, computer_, device_, clock_);
      EXPECT_TRUE(dialed.session.has_value());
      if (!dialed.session) co_return;
      co_await body(*dialed.session);
      dialed.session->close_session();
    });
  }

  static asio::awaitable<json::value> hello(net::Session& session, int id) {
    auto control = co_await daemon::testing::open_stream(session, R"({"kind":"control"})");
    co_await control.send(R"({"id":)" + std::to_string(id) + R"(,"op":"hello"})");
    co_return co_await control.next_json();
  }

  static P2pSettings loopback() {
    P2pSettings settings;
    settings.local_only = true;
    return settings;
  }

  corvanel::testing::RelayStandin relay_{corvanel::testing::RelayStandinOptions{.host_token = kHostToken}};
  DaemonHome home_;
  std::unique_ptr<daemon::testing::Process> daemon_;
  noise::Keypair device_ = noise::Keypair::generate().value();
  Key computer_{};
  base::SystemClock clock_;
};

TEST_F(DirectThroughTheRelay, ASlowRelayGivesWayToTheDirectPathAndComesBackWhenItIsDropped) {
  relay_.set_pass_delay(25ms);
  as_device([&](net::Session& session) -> asio::awaitable<void> {
    SessionLink link{session.opener(), session.status()};
    auto path = co_await try_direct_path(link, loopback(), clock_);
    EXPECT_TRUE(path.ok()) << path.error().message;
    if (!path.ok()) co_return;
    EXPECT_TRUE(session.status().borrow().on_path);
    EXPECT_TRUE(path->connection->remote().address().is_loopback());
    // Relay round trips: two passes of 25 ms at the least.
    EXPECT_GE(path->relay_median, 50ms);
    EXPECT_EQ((co_await hello(session, 1)).at("re"), 1);

    auto route = session.status();
    session.drop_path();
    while (route.borrow().on_path) {
      bool more = co_await route.changed();
      if (!more) break;
    }
    EXPECT_FALSE(route.borrow().on_path);
    EXPECT_EQ((co_await hello(session, 2)).at("re"), 2);
  });
}

// A device removed while its session runs on the direct path sees the
// session end within the access check's 2 s: the computer closes the path
// with the session instead of leaving the device to find it dead.
TEST_F(DirectThroughTheRelay, ADeviceRemovedOnTheDirectPathSeesItsSessionEndWithinTwoSeconds) {
  relay_.set_pass_delay(25ms);
  as_device([&](net::Session& session) -> asio::awaitable<void> {
    const auto connected = std::chrono::steady_clock::now();
    SessionLink link{session.opener(), session.status()};
    auto path = co_await try_direct_path(link, loopback(), clock_);
    EXPECT_TRUE(path.ok()) << path.error().message;
    if (!path.ok()) co_return;
    EXPECT_EQ((co_await hello(session, 1)).at("re"), 1);
    co_await clock_.sleep_until(daemon::testing::between_device_checks(connected));
    EXPECT_TRUE(daemon::save_devices(daemon::HomePaths{home_.home(), home_.tmux_socket()}, {}));
    const auto removed = std::chrono::steady_clock::now();
    std::string reason;
    while (std::chrono::steady_clock::now() - removed < 20s) {
      auto opened = co_await session.request_stream(daemon::testing::bytes_of(R"({"kind":"control"})"));
      if (!opened) {
        reason = opened.error().message();
        break;
      }
      daemon::testing::DeviceStream control(std::move(opened).value());
      auto next = co_await base::timeout(clock_, 200ms, control.reset_reason());
      if (next && !next->empty()) {
        reason = *next;
        break;
      }
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - removed);
    std::cerr << "the device saw \"" << reason << "\" after " << waited.count() << " ms\n";
    EXPECT_FALSE(reason.empty());
    // The check runs every 2 s and this removal falls between two: later
    // than two more checks means they did not cut the device.
    EXPECT_LT(waited, 5s);
  });
}

// The live direct path stalls: the device hears nothing more on it. The
// session falls back to the relay, and every answer to what the device sent
// meanwhile still arrives, once and in order.
TEST_F(DirectThroughTheRelay, AStalledDirectPathFallsBackToTheRelayAndLosesNoAnswer) {
  relay_.set_pass_delay(25ms);
  as_device([&](net::Session& session) -> asio::awaitable<void> {
    SessionLink link{session.opener(), session.status()};
    auto path = co_await try_direct_path(link, loopback(), clock_);
    EXPECT_TRUE(path.ok()) << path.error().message;
    if (!path.ok()) co_return;
    auto control = co_await daemon::testing::open_stream(session, R"({"kind":"control"})");
    co_await control.send(R"({"id":1,"op":"hello"})");
    EXPECT_EQ((co_await control.next_json()).at("re"), 1);
    const std::vector<int> sockets = datagram_sockets();
    EXPECT_FALSE(sockets.empty());
    for (int fd : sockets) drop_what_arrives(fd);
    const auto stalled = std::chrono::steady_clock::now();
    for (int id = 2; id <= 21; ++id) co_await control.send(R"({"id":)" + std::to_string(id) + R"(,"op":"hello"})");
    // As the device's path keeper does, the connection is let go once the
    // session no longer uses it.
    auto route = session.status();
    while (route.borrow().on_path) {
      auto more = co_await base::timeout(clock_, 15s, route.changed());
      if (!more || !*more) break;
    }
    EXPECT_FALSE(route.borrow().on_path);
    path = Error("let go");
    std::vector<int> answered;
    while (answered.size() < 20) {
      auto answer = co_await base::timeout(clock_, 15s, control.next_json());
      if (!answer || !answer->is_object()) break;
      if (const auto* re = answer->as_object().if_contains("re")) answered.push_back(static_cast<int>(re->as_int64()));
    }
    std::vector<int> expected;
    for (int id = 2; id <= 21; ++id) expected.push_back(id);
    EXPECT_EQ(answered, expected);
    std::cerr << "the last answer came " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - stalled)
                                                 .count()
              << " ms after the stall\n";
  });
}

TEST_F(DirectThroughTheRelay, AQuickRelayIsNotBeaten) {
  // On a loaded machine the relay's round trips, through the stand-in and
  // the daemon, can be slower than the direct path's by the whole margin,
  // and then the direct path wins by rule. Such an attempt must show the
  // relay measured that slow; the case tries again on a fresh session.
  bool refused = false;
  for (int attempt = 0; attempt < 10 && !refused; ++attempt) {
    as_device([&](net::Session& session) -> asio::awaitable<void> {
      SessionLink link{session.opener(), session.status()};
      auto path = co_await try_direct_path(link, loopback(), clock_);
      if (path.ok()) {
        EXPECT_GE(path->relay_median, kQuickerBy) << "a relay quicker than the margin was beaten";
        co_return;
      }
      refused = true;
      EXPECT_EQ(path.error().message, kNotQuicker);
      EXPECT_FALSE(session.status().borrow().on_path);
      // The session goes on over the relay.
      EXPECT_EQ((co_await hello(session, 1)).at("re"), 1);
    });
  }
  EXPECT_TRUE(refused);
}

TEST_F(DirectThroughTheRelay, AnAttemptOnAnEndedSessionFailsWithoutSuccess) {
  as_device([&](net::Session& session) -> asio::awaitable<void> {
    SessionLink link{session.opener(), session.status()};
    session.close_session();
    auto route = session.status();
    for (;;) {
      bool more = co_await route.changed();
      if (!more) break;
    }
    auto path = co_await try_direct_path(link, loopback(), clock_);
    EXPECT_FALSE(path.ok());
    // Its first step, opening the stream, meets the ended session.
    if (!path.ok()) {
      EXPECT_EQ(path.error().message, "connection lost");
    }
  });
}

}  // namespace
}  // namespace corvanel::device
