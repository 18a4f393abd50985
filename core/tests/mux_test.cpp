/*
 * Feeds hand-built frames to a Mux and checks the event or error that comes back, the frames it
 * queues in outgoing and the credit it counts. No transport is involved: receive takes the peer's
 * bytes, and the tests empty outgoing themselves. Most cases start from a role 1 end with stream 1
 * open, and setup frames are dropped before anything is counted. The last test joins two ends by
 * moving each one's outgoing frames into the other's receive.
 */
#include "core/mux.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace corvanel::mux {
namespace {

// Builds a valid data frame and then overwrites the kind byte behind the four id bytes. That way a
// test can send kinds and payload sizes that do not belong together, or kinds that FrameKind does
// not name.
Bytes raw(std::uint32_t id, std::uint8_t kind, std::size_t payload_size, std::uint8_t fill = 'x') {
  Bytes out = frame(id, FrameKind::Data, Bytes(payload_size, fill));
  out[4] = kind;
  return out;
}

// The credit travels as four bytes, highest first: 8192 is sent as 00 00 20 00.
Bytes window(std::uint32_t id, std::uint32_t credit) {
  const std::uint8_t payload[] = {std::uint8_t(credit >> 24), std::uint8_t(credit >> 16),
                                  std::uint8_t(credit >> 8), std::uint8_t(credit)};
  return frame(id, FrameKind::Window, payload);
}

// Drops what setup queued, so a case sees only the frames its input caused.
std::deque<Bytes> take_outgoing(Mux& mux) { return std::exchange(mux.outgoing(), {}); }

using Outcome = Result<std::optional<MuxEvent>, Error>;

// Flattens the three possible outcomes, an error, a frame without an event and an event, into one
// line that a table can hold.
std::string describe(const Outcome& outcome) {
  if (!outcome) return "error: " + outcome.error().message();
  if (!outcome.value()) return "no event";
  // The branches return strings and there is no fallback. An event type added to MuxEvent needs
  // its own branch, or the visitor's return types differ and this does not compile.
  return std::visit(
      [](const auto& event) {
        using T = std::decay_t<decltype(event)>;
        std::string id = std::to_string(event.id);
        if constexpr (std::is_same_v<T, Opened>)
          return "opened " + id + " (" + std::to_string(event.payload.size()) + " bytes)";
        if constexpr (std::is_same_v<T, Data>)
          return "data " + id + " (" + std::to_string(event.bytes.size()) + " bytes)";
        if constexpr (std::is_same_v<T, Writable>) return "writable " + id;
        if constexpr (std::is_same_v<T, Closed>) return "closed " + id;
        if constexpr (std::is_same_v<T, Reset>) return "reset " + id + ": " + event.reason;
      },
      *outcome.value());
}

// The computer's side (role 1) with the device's stream 1 open.
Mux computer_with_stream_1() {
  Mux mux(1);
  EXPECT_TRUE(mux.receive(frame(1, FrameKind::Open, {})).ok());
  return mux;
}

// One received frame: setup prepares the stream, input is then received, and expected is the text
// describe gives. No case in the table sets frames_sent, so each also asserts that nothing is sent
// in reply.
struct ReceiveCase {
  std::string name;
  std::function<void(Mux&)> setup;
  Bytes input;
  std::string expected;
  std::size_t frames_sent = 0;
};

TEST(Mux, ReceiveHandlesEveryFrameAsSpecified) {
  auto nothing = [](Mux&) {};
  // 4 x 60000 + 22144 = 0x40000
  auto almost_fill_window = [](Mux& mux) {
    // An ASSERT inside a lambda leaves only the lambda. A failed setup is reported, but the case
    // still runs on.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(mux.receive(raw(1, 2, kMaxPayload)).ok());
  };
  auto fill_window = [&](Mux& mux) {
    almost_fill_window(mux);
    ASSERT_TRUE(mux.receive(raw(1, 2, 22144)).ok());
  };
  // Frames for an unknown stream are ignored before their kind or payload is looked at, because a
  // peer may still be sending when a stream closes here. On a known stream the same frames are
  // protocol violations. Window credit is bounded by what was sent: after 100 bytes a grant of 100
  // passes and one of 101 fails.
  const ReceiveCase cases[] = {
      {"empty data frame is valid", nothing, raw(1, 2, 0), "data 1 (0 bytes)"},
      {"four bytes are short", nothing, Bytes{0, 0, 0, 1}, "error: protocol violation: short frame"},
      {"largest frame", nothing, raw(1, 2, kMaxPayload), "data 1 (60000 bytes)"},
      {"one byte over the largest frame", nothing, raw(1, 2, kMaxPayload + 1),
       "error: protocol violation: oversized frame"},
      {"peer opens its own odd id", nothing, frame(3, FrameKind::Open, as_bytes("hi")),
       "opened 3 (2 bytes)"},
      {"peer opens an even id", nothing, frame(2, FrameKind::Open, {}),
       "error: protocol violation: peer opened a stream id that is not its own"},
      {"peer opens id 0", nothing, frame(0, FrameKind::Open, {}),
       "error: protocol violation: peer opened a stream id that is not its own"},
      {"peer opens a stream twice", nothing, frame(1, FrameKind::Open, {}),
       "error: protocol violation: stream opened twice"},
      {"data for a stream never opened", nothing, raw(5, 2, 10), "no event"},
      {"data for a closed stream", [](Mux& mux) { mux.close(1); }, raw(1, 2, 10), "no event"},
      {"bad window frame for an unknown stream", nothing, raw(5, 3, 3), "no event"},
      {"unknown kind for an unknown stream", nothing, raw(5, 9, 0), "no event"},
      {"the whole window unacknowledged", almost_fill_window, raw(1, 2, 22144),
       "data 1 (22144 bytes)"},
      {"the whole window and one byte", almost_fill_window, raw(1, 2, 22145),
       "error: protocol violation: peer exceeded the flow-control window"},
      {"one byte beyond the window", fill_window, raw(1, 2, 1),
       "error: protocol violation: peer exceeded the flow-control window"},
      {"empty data fits a full window", fill_window, raw(1, 2, 0), "data 1 (0 bytes)"},
      {"window frame of three bytes", nothing, raw(1, 3, 3),
       "error: protocol violation: bad WINDOW frame"},
      {"window frame of five bytes", nothing, raw(1, 3, 5),
       "error: protocol violation: bad WINDOW frame"},
      {"window beyond what was ever sent", nothing, window(1, 1),
       "error: protocol violation: WINDOW grants more than was consumed"},
      {"window returning what was sent", [](Mux& mux) { ASSERT_TRUE(mux.send(1, Bytes(100)).ok()); },
       window(1, 100), "no event"},
      {"window returning more than was sent",
       [](Mux& mux) { ASSERT_TRUE(mux.send(1, Bytes(100)).ok()); }, window(1, 101),
       "error: protocol violation: WINDOW grants more than was consumed"},
      {"largest window credit", nothing, window(1, 0xffffffff),
       "error: protocol violation: WINDOW grants more than was consumed"},
      {"close with a payload", nothing, raw(1, 4, 3), "closed 1"},
      {"reset with its reason", nothing, frame(1, FrameKind::Reset, as_bytes("gone away")),
       "reset 1: gone away"},
      {"reset with a reason that is not UTF-8", nothing,
       frame(1, FrameKind::Reset, Bytes{'a', 0xff, 'b'}), "reset 1: a\xef\xbf\xbd" "b"},
      {"kind 0 on a known stream", nothing, raw(1, 0, 0),
       "error: protocol violation: unknown frame type"},
      {"kind 6 on a known stream", nothing, raw(1, 6, 0),
       "error: protocol violation: unknown frame type"},
      {"kind 255 on a known stream", nothing, raw(1, 255, 4),
       "error: protocol violation: unknown frame type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read from a view and handed over as its header and payload, a frame
    // gives the same outcome.
    for (bool owned : {false, true}) {
      // Setup and input change the stream, so each form of receive gets a fresh Mux.
      Mux mux = computer_with_stream_1();
      c.setup(mux);
      // A setup that closes or sends queues frames of its own, which must not count as replies.
      take_outgoing(mux);
      const ByteView input = c.input;
      // The four-byte case is shorter than a header; the minimum keeps first within the input and
      // leaves the payload empty.
      const ByteView header = input.first(std::min(input.size(), kHeaderSize));
      auto outcome = owned ? mux.receive(header, Bytes(input.begin() + header.size(), input.end()))
                           : mux.receive(input);
      EXPECT_EQ(describe(outcome), c.expected) << (owned ? "owned" : "view");
      EXPECT_EQ(mux.outgoing().size(), c.frames_sent);
      if (outcome && *outcome) {
        if (auto* data = std::get_if<Data>(&**outcome)) {
          // The event must carry exactly the bytes behind the header, in both forms.
          EXPECT_EQ(data->bytes, Bytes(c.input.begin() + kHeaderSize, c.input.end()));
        }
      }
    }
  }
}

// A refused frame must not be counted in part, neither as received data nor as returned credit.
TEST(Mux, ViolationsLeaveTheStreamAsItWas) {
  Mux mux = computer_with_stream_1();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(mux.receive(raw(1, 2, kMaxPayload)).ok());
  ASSERT_TRUE(mux.receive(raw(1, 2, 22144)).ok());
  EXPECT_FALSE(mux.receive(raw(1, 2, 1)).ok());
  // The failed frame added nothing: acknowledging everything frees the window.
  mux.ack(1, kWindow);
  take_outgoing(mux);
  EXPECT_EQ(describe(mux.receive(raw(1, 2, 1))), "data 1 (1 bytes)");

  ASSERT_TRUE(mux.send(1, Bytes(10)).ok());
  // 11 is refused although 10 of it would be due. That the full 10 is accepted next shows that the
  // refusal took none of it.
  EXPECT_FALSE(mux.receive(window(1, 11)).ok());
  EXPECT_TRUE(mux.receive(window(1, 10)).ok());
  // Total granted and largest single grant; the refused 11 appears in neither.
  EXPECT_EQ(mux.stream_stats(1), (StreamStats{10, 10}));
}

// Role 1 hands out even ids and role 0 odd ones, so both ends can open streams at the same time
// without agreeing on a number. An id from the receiver's own half is therefore a violation when
// the peer opens it.
TEST(Mux, IdsFollowTheRole) {
  Mux computer(1);
  EXPECT_EQ(computer.open({}).value(), 2u);
  EXPECT_EQ(computer.open({}).value(), 4u);
  Mux device(0);
  EXPECT_EQ(device.open({}).value(), 1u);
  EXPECT_EQ(device.open({}).value(), 3u);
  EXPECT_EQ(describe(device.receive(frame(1, FrameKind::Open, {}))),
            "error: protocol violation: peer opened a stream id that is not its own");
  EXPECT_EQ(describe(device.receive(frame(2, FrameKind::Open, {}))), "opened 2 (0 bytes)");
}

TEST(Mux, OpenCarriesAtMostMaxPayload) {
  Mux mux(0);
  auto id = mux.open(Bytes(kMaxPayload, 'a'));
  ASSERT_TRUE(id.ok());
  ASSERT_EQ(mux.outgoing().size(), 1u);
  // The limit applies to the payload alone; the header comes on top of it.
  EXPECT_EQ(mux.outgoing().front().size(), kHeaderSize + kMaxPayload);
  EXPECT_EQ(mux.outgoing().front()[4], std::uint8_t(FrameKind::Open));

  take_outgoing(mux);
  EXPECT_EQ(mux.open(Bytes(kMaxPayload + 1)).error().message(), "message larger than MAX_PAYLOAD");
  EXPECT_TRUE(mux.outgoing().empty());
  // The refused open used no id.
  EXPECT_EQ(mux.open({}).value(), 3u);
}

TEST(Mux, PeerStreamsAreCappedAt256) {
  Mux mux(1);
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Ids run 1, 3, 5 up to 511. An event must be present, since a stream refused for the cap
    // gives no event instead of an error.
    ASSERT_TRUE(mux.receive(frame(2 * i + 1, FrameKind::Open, {}))->has_value());
  }
  // Locally opened streams do not count.
  ASSERT_TRUE(mux.open({}).ok());
  take_outgoing(mux);

  // Going over the cap costs only the new stream: the peer gets a Reset for it and the other
  // streams go on.
  EXPECT_EQ(describe(mux.receive(frame(513, FrameKind::Open, {}))), "no event");
  ASSERT_EQ(mux.outgoing().size(), 1u);
  EXPECT_EQ(mux.outgoing().front(), frame(513, FrameKind::Reset, as_bytes("too many streams")));
  // The refused stream does not exist.
  EXPECT_EQ(mux.send(513, {}).error().kind, Error::Kind::NoSuchStream);

  // The three ways a stream ends, closed here, closed by the peer and removed, must each free one
  // place. Every time one more stream fits; the refusal of 517 shows that the first close freed no
  // more than one.
  mux.close(1);  // closed here
  EXPECT_EQ(describe(mux.receive(frame(515, FrameKind::Open, {}))), "opened 515 (0 bytes)");
  EXPECT_EQ(describe(mux.receive(frame(517, FrameKind::Open, {}))), "no event");
  EXPECT_EQ(describe(mux.receive(frame(3, FrameKind::Close, {}))), "closed 3");  // closed there
  EXPECT_EQ(describe(mux.receive(frame(519, FrameKind::Open, {}))), "opened 519 (0 bytes)");
  mux.remove(5);  // forgotten without a word
  EXPECT_EQ(describe(mux.receive(frame(521, FrameKind::Open, {}))), "opened 521 (0 bytes)");
}

TEST(Mux, AckGrantsInBatchesAndNeverMoreThanReceived) {
  Mux mux = computer_with_stream_1();
  ASSERT_TRUE(mux.receive(raw(1, 2, 20000)).ok());
  take_outgoing(mux);

  // Acknowledgements are collected until they reach 8192 bytes, so that small reads do not each
  // cost a frame. 8191 stays silent, and one more byte sends a single grant for the sum.
  mux.ack(1, 8191);
  EXPECT_TRUE(mux.outgoing().empty());
  mux.ack(1, 1);
  ASSERT_EQ(mux.outgoing().size(), 1u);
  EXPECT_EQ(mux.outgoing().front(), window(1, 8192));
  take_outgoing(mux);

  // 11808 bytes remain unacknowledged; acknowledging 50000 grants only those.
  mux.ack(1, 50000);
  ASSERT_EQ(mux.outgoing().size(), 1u);
  EXPECT_EQ(mux.outgoing().front(), window(1, 11808));
  take_outgoing(mux);

  // The excess was forgotten: with nothing received, a big ack sends nothing.
  mux.ack(1, 100000);
  EXPECT_TRUE(mux.outgoing().empty());
  // Only 100 bytes are outstanding, so the ack counts as 100 and stays below the batch size. Had
  // the earlier excess been kept, a grant would go out here.
  ASSERT_TRUE(mux.receive(raw(1, 2, 100)).ok());
  mux.ack(1, 8191);
  EXPECT_TRUE(mux.outgoing().empty());

  mux.ack(99, 100000);  // unknown stream
  EXPECT_TRUE(mux.outgoing().empty());
}

TEST(Mux, BlockedStreamBecomesWritableOnce) {
  Mux mux = computer_with_stream_1();
  ASSERT_TRUE(mux.send(1, Bytes(kMaxPayload)).ok());
  ASSERT_TRUE(mux.send(1, Bytes(kMaxPayload)).ok());
  ASSERT_TRUE(mux.send(1, Bytes(kMaxPayload)).ok());
  ASSERT_TRUE(mux.send(1, Bytes(kMaxPayload)).ok());
  take_outgoing(mux);
  // 22144 bytes of credit are left.
  auto refused = mux.send(1, Bytes(22145));
  EXPECT_EQ(refused.error().message(), "stream is not writable yet");
  EXPECT_TRUE(mux.outgoing().empty());
  EXPECT_TRUE(mux.send(1, Bytes(22144)).ok());

  // Writable comes with the first credit, here 1000 bytes, even though the refused message needed
  // 22145. A sender must try again and be ready for another refusal.
  EXPECT_EQ(describe(mux.receive(window(1, 1000))), "writable 1");
  EXPECT_EQ(describe(mux.receive(window(1, 1000))), "no event");
  EXPECT_EQ(mux.stream_stats(1), (StreamStats{2000, 1000}));
}

TEST(Mux, LocalErrorsOfSend) {
  Mux mux = computer_with_stream_1();
  EXPECT_EQ(mux.send(7, Bytes(1)).error().message(), "no such stream");
  // The stream still has its full credit here, so it is the size limit for one message that
  // refuses this send.
  EXPECT_EQ(mux.send(1, Bytes(kMaxPayload + 1)).error().message(),
            "message larger than MAX_PAYLOAD");
  EXPECT_TRUE(mux.outgoing().empty());
}

TEST(Mux, CloseAndResetQueueTheirFrames) {
  Mux mux = computer_with_stream_1();
  ASSERT_TRUE(mux.receive(frame(3, FrameKind::Open, {})).ok());
  // The reason is cut to 200 bytes, which with the 5-byte header gives the 205 below.
  mux.reset(1, std::string(300, 'r'));
  ASSERT_EQ(mux.outgoing().size(), 1u);
  EXPECT_EQ(mux.outgoing().front(), frame(1, FrameKind::Reset, Bytes(200, 'r')));
  EXPECT_EQ(mux.outgoing().front().size(), 205u);
  take_outgoing(mux);

  mux.close(3);
  // Only the first close has a stream to act on. Closing again, resetting afterwards and closing
  // an unknown id queue nothing.
  mux.close(3);
  mux.reset(3, "again");
  mux.close(41);
  ASSERT_EQ(mux.outgoing().size(), 1u);
  EXPECT_EQ(mux.outgoing().front(), frame(3, FrameKind::Close, {}));
  EXPECT_EQ(mux.stream_stats(3), std::nullopt);
}

// Two real ends pass 1 MB through one stream with flow control in both ways.
TEST(Mux, TwoEndsMoveDataThroughTheWindow) {
  Mux device(0);
  Mux computer(1);
  auto deliver = [](Mux& from, Mux& to, std::vector<MuxEvent>& events) {
    while (!from.outgoing().empty()) {
      // Moved out before pop_front destroys the element, so the bytes live on while receive reads
      // them.
      Bytes f = std::move(from.outgoing().front());
      from.outgoing().pop_front();
      auto result = to.receive(f);
      ASSERT_TRUE(result.ok()) << result.error().message();
      if (*result) events.push_back(std::move(**result));
    }
  };
  const std::uint32_t id = device.open(as_bytes("{\"kind\":\"control\"}")).value();
  std::vector<MuxEvent> at_computer;
  std::vector<MuxEvent> at_device;
  deliver(device, computer, at_computer);
  ASSERT_EQ(at_computer.size(), 1u);
  EXPECT_EQ(std::get<Opened>(at_computer[0]).payload, Bytes(as_bytes("{\"kind\":\"control\"}").begin(),
                                                          as_bytes("{\"kind\":\"control\"}").end()));
  at_computer.clear();

  std::size_t sent = 0;
  std::size_t received = 0;
  int writable = 0;
  const std::size_t total = 1'000'000;
  while (received < total) {
    while (sent < total) {
      const std::size_t n = std::min<std::size_t>(30000, total - sent);
      // The window holds eight messages of 30000 bytes; the ninth would make 270000 against 262144
      // and is refused. That ends the burst, and sent grows only by what was accepted.
      if (!device.send(id, Bytes(n, 'd')).ok()) break;
      sent += n;
    }
    deliver(device, computer, at_computer);
    for (auto& event : at_computer) {
      // Data is the only event expected here; std::get throws on any other.
      const Bytes& bytes = std::get<Data>(event).bytes;
      received += bytes.size();
      // Each message is larger than the 8192-byte batch, even the last one of 10000, so every ack
      // queues a grant at once.
      computer.ack(id, bytes.size());
    }
    at_computer.clear();
    // Carries the grants back. Without this step the device would stay blocked after the first
    // burst and the outer loop would never end.
    deliver(computer, device, at_device);
    for (auto& event : at_device) writable += std::holds_alternative<Writable>(event);
    at_device.clear();
  }
  EXPECT_EQ(received, total);
  EXPECT_GT(writable, 0);
  // The first 262144 bytes need no grant, so at least 737856 must have been granted for the rest
  // to be sent.
  EXPECT_GT(device.stream_stats(id)->granted_total, total - kWindow);
  EXPECT_LE(device.stream_stats(id)->largest_grant, kWindow);
}

}  // namespace
}  // namespace corvanel::mux
