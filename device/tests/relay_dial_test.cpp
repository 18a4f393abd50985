// Dialling through real relay stand-ins on loopback, to a small computer in
// the test: it keeps a standing connection at /v1/host, takes each dial at
// /v1/accept, answers the Noise handshake with its own key and serves the
// streams the device opens by echoing them.
#include "device/relay_dial.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "core/noise.hpp"
#include "net/relay_message.hpp"
#include "net/relay_session.hpp"
#include "net/websocket.hpp"
#include "tests/support/relay_standin.hpp"

namespace corvanel::device {
namespace {

namespace asio = boost::asio;
using corvanel::testing::RelayRefusal;
using corvanel::testing::RelayStandin;
using corvanel::testing::RelayStandinOptions;
using namespace std::chrono_literals;
using E = RelayError;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// What the computer in the test saw of the dial that reached it.
struct Seen {
  std::string conn;
  Key device{};
  Bytes payload;
};

enum class Answering { Echo, Hangs };

// The computer: registered as `host_id` at `relay`; each dial is taken, its
// handshake answered (Hangs: the link closes instead, after the first
// message), and each opened stream gets its own opening payload back.
class TestComputer {
 public:
  TestComputer(asio::io_context& io, base::Clock& clock, std::string relay, std::string host_id,
               Answering answering = Answering::Echo)
      : keys_(noise::Keypair::generate().value()),
        clock_(clock),
        relay_(std::move(relay)),
        host_id_(std::move(host_id)),
        answering_(answering) {
    standing_ = base::spawn(io.get_executor(), stand(this));
  }

  const Key& public_key() const { return keys_.public_key; }
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  static asio::awaitable<void> stand(TestComputer* self) {
    auto link = co_await net::connect_websocket(self->relay_ + "/v1/host?host=" + self->host_id_, nullptr);
    if (!link) co_return;
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      auto next = co_await link->read();
      if (!next || !next->has_value()) co_return;
      const net::WsMessage& message = **next;
      if (message.kind != net::WsKind::Text) continue;
      auto said = net::read_relay_text(std::string(message.data.begin(), message.data.end()));
      if (auto* incoming = std::get_if<net::RelayMessage::Incoming>(&said.kind))
        self->dials_.spawn(executor, take(self, incoming->conn));
    }
  }

  static asio::awaitable<void> take(TestComputer* self, std::string conn) {
    auto link = co_await net::connect_websocket(self->relay_ + "/v1/accept?conn=" + conn, nullptr);
    if (!link) co_return;
    auto ready = co_await net::relay_wait_ready(*link, self->clock_, "ready");
    if (!ready) co_return;
    auto first = co_await net::relay_timed_step(*link, self->clock_, "the first message");
    if (!first) co_return;
    auto accepted = noise::accept_handshake(self->keys_.private_key, noise::prologue(self->host_id_, *ready), *first);
    if (!accepted) co_return;
    self->seen_.push_back(Seen{*ready, accepted->remote_static, accepted->payload});
    if (self->answering_ == Answering::Hangs) {
      (void)co_await link->close();
      co_return;
    }
    auto answered = noise::answer_handshake(std::move(accepted->state));
    if (!answered || !co_await link->send_binary(answered->message)) co_return;
    auto executor = co_await asio::this_coro::executor;
    net::Session session =
        net::start_relay_session(std::move(*link), std::move(answered->channel), 1, executor, self->clock_);
    for (;;) {
      auto opened = co_await session.accept_stream();
      if (!opened) co_return;
      (void)co_await opened->stream.stream_send(opened->payload);
      self->held_.push_back(std::move(opened->stream));
    }
  }

  noise::Keypair keys_;
  base::Clock& clock_;
  std::string relay_;
  std::string host_id_;
  Answering answering_;
  std::vector<Seen> seen_;
  std::vector<net::SessionStream> held_;
  base::TaskSet dials_;
  base::Task standing_;
};

class RelayDialTest : public ::testing::Test {
 protected:
  RelayDialTest() {
    dialer_.clock = &clock_;
    dialer_.resolve = net::resolve_with_system;
  }

  DialTarget target(std::string first_relay, const Key& host_key, std::string host_id = "h1") const {
    return DialTarget{std::move(first_relay), std::move(host_id), "", bytes_of("who I am"), device_.private_key,
                      host_key};
  }

  Result<DialedSession, RelayError> dial(const DialTarget& target, std::vector<std::string> others = {}) {
    std::optional<Result<DialedSession, RelayError>> out;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> { out.emplace(co_await relay_dial_handshake(dialer_, target, others)); },
        asio::detached);
    EXPECT_TRUE(run_until([&] { return out.has_value(); }));
    if (!out) return RelayError{E::Net{"the dial did not end"}};
    return std::move(*out);
  }

  template <class Condition>
  bool run_until(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      io_.run_for(2ms);
      if (io_.stopped()) io_.restart();
    }
    return true;
  }

  // Opens a stream on the dialled session and gives what came back on it.
  std::string echo(const net::Session& session, std::string_view payload) {
    std::optional<std::string> back;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          auto opened = co_await session.request_stream(bytes_of(payload));
          if (!opened) {
            back = "open failed: " + opened.error().message();
            co_return;
          }
          auto event = co_await opened->stream_recv();
          auto* data = event ? std::get_if<net::StreamData>(&*event) : nullptr;
          back = data ? std::string(data->bytes.begin(), data->bytes.end()) : "no data";
        },
        asio::detached);
    if (!run_until([&] { return back.has_value(); })) return "no answer";
    return *back;
  }

  bool registered(RelayStandin& relay, std::string_view host) {
    return run_until([&] { return relay.state().connected(host); });
  }

  asio::io_context io_;
  base::SystemClock clock_;
  net::RelayDialer dialer_;
  noise::Keypair device_ = noise::Keypair::generate().value();
};

TEST_F(RelayDialTest, ReachesTheComputerAndCarriesStreams) {
  RelayStandin relay(RelayStandinOptions{});
  TestComputer computer(io_, clock_, relay.url(), "h1");
  ASSERT_TRUE(registered(relay, "h1"));

  auto dialed = dial(target(relay.url() + "/", computer.public_key()));
  ASSERT_TRUE(dialed) << net::relay_error_text(dialed.error());
  EXPECT_EQ(dialed->relay, relay.url());
  ASSERT_EQ(computer.seen().size(), 1u);
  // The handshake was bound to the relay's id of this pairing.
  EXPECT_EQ(computer.seen()[0].conn, relay.state().announced.at(0));
  EXPECT_EQ(computer.seen()[0].device, device_.public_key);
  EXPECT_EQ(computer.seen()[0].payload, bytes_of("who I am"));

  EXPECT_EQ(echo(dialed->session, R"({"kind":"control"})"), R"({"kind":"control"})");
  EXPECT_EQ(echo(dialed->session, "second"), "second");
  dialed->session.close_session();
  ASSERT_TRUE(run_until([&] { return relay.state().pairs == 0; }));
}

TEST_F(RelayDialTest, FailuresOfOneRelay) {
  struct Case {
    const char* name;
    RelayStandinOptions options;
    std::string dial_token;
    std::string host_id;
    bool registered;
    bool wrong_key;
    Answering answering;
    RelayError error;
  };
  const Case cases[] = {
      {"no computer there", {}, "", "h1", false, false, Answering::Echo, RelayError{E::HostOffline{}}},
      {"a wrong dial token", {.dial_token = "right"}, "wrong", "h1", true, false, Answering::Echo,
       RelayError{E::Unauthorized{}}},
      {"the computer holds another key", {}, "", "h1", true, true, Answering::Echo, RelayError{E::Rejected{}}},
      {"the link closes before the answer", {}, "", "h1", true, false, Answering::Hangs, RelayError{E::Rejected{}}},
      {"a host id that is no simple id", {}, "", "h1&x=y", true, false, Answering::Echo,
       RelayError{E::Net{kBadHostId}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayStandin relay(c.options);
    std::optional<TestComputer> computer;
    if (c.registered) {
      computer.emplace(io_, clock_, relay.url(), "h1", c.answering);
      ASSERT_TRUE(registered(relay, "h1"));
    }
    const Key other = noise::Keypair::generate().value().public_key;
    DialTarget to = target(relay.url(), computer && !c.wrong_key ? computer->public_key() : other, c.host_id);
    to.dial_token = c.dial_token;
    auto dialed = dial(to);
    ASSERT_FALSE(dialed);
    EXPECT_EQ(dialed.error(), c.error) << net::relay_error_text(dialed.error());
    if (c.host_id != "h1") {
      EXPECT_TRUE(relay.state().announced.empty());
    }
  }
}

// The first relay points at the one that holds the computer; a further
// relay has never heard of it.
TEST_F(RelayDialTest, FollowsTheRelayThatHoldsTheComputer) {
  RelayStandin pointing(RelayStandinOptions{});
  RelayStandin holding(RelayStandinOptions{});
  RelayStandin stranger(RelayStandinOptions{});
  TestComputer computer(io_, clock_, holding.url(), "h1");
  ASSERT_TRUE(registered(holding, "h1"));
  pointing.refuse_dials(RelayRefusal{404, holding.url() + "/", {}});

  auto dialed = dial(target(pointing.url(), computer.public_key()), {stranger.url()});
  ASSERT_TRUE(dialed) << net::relay_error_text(dialed.error());
  EXPECT_EQ(dialed->relay, holding.url());
  EXPECT_EQ(echo(dialed->session, "here"), "here");
}

TEST_F(RelayDialTest, AnOfflineFirstRelayGivesWayToTheNext) {
  RelayStandin empty(RelayStandinOptions{});
  RelayStandin holding(RelayStandinOptions{});
  TestComputer computer(io_, clock_, holding.url(), "h1");
  ASSERT_TRUE(registered(holding, "h1"));

  auto dialed = dial(target(empty.url(), computer.public_key()), {holding.url()});
  ASSERT_TRUE(dialed) << net::relay_error_text(dialed.error());
  EXPECT_EQ(dialed->relay, holding.url());
}

}  // namespace
}  // namespace corvanel::device
