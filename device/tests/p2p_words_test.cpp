// The device's attempt against a scripted computer over a session pair on a
// Unix socket: the computer answers, punches from a loopback socket and
// replies to "go" in several ways; only "ready" with its quotes goes on.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "base/task.hpp"
#include "daemon/records/streams.hpp"
#include "device/p2p.hpp"
#include "net/hole_punch.hpp"
#include "net/recv_within.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::device {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

struct Script {
  std::string go_reply;
  bool answer_readable = true;
};

// Owns what it punches with: a dropped task ends only at its next turn.
asio::awaitable<void> punch_from(std::shared_ptr<udp::socket> socket, std::shared_ptr<net::PunchState> state,
                                 base::Clock& clock) {
  co_await net::punch_holes(*state, *socket, nullptr, clock);
}

// The computer's side: echoes slowly (so the relay is the slower way),
// punches from its own socket, and answers "go" with the script's reply.
asio::awaitable<void> scripted_computer(net::Session& session, base::Clock& clock, Script script) {
  auto accepted = co_await session.accept_stream();
  if (!accepted) co_return;
  net::SessionStream& stream = accepted->stream;
  auto offer_bytes = co_await net::recv_within(stream, clock, 5s);
  if (!offer_bytes.ok()) co_return;
  auto offer = records::parse_offer(as_text(*offer_bytes));
  EXPECT_TRUE(offer.ok());
  if (!offer.ok()) co_return;
  auto executor = co_await asio::this_coro::executor;
  auto socket = std::make_shared<udp::socket>(executor, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::string answer = script.answer_readable ? R"({"at":["127.0.0.1:)" + std::to_string(socket->local_endpoint().port()) +
                                                    R"("],"pin":[1,2,3]})"
                                              : "not json";
  Bytes answer_bytes(answer.begin(), answer.end());
  (void)co_await stream.stream_send(std::move(answer_bytes));
  std::vector<udp::endpoint> offered;
  for (const auto& at : offer->at) offered.emplace_back(asio::ip::make_address(at.ip), at.port);
  auto punching = std::make_shared<net::PunchState>(offered, offer->secret, true, clock.now());
  base::Task punch = base::spawn(executor, punch_from(socket, punching, clock));
  for (;;) {
    auto message = co_await net::recv_within(stream, clock, 10s);
    if (!message.ok()) co_return;
    std::string_view word = as_text(*message);
    Bytes reply;
    if (word == "\"echo\"") {
      co_await clock.sleep_for(30ms);
      reply = *message;
    } else if (word == "\"go\"") {
      reply = Bytes(script.go_reply.begin(), script.go_reply.end());
    } else {
      co_return;
    }
    (void)co_await stream.stream_send(std::move(reply));
  }
}

TEST(AttemptWords, OnlyReadyInQuotesGoesOnToQuic) {
  struct Case {
    Script script;
    std::string error;
  };
  std::vector<Case> cases{
      {{"ready"}, kOtherAnswer},
      {{"\"ready\" "}, kOtherAnswer},
      {{"\"Ready\""}, kOtherAnswer},
      {{"\"go\""}, kOtherAnswer},
      // No QUIC server behind the punched socket: the handshake's limit.
      {{"\"ready\""}, kNoQuicAnswer},
      {{"\"ready\"", false}, ""},  // the JSON reader's own text
  };
  for (const Case& c : cases) {
    asio::io_context io;
    base::SystemClock clock;
    net::testing::run(io, [&]() -> asio::awaitable<void> {
      auto pair = net::testing::connect_sessions(io, clock);
      auto executor = co_await asio::this_coro::executor;
      base::Task computer = base::spawn(executor, scripted_computer(pair.computer, clock, c.script));
      SessionLink link{pair.device.opener(), pair.device.status()};
      P2pSettings settings;
      settings.local_only = true;
      auto attempt = co_await try_direct_path(link, settings, clock, AttemptLimits{1000ms});
      EXPECT_FALSE(attempt.ok()) << c.script.go_reply;
      if (!attempt.ok() && !c.error.empty()) {
        EXPECT_EQ(attempt.error().message, c.error) << c.script.go_reply;
      }
      if (!attempt.ok() && c.error.empty()) {
        EXPECT_NE(attempt.error().message, kOtherAnswer);
        EXPECT_FALSE(attempt.error().message.empty());
      }
      EXPECT_FALSE(pair.device.status().borrow().on_path);
      pair.device.close_session();
      pair.computer.close_session();
    });
  }
}

}  // namespace
}  // namespace corvanel::device
