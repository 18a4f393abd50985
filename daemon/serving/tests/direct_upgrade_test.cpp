/*
 * Tests the computer's side of moving a session to a direct QUIC path by playing the device
 * against it over loopback. In each test the computer's side runs as a spawned coroutine while the
 * device's side walks the exchange on a "direct" stream: offer, answer, UDP punching, "go",
 * "ready", a check on a QUIC stream, then "use". The first test runs it to the end on the real
 * clock and cuts the first carrier. The others use a manual clock, so deadlines pass only when the
 * test advances time and then lets ready tasks run. Results come back through locals captured by
 * reference and are checked after the event loop has finished.
 */
#include "daemon/serving/direct_upgrade.hpp"

#include <gtest/gtest.h>
#include <functional>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/json/parse.hpp>

#include "base/task.hpp"
#include "net/frame.hpp"
#include "net/hole_punch.hpp"
#include "net/quic_path.hpp"
#include "net/tests/run_async.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::udp;
using namespace std::chrono_literals;
using net::testing::text;

// Sixteen numbers that must be the same in three places: the offer, the tag of the punch packets,
// and the first frame on the QUIC check stream.
const net::PathSecret kSecret{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

Bytes offer_for(const udp::endpoint& at) {
  std::string body = "{\"secret\":[";
  for (std::size_t i = 0; i < kSecret.size(); ++i) body += (i ? "," : "") + std::to_string(kSecret[i]);
  body += "],\"at\":[\"" + at.address().to_string() + ":" + std::to_string(at.port()) + "\"]}";
  return text(body);
}

// Takes one data event as one whole message and joins no pieces, so it suits only short messages.
// The end of the stream and a reset both come back as nothing; a caller cannot tell them apart.
asio::awaitable<std::optional<Bytes>> next_message(net::SessionStream& stream) {
  auto event = co_await stream.stream_recv();
  if (!event) co_return std::nullopt;
  auto* data = std::get_if<net::StreamData>(&*event);
  if (data == nullptr) co_return std::nullopt;
  // The size is acknowledged before the bytes are handed back, so the caller has no accounting of
  // its own to do.
  stream.ack(data->bytes.size());
  co_return data->bytes;
}

// Owns the bytes and the offset in its own coroutine frame, so both stay valid while the write is
// suspended.
asio::awaitable<Result<void>> write_all(net::ByteWriter& writer, Bytes bytes) {
  Bytes buffer = std::move(bytes);
  std::size_t at = 0;
  co_return co_await net::write_all_bytes(writer, buffer, at);
}

// Puts a four-byte length, highest byte first, before the body. The 16-byte secret starts with 0 0
// 0 16 and "timing" with 0 0 0 6, and FrameReader reads the echoed frame back on the same stream.
Bytes frame(ByteView body) {
  auto n = static_cast<std::uint32_t>(body.size());
  Bytes out{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Looks at the current status before waiting, so a session that is already on the path returns
// true at once. False means the status stopped changing before that happened.
asio::awaitable<bool> wait_on_path(net::Session& session) {
  auto status = session.status();
  while (!status.borrow().on_path) {
    if (!co_await status.changed()) co_return false;
  }
  co_return true;
}

// A device on loopback that upgrades its session, then the first carrier
// goes and the session carries on over QUIC alone.
TEST(DirectUpgrade, SessionMovesToTheQuicPathAndOutlivesItsFirstCarrier) {
  asio::io_context io;
  base::SystemClock clock;
  auto [computer_socket, device_socket] = net::testing::socket_pair(io);
  // The descriptor number is kept before the socket moves into its carrier, because the test later
  // shuts this connection down from outside the session.
  int first_carrier = computer_socket.native_handle();
  auto channels = net::testing::handshake();
  net::Session computer = net::start_session(io.get_executor(), clock, net::stream_carrier(std::move(computer_socket)),
                                             std::move(channels.computer), 1);
  net::Session device = net::start_session(io.get_executor(), clock, net::stream_carrier(std::move(device_socket)),
                                           std::move(channels.device), 0);
  // These three are written inside the coroutines and read after run_async returns, so they live
  // outside it. An empty outcome means the upgrade never came to an end.
  std::optional<Result<void>> outcome;
  std::vector<std::string> answered_at;
  std::string after;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // The lambda has a name because its captures live in the lambda object, not in the coroutine
    // frame; a temporary would be gone when the coroutine resumes.
    auto serve = [&]() -> asio::awaitable<void> {
      auto direct = co_await computer.accept_stream();
      if (!direct) co_return;
      // Returns only when the upgrade has ended, so the second accept below cannot take a stream
      // that belongs to the upgrade.
      outcome = co_await answer_peer_upgrade(direct->stream, computer.opener(), P2pSettings{{}, true}, clock);
      // A later stream, once the relay-like first carrier is gone.
      auto later = co_await computer.accept_stream();
      if (!later) co_return;
      auto message = co_await next_message(later->stream);
      if (message) after = std::string(as_text(*message));
    };
    base::Task serving = base::spawn(executor, serve());

    auto body = [&]() -> asio::awaitable<void> {
      // Port 0 lets the system pick a free port. The same socket later carries QUIC, so the
      // address in the offer, the punched address and the QUIC address are one.
      udp::socket punch(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
      auto opened = co_await device.request_stream(text("{\"kind\":\"direct\"}"));
      // EXPECT followed by co_return stands in for ASSERT, whose plain return does not compile in
      // a coroutine.
      EXPECT_TRUE(opened.ok());
      if (!opened.ok()) co_return;
      net::SessionStream& direct = *opened;
      (void)co_await direct.stream_send(offer_for(punch.local_endpoint()));
      auto answer = co_await next_message(direct);
      EXPECT_TRUE(answer.has_value());
      if (!answer) co_return;
      json::value parsed = json::parse(as_text(*answer));
      Bytes pin;
      // The pin arrives as a JSON array of numbers, one for each byte, and is handed to the QUIC
      // connect below.
      for (const auto& n : parsed.at("pin").as_array()) pin.push_back(static_cast<std::uint8_t>(n.as_int64()));
      std::optional<udp::endpoint> computer_at;
      for (const auto& a : parsed.at("at").as_array()) {
        std::string entry(a.as_string());
        answered_at.push_back(entry);
        if (entry.starts_with("127.0.0.1:")) {
          computer_at = udp::endpoint(asio::ip::address_v4::loopback(),
                                      static_cast<std::uint16_t>(std::stoi(entry.substr(10))));
        }
      }
      EXPECT_TRUE(computer_at.has_value());
      if (!computer_at) co_return;
      // Punch: one probe, and wait for the computer's reply to it.
      net::PunchTag tag = net::punch_tag(kSecret);
      Bytes probe = net::write_punch_packet({net::PunchPacket::Kind::Probe, tag, {}});
      co_await punch.async_send_to(asio::buffer(probe), *computer_at, asio::use_awaitable);
      Bytes buffer(1500);
      // Packets that do not parse or are not replies are skipped. The loop has no limit of its
      // own; the 30 s timeout around the body ends it.
      for (;;) {
        udp::endpoint from;
        std::size_t n = co_await punch.async_receive_from(asio::buffer(buffer), from, asio::use_awaitable);
        auto packet = net::read_punch_packet(ByteView(buffer.data(), n));
        if (packet && packet->kind == net::PunchPacket::Kind::Reply) break;
      }
      // An echo while punching comes back unchanged.
      (void)co_await direct.stream_send(text("\"echo\""));
      auto echoed = co_await next_message(direct);
      // The echo must not count as a step: the computer still has to accept "go" after it.
      EXPECT_EQ(echoed, std::optional<Bytes>(text("\"echo\"")));
      (void)co_await direct.stream_send(text("\"go\""));
      auto ready = co_await next_message(direct);
      EXPECT_EQ(ready, std::optional<Bytes>(text("\"ready\"")));

      // The socket moves into the endpoint here, so no punch packet can be sent or read through it
      // afterwards.
      auto endpoint = net::QuicEndpoint::client(std::move(punch));
      auto connection = co_await endpoint->connect(*computer_at, pin);
      EXPECT_TRUE(connection.ok());
      if (!connection.ok()) co_return;
      // The device opens this stream for the check, while the stream that will carry the session
      // is opened from the computer's side and accepted below.
      auto check = co_await connection->open_stream();
      if (!check.ok()) co_return;
      auto check_writer = check->writer();
      auto check_reader = check->reader();
      (void)co_await write_all(*check_writer, frame(ByteView(kSecret)));
      // The path check sends back what the device times.
      (void)co_await write_all(*check_writer, frame(as_bytes("timing")));
      net::FrameReader echoes(*check_reader);
      auto timed = co_await echoes.read_frame();
      // The order of the tests matters: first that the read worked, then that a frame came, and
      // only then is its content looked at.
      EXPECT_TRUE(timed.ok() && timed.value() && as_text(**timed) == "timing");
      (void)co_await direct.stream_send(text("\"use\""));
      // This waits until after "use", the word that makes the computer go on from checking the
      // path to carrying the session on it.
      auto carried = co_await connection->accept_stream();
      EXPECT_TRUE(carried.ok());
      if (!carried.ok()) co_return;
      net::QuicCarrier path = net::quic_carrier(std::move(*connection), *carried, 1s);
      device.add_path(std::move(path.carrier), std::move(path.probe), std::move(path.guard), path.patience);
      // Both sides must be on the new path before the first carrier is cut, or the test would not
      // show a session that had already moved.
      EXPECT_TRUE(co_await wait_on_path(device));
      EXPECT_TRUE(co_await wait_on_path(computer));
      // The first carrier goes; the session keeps going over QUIC.
      ::shutdown(first_carrier, SHUT_RDWR);
      auto status = device.status();
      // Waiting for the loss to be noticed makes sure the next stream is opened when QUIC is the
      // only carrier left.
      while (!status.borrow().first_lost) {
        if (!co_await status.changed()) break;
      }
      auto later = co_await device.request_stream(text("later"));
      EXPECT_TRUE(later.ok());
      if (!later.ok()) co_return;
      (void)co_await later->stream_send(text("over quic"));
      while (after.empty()) co_await clock.sleep_for(10ms);
    };
    // The limit runs on the real clock, so a lost packet or a stuck step fails the test instead of
    // hanging it.
    EXPECT_TRUE(co_await base::timeout(clock, 30s, body()));
    computer.close_session();
    device.close_session();
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->ok()) << outcome->error().message;
  // Also catches a body that left early without recording a failure, since the text then never
  // arrived.
  EXPECT_EQ(after, "over quic");
  // Each address the computer offered must be a loopback one; IPv6 entries have their address in
  // brackets before the port.
  for (const std::string& at : answered_at) EXPECT_TRUE(at.starts_with("127.") || at.starts_with("[::1]")) << at;
}

// Lets every task that is ready run.
asio::awaitable<void> settle() {
  // Each post goes behind the handlers already queued, so one round runs what is ready now. Fifty
  // rounds let chains, where one task wakes the next, play out without moving the manual clock.
  for (int i = 0; i < 50; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

struct Negative {
  const char* name;
  // What the device does on its direct stream; the clock is the test's.
  std::function<asio::awaitable<void>(net::SessionStream&, base::ManualClock&)> device;
  // The exact error message expected; empty accepts any error, but the upgrade must still fail.
  std::string outcome;
  bool answered;  // an Answer came before the end
};

// Compares only the start of the answer, because the addresses that follow change from run to run.
// A stream that ended gives false.
asio::awaitable<bool> got_answer(net::SessionStream& direct) {
  auto answer = co_await next_message(direct);
  co_return answer && as_text(*answer).starts_with("{\"at\":");
}

TEST(DirectUpgrade, NegativeTable) {
  // Only fills the address list of an offer; these cases stop before a path is needed, so the test
  // opens no socket on this port.
  const udp::endpoint device_at(asio::ip::address_v4::loopback(), 40000);
  // The text is taken by value, so it lives in the coroutine frame during the send. The cases hold
  // this lambda by reference, so it must be declared before them.
  auto send = [](net::SessionStream& direct, std::string text_) -> asio::awaitable<void> {
    (void)co_await direct.stream_send(text(text_));
  };
  std::vector<Negative> cases{
      {"no offer within 8 s",
       [](net::SessionStream&, base::ManualClock& clock) -> asio::awaitable<void> {
         // 7 s is still inside the limit of 8 s, and the 2 s after it make 9 s, which is past it.
         clock.advance(7s);
         co_await settle();
         clock.advance(2s);
         co_await settle();
       },
       "the other side did not answer", false},
      {"offer with 15 numbers",
       [&](net::SessionStream& direct, base::ManualClock&) -> asio::awaitable<void> {
         // One number fewer than the 16 of a valid secret. The address list is empty too, but the
         // message is left open.
         co_await send(direct, "{\"secret\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],\"at\":[]}");
         co_await settle();
       },
       "", false},
      {"the stream ends before the offer",
       [](net::SessionStream& direct, base::ManualClock&) -> asio::awaitable<void> {
         direct.reset_stream("gone");
         co_await settle();
       },
       "the other side left", false},
      {"Go with a capital",
       [&](net::SessionStream& direct, base::ManualClock&) -> asio::awaitable<void> {
         co_await send(direct, std::string(as_text(offer_for(device_at))));
         EXPECT_TRUE(co_await got_answer(direct));
         // The offer was valid and answered, so the failure can come only from this word: words
         // are compared exactly, with case and spaces.
         co_await send(direct, "\"Go\"");
         co_await settle();
       },
       "another word than expected", true},
      {"go with a space",
       [&](net::SessionStream& direct, base::ManualClock&) -> asio::awaitable<void> {
         co_await send(direct, std::string(as_text(offer_for(device_at))));
         EXPECT_TRUE(co_await got_answer(direct));
         co_await send(direct, "\" go\"");
         co_await settle();
       },
       "another word than expected", true},
      {"no go within 20 s of punching",
       [&](net::SessionStream& direct, base::ManualClock& clock) -> asio::awaitable<void> {
         co_await send(direct, std::string(as_text(offer_for(device_at))));
         EXPECT_TRUE(co_await got_answer(direct));
         // 212 steps of 100 ms make 21.2 s, just past the limit of 20 s. Small steps with a settle
         // after each give timers that are set again their turn, which one big jump would not.
         for (int i = 0; i < 212; ++i) {
           clock.advance(100ms);
           co_await settle();
         }
       },
       "the phone did not choose", true},
      {"no verified path within 12 s of ready",
       [&](net::SessionStream& direct, base::ManualClock& clock) -> asio::awaitable<void> {
         co_await send(direct, std::string(as_text(offer_for(device_at))));
         EXPECT_TRUE(co_await got_answer(direct));
         co_await send(direct, "\"go\"");
         auto ready = co_await next_message(direct);
         EXPECT_EQ(ready, std::optional<Bytes>(text("\"ready\"")));
         // The clock has not moved before this, so "ready" falls at 0 s: 11 s is inside the limit
         // of 12 s and 13 s is past it.
         clock.advance(11s);
         co_await settle();
         clock.advance(2s);
         co_await settle();
       },
       "deadline has elapsed", true},
  };
  for (Negative& c : cases) {
    // Every case gets its own event loop, clock and sessions, so time advanced in one case cannot
    // shorten a deadline in the next.
    asio::io_context io;
    base::ManualClock clock;
    auto pair = net::testing::connect_sessions(io, clock);
    std::optional<Result<void>> outcome;
    net::testing::run_async(io, [&]() -> asio::awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      auto serve = [&]() -> asio::awaitable<void> {
        auto direct = co_await pair.computer.accept_stream();
        if (!direct) co_return;
        outcome = co_await answer_peer_upgrade(direct->stream, pair.computer.opener(), P2pSettings{{}, true}, clock);
      };
      base::Task serving = base::spawn(executor, serve());
      auto opened = co_await pair.device.request_stream(text("{\"kind\":\"direct\"}"));
      EXPECT_TRUE(opened.ok());
      if (opened.ok()) {
        // Lets the computer accept the stream and start waiting before the case moves the clock.
        // Otherwise its deadline would be counted from a later time and the sums in the table
        // would not hold.
        co_await settle();
        co_await c.device(*opened, clock);
        co_await settle();
      }
      // Waits for the outcome before the sessions close, so closing them cannot be what ended the
      // upgrade. Nothing advances the clock from here on, so a case must already have brought the
      // end about.
      co_await serving.join();
      pair.computer.close_session();
      pair.device.close_session();
    });
    ASSERT_TRUE(outcome.has_value()) << c.name;
    ASSERT_FALSE(outcome->ok()) << c.name;
    if (!c.outcome.empty()) {
      EXPECT_EQ(outcome->error().message, c.outcome) << c.name;
    }
  }
}

// A device that keeps answering "echo" while the computer waits for "use"
// stays within every word limit, and the whole attempt still ends at 60 s.
TEST(DirectUpgrade, TheWholeAttemptEndsAtSixtySeconds) {
  asio::io_context io;
  base::ManualClock clock;
  auto pair = net::testing::connect_sessions(io, clock);
  // Empty while the attempt runs, which also keeps the echo loop below going; false once the
  // attempt was cut off by its limit.
  std::optional<bool> finished_in_time;
  int echoes_back = 0;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto serve = [&]() -> asio::awaitable<void> {
      auto direct = co_await pair.computer.accept_stream();
      if (!direct) co_return;
      finished_in_time = co_await run_upgrade_attempt(direct->stream, pair.computer.opener(), P2pSettings{{}, true},
                                                      clock);
    };
    base::Task serving = base::spawn(executor, serve());
    auto device = [&]() -> asio::awaitable<void> {
      udp::socket punch(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
      auto opened = co_await pair.device.request_stream(text("{\"kind\":\"direct\"}"));
      if (!opened.ok()) co_return;
      net::SessionStream& direct = *opened;
      (void)co_await direct.stream_send(offer_for(punch.local_endpoint()));
      auto answer = co_await next_message(direct);
      if (!answer) co_return;
      json::value parsed = json::parse(as_text(*answer));
      Bytes pin;
      for (const auto& n : parsed.at("pin").as_array()) pin.push_back(static_cast<std::uint8_t>(n.as_int64()));
      std::optional<udp::endpoint> computer_at;
      for (const auto& a : parsed.at("at").as_array()) {
        std::string entry(a.as_string());
        if (entry.starts_with("127.0.0.1:")) {
          computer_at = udp::endpoint(asio::ip::address_v4::loopback(),
                                      static_cast<std::uint16_t>(std::stoi(entry.substr(10))));
        }
      }
      if (!computer_at) co_return;
      Bytes probe = net::write_punch_packet({net::PunchPacket::Kind::Probe, net::punch_tag(kSecret), {}});
      // The clock stands still through the whole setup, punching and QUIC included, so the 60 s
      // are spent in the echo loop alone.
      co_await punch.async_send_to(asio::buffer(probe), *computer_at, asio::use_awaitable);
      Bytes buffer(1500);
      for (;;) {
        udp::endpoint from;
        std::size_t n = co_await punch.async_receive_from(asio::buffer(buffer), from, asio::use_awaitable);
        auto packet = net::read_punch_packet(ByteView(buffer.data(), n));
        if (packet && packet->kind == net::PunchPacket::Kind::Reply) break;
      }
      (void)co_await direct.stream_send(text("\"go\""));
      if (co_await next_message(direct) != std::optional<Bytes>(text("\"ready\""))) co_return;
      auto endpoint = net::QuicEndpoint::client(std::move(punch));
      auto connection = co_await endpoint->connect(*computer_at, pin);
      if (!connection.ok()) co_return;
      auto check = co_await connection->open_stream();
      if (!check.ok()) co_return;
      auto writer = check->writer();
      auto reader = check->reader();
      (void)co_await write_all(*writer, frame(ByteView(kSecret)));
      (void)co_await write_all(*writer, frame(as_bytes("timing")));
      net::FrameReader echoes(*reader);
      (void)co_await echoes.read_frame();  // the path check has begun
      // Echo every 20 s, well inside the 24 s word limit, until the end.
      for (int i = 0; i < 4 && !finished_in_time; ++i) {
        (void)co_await direct.stream_send(text("\"echo\""));
        // Waiting for the echo before moving the clock makes sure the computer has taken the word
        // and begun a new wait.
        auto back = co_await next_message(direct);
        if (!back) break;
        ++echoes_back;
        // Single seconds let the loop stop at the second the attempt ends. The third round does so
        // on its last step, at 60 s, so the fourth echo is never sent.
        for (int step = 0; step < 20 && !finished_in_time; ++step) {
          clock.advance(1s);
          co_await settle();
        }
      }
    };
    co_await device();
    co_await serving.join();
    pair.computer.close_session();
    pair.device.close_session();
  });
  ASSERT_TRUE(finished_in_time.has_value());
  // False shows that the overall limit ended the attempt; an upgrade that finished by itself, even
  // with an error, would not prove it.
  EXPECT_FALSE(*finished_in_time);
  // Three echoes answered: 0, 20 and 40 s into the check, the end at 60 s.
  EXPECT_EQ(echoes_back, 3);
}

}  // namespace
}  // namespace corvanel::daemon
