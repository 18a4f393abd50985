// The hello over a real socket pair: the page's side written by hand with
// the framing and the Noise initiator, the native side under test.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/clock.hpp"
#include "device/direct_hello.hpp"
#include "net/asio_byte_stream.hpp"
#include "net/frame.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::device {
namespace {

namespace asio = boost::asio;
using net::testing::describe;
using net::testing::text;
using net::testing::UnixSocket;

std::string outcome_text(const HelloOutcome& outcome) {
  if (std::holds_alternative<HelloStopped>(outcome)) return "stopped";
  if (std::holds_alternative<net::Session>(outcome)) return "session";
  return net::relay_error_text(std::get<net::RelayError>(outcome));
}

class DirectHello : public ::testing::Test {
 protected:
  DirectHello() {
    auto [a, b] = net::testing::socket_pair(io);
    page_socket.emplace(std::move(a));
    native_socket.emplace(std::move(b));
    auto [sender, receiver] = base::make_watch(false);
    stop.emplace(std::move(sender));
    stop_seen.emplace(std::move(receiver));
  }

  asio::awaitable<HelloOutcome> hello(net::AdmitRule admit) {
    auto [reader, writer] = net::detail::split_stream(std::move(*native_socket));
    co_return co_await direct_hello(std::move(reader), std::move(writer), keys, std::move(admit), *stop_seen,
                                    clock);
  }

  static net::AdmitRule admit_all() {
    return [](const Key&, ByteView) { return true; };
  }

  asio::io_context io;
  base::ManualClock clock;
  noise::Keypair keys = noise::Keypair::generate().value();
  noise::Keypair page_keys = noise::Keypair::generate().value();
  std::optional<UnixSocket> page_socket, native_socket;
  std::optional<base::WatchSender<bool>> stop;
  std::optional<base::WatchReceiver<bool>> stop_seen;
};

TEST_F(DirectHello, APageShakesHandsAndGetsASession) {
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    std::optional<Key> seen_key;
    Bytes seen_payload;
    auto admit = [&](const Key& key, ByteView payload) {
      seen_key = key;
      seen_payload.assign(payload.begin(), payload.end());
      return true;
    };
    auto [reader, writer] = net::detail::split_stream(std::move(*page_socket));
    auto started = noise::Initiator::start_with(page_keys.private_key, keys.public_key,
                                                noise::prologue("direct", "direct"), text("hi")).value();
    net::FramedWriter out(*writer);
    EXPECT_TRUE(out.send(started.message).ok());
    EXPECT_TRUE((co_await out.flush()).ok());

    HelloOutcome outcome = co_await hello(admit);
    EXPECT_EQ(outcome_text(outcome), "session");
    if (!std::holds_alternative<net::Session>(outcome)) co_return;
    EXPECT_EQ(seen_key, page_keys.public_key);
    EXPECT_EQ(seen_payload, text("hi"));

    net::FrameReader frames(*reader);
    auto answer = co_await frames.read_frame();
    EXPECT_TRUE(answer.ok() && answer->has_value());
    if (!(answer.ok() && answer->has_value())) co_return;
    auto channel = std::move(started.initiator).finish(**answer);
    EXPECT_TRUE(channel.ok());
    if (!(channel.ok())) co_return;
    net::Session page = net::start_session(executor, clock, net::framed_carrier(std::move(reader), std::move(frames), std::move(writer)),
                                           std::move(*channel), 0);
    net::Session& native = std::get<net::Session>(outcome);
    auto opened = co_await page.request_stream(text(R"({"kind":"control"})"));
    EXPECT_TRUE(opened.ok());
    if (!(opened.ok())) co_return;
    auto accepted = co_await native.accept_stream();
    EXPECT_TRUE(accepted.has_value());
    if (!(accepted.has_value())) co_return;
    EXPECT_EQ(accepted->payload, text(R"({"kind":"control"})"));
    EXPECT_TRUE((co_await opened->stream_send(text("ping"))).ok());
    EXPECT_EQ(describe(co_await accepted->stream.stream_recv()), "data:ping");
    page.close_session();
    native.close_session();
  });
}

TEST_F(DirectHello, ARefusedPageGetsNoAnswer) {
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    auto [reader, writer] = net::detail::split_stream(std::move(*page_socket));
    auto started = noise::Initiator::start_with(page_keys.private_key, keys.public_key,
                                                noise::prologue("direct", "direct"), {}).value();
    net::FramedWriter out(*writer);
    EXPECT_TRUE(out.send(started.message).ok());
    EXPECT_TRUE((co_await out.flush()).ok());
    auto refuse = [&](const Key& key, ByteView) { return key != page_keys.public_key; };
    HelloOutcome outcome = co_await hello(refuse);
    EXPECT_EQ(outcome_text(outcome), "the computer did not accept this device (or the key is wrong)");
    EXPECT_TRUE(std::holds_alternative<net::RelayError::Rejected>(std::get<net::RelayError>(outcome).kind));
    // The pipe was dropped without a byte written.
    net::FrameReader frames(*reader);
    auto answer = co_await frames.read_frame();
    EXPECT_TRUE(answer.ok() && !answer->has_value());
  });
}

TEST_F(DirectHello, APageThatLeavesBeforeItsHello) {
  page_socket->close();
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(outcome_text(co_await hello(admit_all())), "closed before the handshake");
  });
}

TEST_F(DirectHello, AHelloThatIsNoHandshakeIsANoiseError) {
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    auto [reader, writer] = net::detail::split_stream(std::move(*page_socket));
    net::FramedWriter out(*writer);
    EXPECT_TRUE(out.send(Bytes(96, 7)).ok());
    EXPECT_TRUE((co_await out.flush()).ok());
    EXPECT_EQ(outcome_text(co_await hello(admit_all())), "noise: decrypt error");
  });
}

TEST_F(DirectHello, AQuietPageTimesOutAfter15Seconds) {
  std::optional<HelloOutcome> outcome;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { outcome = co_await hello(admit_all()); },
                 asio::detached);
  while (clock.sleepers() == 0) io.run_one();
  clock.advance(std::chrono::seconds(14));
  io.poll();
  EXPECT_FALSE(outcome.has_value());
  clock.advance(std::chrono::seconds(1));
  while (!outcome) io.run_one();
  EXPECT_EQ(outcome_text(*outcome), "timed out waiting for the client's hello");
  EXPECT_EQ(std::get<net::RelayError>(*outcome), (net::RelayError{net::RelayError::Timeout{"the client's hello"}}));
}

TEST_F(DirectHello, TheStopSignalEndsAWaitingHello) {
  for (bool drop_sender : {false, true}) {
    SCOPED_TRACE(drop_sender ? "sender dropped" : "value changed");
    std::optional<HelloOutcome> outcome;
    auto [a, b] = net::testing::socket_pair(io);
    page_socket.emplace(std::move(a));
    native_socket.emplace(std::move(b));
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { outcome = co_await hello(admit_all()); },
                   asio::detached);
    while (clock.sleepers() == 0) io.run_one();
    if (drop_sender) {
      stop.reset();
    } else {
      stop->send(true);
    }
    while (!outcome) io.run_one();
    EXPECT_EQ(outcome_text(*outcome), "stopped");
    io.restart();
    auto [sender, receiver] = base::make_watch(false);
    stop.emplace(std::move(sender));
    stop_seen.emplace(std::move(receiver));
  }
}

}  // namespace
}  // namespace corvanel::device
