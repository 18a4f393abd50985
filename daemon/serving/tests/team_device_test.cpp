// Team members' devices reach the real daemon of a team computer through the
// relay stand-in, which passes the team link's checks to the account
// stand-in for signed leases: the viewer's role, a duplicate grant, a bad
// pass, and access that ends by revocation or by a lease left to lapse.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "base/clock.hpp"
#include "core/hex.hpp"
#include "daemon/host/config.hpp"
#include "daemon/serving/tests/device_fixture.hpp"
#include "net/tests/run_async.hpp"
#include "tests/support/account_standin.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/relay_device.hpp"
#include "tests/support/relay_standin.hpp"
#include "tests/support/team_signing.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::DaemonHome;
using testing::DeviceStream;
using testing::file_contains;
using testing::open_stream;

constexpr const char* kHostId = "0123456789abcdef";
constexpr const char* kTeam = "team-1";
const std::string kHostToken = "team." + std::string(64, 'a');

// A team computer's daemon set up for the two stand-ins and running.
class TeamDaemon {
 public:
  TeamDaemon(corvanel::testing::RelayStandin& relay, const corvanel::testing::AccountStandin& account) {
    Config config{.relay = relay.url(),
                  .host_id = kHostId,
                  .host_token = kHostToken,
                  .account_key = account.team_key_hex(),
                  .team_id = std::string(kTeam)};
    EXPECT_TRUE(save_config(HomePaths{home_.home(), home_.tmux_socket()}, config));
    relay.answer_host_texts([&account](const std::string& text) { return account.team_access(kHostId, text); });
    daemon_ = home_.start("daemon", {"run"});
    const std::string announced = "corvaneld running; public key ";
    EXPECT_TRUE(file_contains(home_.output("daemon.err"), announced));
    std::string err = testing::read_file(home_.output("daemon.err"));
    auto key = hex::decode(err.substr(err.find(announced) + announced.size(), 64));
    if (key && key->size() == 32) std::copy(key->begin(), key->end(), computer_.begin());
    EXPECT_TRUE(relay.wait_until([](const auto& state) { return state.connected(kHostId); }));
  }
  ~TeamDaemon() {
    daemon_->signal(SIGTERM);
    EXPECT_EQ(daemon_->wait(), 0) << log();
  }
  const Key& computer() const { return computer_; }
  std::string log() const { return testing::read_file(home_.output("daemon.err")); }
  bool logged(const std::string& text) const { return file_contains(home_.output("daemon.err"), text); }

 private:
  DaemonHome home_;
  std::unique_ptr<testing::Process> daemon_;
  Key computer_{};
};

class TeamDevice : public ::testing::Test {
 protected:
  corvanel::testing::RelayStandin relay{options()};
  corvanel::testing::AccountStandin account;
  noise::Keypair device = noise::Keypair::generate().value();

  static corvanel::testing::RelayStandinOptions options() {
    corvanel::testing::RelayStandinOptions o;
    o.host_token = kHostToken;
    return o;
  }
  Bytes pass(const std::string& connection, const std::string& role = "viewer", std::uint64_t ahead = 30) const {
    return account.team_pass(kTeam, kHostId, device.public_key, connection, role, ahead);
  }
  // Dials with `claim` and runs `body` on what came of it.
  void dial(const TeamDaemon& daemon, Bytes claim,
            const std::function<asio::awaitable<void>(corvanel::testing::RelayDialed&)>& body) {
    asio::io_context io;
    base::SystemClock clock;
    net::testing::run_async(io, [&]() -> asio::awaitable<void> {
      auto dialed = co_await corvanel::testing::dial_through_relay(relay.url(), kHostId, daemon.computer(), device,
                                                                   clock, claim);
      co_await body(dialed);
      if (dialed.session) dialed.session->close_session();
    });
  }
};

TEST_F(TeamDevice, AViewerReadsTheListButMayNotAct) {
  TeamDaemon daemon(relay, account);
  dial(daemon, pass(test::connection_id(1)), [&](corvanel::testing::RelayDialed& dialed) -> asio::awaitable<void> {
    EXPECT_TRUE(dialed.session.has_value());
    if (!dialed.session) co_return;
    DeviceStream control = co_await open_stream(*dialed.session, R"({"kind":"control"})");
    co_await control.send(R"({"id":1,"op":"hello"})");
    json::value hello = co_await control.next_json();
    EXPECT_EQ(hello.at("re"), 1) << hello;
    co_await control.send(R"({"id":2,"op":"list"})");
    json::value list = co_await control.next_json();
    EXPECT_EQ(list.at("re"), 2) << list;
    EXPECT_EQ(list.at("ok"), true) << list;
    co_await control.send(R"({"id":3,"op":"create","name":"x"})");
    json::value create = co_await control.next_json();
    EXPECT_EQ(create.at("ok"), false);
    EXPECT_EQ(create.at("error"), "not allowed by your team computer permission");
    DeviceStream upload = co_await open_stream(*dialed.session, R"({"kind":"upload","name":"a","size":1})");
    EXPECT_EQ(co_await upload.reset_reason(), "not allowed by your team computer permission");
  });
  EXPECT_EQ(daemon.log().find("rejected a connection"), std::string::npos) << daemon.log();
}

TEST_F(TeamDevice, AGrantServesOnceAndABadPassIsRefused) {
  TeamDaemon daemon(relay, account);
  const std::string id = test::connection_id(2);
  dial(daemon, pass(id, "operator"), [&](corvanel::testing::RelayDialed& first) -> asio::awaitable<void> {
    EXPECT_TRUE(first.session.has_value());
    // The same grant again while the first connection lives.
    base::SystemClock clock;
    auto again = co_await corvanel::testing::dial_through_relay(relay.url(), kHostId, daemon.computer(), device, clock,
                                                                pass(id));
    EXPECT_FALSE(again.session.has_value());
  });
  test::AccountSigner stranger;
  Bytes forged = test::team_pass(stranger, test::grant_json(kTeam, kHostId, device.public_key, test::connection_id(3),
                                                            0, "operator"));
  dial(daemon, forged, [&](corvanel::testing::RelayDialed& dialed) -> asio::awaitable<void> {
    EXPECT_FALSE(dialed.session.has_value());
    co_return;
  });
  EXPECT_TRUE(daemon.logged("rejected a connection: the computer did not accept this device (or the key is wrong)"));
}

// Access that the account service ends: revoked at once, or left to lapse.
TEST_F(TeamDevice, EndedAccessEndsTheConnection) {
  struct Case {
    const char* name;
    std::function<void(corvanel::testing::AccountStandin&, const std::string&)> end;
    std::chrono::seconds lease;
    std::chrono::seconds within;
  };
  // Checks go out every 2 s. A revocation ends the connection at the next
  // one, long before its 60 s lease would; a lease left to lapse ends it
  // soon after its 4 s, and a lapse never noticed not within the 20 s.
  const Case cases[] = {
      {"revoked", [](auto& account, const std::string& id) { account.revoke(id); }, 60s, 10s},
      {"not renewed", [](auto& account, const std::string& id) { account.stop_renewing(id); }, 4s, 12s},
  };
  TeamDaemon daemon(relay, account);
  unsigned n = 10;
  for (const Case& c : cases) {
    account.set_lease_length(c.lease);
    const std::string id = test::connection_id(n++);
    dial(daemon, pass(id, "operator"), [&](corvanel::testing::RelayDialed& dialed) -> asio::awaitable<void> {
      EXPECT_TRUE(dialed.session.has_value()) << c.name;
      if (!dialed.session) co_return;
      DeviceStream control = co_await open_stream(*dialed.session, R"({"kind":"control"})");
      co_await control.send(R"({"id":1,"op":"hello"})");
      EXPECT_EQ((co_await control.next_json()).at("re"), 1);
      c.end(account, id);
      const auto ended = std::chrono::steady_clock::now();
      base::SystemClock clock;
      auto reason = co_await base::timeout(clock, 20s, control.reset_reason());
      // The computer ends its streams and its session: the device sees the
      // stream reset or its connection end.
      EXPECT_TRUE(reason.has_value()) << c.name;
      EXPECT_LT(std::chrono::steady_clock::now() - ended, c.within) << c.name;
    });
  }
  EXPECT_TRUE(daemon.logged("device access ended"));
}

}  // namespace
}  // namespace corvanel::daemon
