// The registration URL, and registering at the relay stand-in with the host
// token.
#include "net/relay_registration.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "net/tests/relay_link_support.hpp"
#include "net/tests/run_async.hpp"
#include "tests/support/relay_standin.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using corvanel::testing::RelayRefusal;
using corvanel::testing::RelayStandin;
using corvanel::testing::RelayStandinOptions;
using corvanel::testing::WebSocketStandin;
using testing::run_async;
using testing::run_until;
using testing::start;
using testing::TestResolver;
using namespace std::chrono_literals;
using E = RelayError;
using Opened = Result<WebSocket, RelayError>;

Key counting_key() {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 9);
  return key;
}

constexpr const char* kCountingHex = "0009121b242d363f48515a636c757e879099a2abb4bdc6cfd8e1eaf3fc050e17";

TEST(RegistrationUrl, KeyThenTeam) {
  const std::string key_part = std::string("&key=") + kCountingHex;
  const struct {
    const char* token;
    std::optional<Key> key;
    std::string url;
  } cases[] = {
      {"team.t1", counting_key(), "wss://a.example/v1/host?host=h1" + key_part + "&team=1"},
      {"team.t1", std::nullopt, "wss://a.example/v1/host?host=h1&team=1"},
      {"teamt1", counting_key(), "wss://a.example/v1/host?host=h1" + key_part},
      {"team", std::nullopt, "wss://a.example/v1/host?host=h1"},
      {"tok", std::nullopt, "wss://a.example/v1/host?host=h1"},
      {"", std::nullopt, "wss://a.example/v1/host?host=h1"},
  };
  for (const auto& c : cases) {
    RegistrationContext context = registration_context("h1", c.token, c.key);
    EXPECT_EQ(context.host_token, c.token);
    EXPECT_EQ(registration_url("wss://a.example", context), c.url) << c.token;
  }
}

class Registration : public ::testing::Test {
 protected:
  RelayDialer dialer() { return RelayDialer{&clock, nullptr, resolve_with_system}; }

  asio::io_context io;
  base::ManualClock clock;
};

// The relay learns the host, the key and the team flag from the URL, and
// takes the host token as the bearer.
TEST_F(Registration, RegistersWithTheHostToken) {
  RelayStandin relay(RelayStandinOptions{WebSocketStandin::Security::Plain, "team.t1", "", 10000ms, 16});
  const RegistrationContext context = registration_context("h1", "team.t1", counting_key());
  for (int round = 0; round < 2; ++round) {
    // The link goes before the end: an open one keeps the io_context running.
    auto opened = run_async(io, [&]() -> asio::awaitable<std::string> {
      auto link = co_await register_at_place(dialer(), relay.url(), context);
      co_return link ? "registered" : relay_error_text(link.error());
    });
    EXPECT_EQ(opened, "registered");
  }
  // The stand-in records a registration on its own thread, after its answer.
  relay.wait_until([](const auto& state) { return state.registrations.size() >= 2; });
  auto state = relay.state();
  ASSERT_EQ(state.registrations.size(), 2u);
  for (const auto& registration : state.registrations) {
    EXPECT_EQ(registration.host, "h1");
    EXPECT_EQ(registration.key, std::optional<std::string>(kCountingHex));
    EXPECT_TRUE(registration.team);
  }

  const RegistrationContext wrong = registration_context("h1", "team.t2", std::nullopt);
  auto refused = run_async(io, [&]() { return register_at_place(dialer(), relay.url(), wrong); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (E{E::Unauthorized{}}));
}

TEST_F(Registration, ARefusalComesBackAsTheRelaySaysIt) {
  RelayStandin relay(RelayStandinOptions{});
  relay.refuse_registrations(RelayRefusal{404, std::string("wss://b.example/"), std::nullopt});
  const RegistrationContext context = registration_context("h1", "", std::nullopt);
  auto opened = run_async(io, [&]() { return register_at_place(dialer(), relay.url(), context); });
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), (E{E::Elsewhere{"wss://b.example"}}));
}

}  // namespace
}  // namespace corvanel::net
