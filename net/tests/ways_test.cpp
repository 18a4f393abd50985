/*
 * Drives the Ways state machine by hand, with neither sockets nor a running clock: a test passes
 * in the instants, the received messages and the failures, then reads back what came out. An End
 * bundles one Ways with the flag and the progress counter it watches. Output comes in two queues,
 * actions for the carriers and messages for the application, and reading either one empties it, so
 * many tests take the actions once just to clear the way for the part they check. Tests with two
 * ends carry bytes from one to the other themselves, which lets them reorder, withhold or repeat
 * messages at will.
 */
#include "net/ways.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvanel::net {
namespace {

using namespace std::chrono_literals;
using Kind = WaysAction::Kind;

// Times in these tests are offsets from this fixed instant, so sixty seconds of silence costs no
// waiting.
const Instant kT0{};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class CountingProbe : public PathProbe {
 public:
  explicit CountingProbe(std::uint64_t* counter) : counter_(counter) {}
  std::uint64_t progress() override { return *counter_; }

 private:
  // Not owned. It points at the progress member of an End, so that End must stay where it is once
  // add_path has handed the probe over.
  std::uint64_t* counter_;
};

// One end's ways with its flag, its path probe counter and what it was told to do.
struct End {
  // Declared before ways because members are initialised in declaration order and ways takes a
  // share of this flag. A test can still change the flag afterwards through its own pointer.
  std::shared_ptr<std::atomic<bool>> refused = std::make_shared<std::atomic<bool>>(false);
  Ways ways{refused, kT0};
  std::uint64_t progress = 0;

  bool add_path(Duration threshold, Instant now) {
    return ways.add_path(std::make_unique<CountingProbe>(&progress), threshold, now);
  }

  // Empties the whole action queue and keeps the bytes of one kind. Actions of other kinds are
  // lost, so a test that needs two kinds, or their order, calls take_actions itself.
  std::vector<Bytes> sent(Kind kind) {
    std::vector<Bytes> out;
    for (auto& action : ways.take_actions()) {
      if (action.kind == kind) out.push_back(std::move(action.bytes));
    }
    return out;
  }

  std::vector<Kind> kinds() {
    std::vector<Kind> out;
    for (auto& action : ways.take_actions()) out.push_back(action.kind);
    return out;
  }

  std::vector<std::string> delivered() {
    std::vector<std::string> out;
    while (auto message = ways.take_delivered()) out.emplace_back(message->begin(), message->end());
    return out;
  }
};

// Success becomes the empty string, which lets a table of cases state the expected outcome, error
// or none, in a single string.
std::string error_of(const Result<void>& result) { return result ? "" : result.error().message; }

TEST(WaysWire, MessagesHaveTheirExactBytes) {
  // A resume is 17 bytes: the tag 0xFF and two 64-bit numbers, highest byte first. Distinct bytes
  // in both values would expose a swapped order.
  EXPECT_EQ(resume_message(0x0102030405060708, 0x1112131415161718),
            (Bytes{0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));
  // 258 is 0x0102, so the eight number bytes end in 1, 2 and the payload follows directly, with no
  // length field.
  EXPECT_EQ(path_data_message(258, text("hi")), (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 2, 'h', 'i'}));
  EXPECT_EQ(path_ack_message(3, 0x0a0b), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x0a, 0x0b}));
}

TEST(WaysFirstCarrier, MessagesTravelUnchangedAndKeepAlivesAreNotDelivered) {
  End a;
  a.ways.take_actions();
  ASSERT_TRUE(a.ways.send(text("one"), kT0));
  EXPECT_EQ(a.sent(Kind::ToFirst), std::vector<Bytes>{text("one")});

  End b;
  ASSERT_TRUE(b.ways.first_received({}, kT0));
  ASSERT_TRUE(b.ways.first_received(text("one"), kT0));
  ASSERT_TRUE(b.ways.first_received(text("two"), kT0));
  EXPECT_EQ(b.delivered(), (std::vector<std::string>{"one", "two"}));
}

TEST(WaysFirstCarrier, AResumeIsNeverDeliveredAsData) {
  End b;
  // A resume is recognised by its length as well as its first byte: the message below starts with
  // the same 17 bytes and has one more, which is enough to make it data.
  ASSERT_TRUE(b.ways.first_received(resume_message(0, 0), kT0));
  EXPECT_FALSE(b.ways.has_delivered());
  // One byte longer is a numbered message like any other.
  Bytes longer = resume_message(0, 0);
  longer.push_back(0);
  ASSERT_TRUE(b.ways.first_received(longer, kT0));
  EXPECT_EQ(b.ways.take_delivered(), longer);
}

TEST(WaysTiming, KeepAlivesGoOutAtOnceAndThenEveryTwentySeconds) {
  End a;
  a.ways.take_actions();
  std::vector<Instant> keepalives;
  // Time jumps from deadline to deadline, so the loop ends only because a tick moves the deadline
  // forward.
  for (Instant now = kT0; now <= kT0 + 65s; now = a.ways.deadline()) {
    ASSERT_TRUE(a.ways.tick(now));
    for (auto& action : a.ways.take_actions()) {
      if (action.kind == Kind::ToFirst && action.bytes.empty()) keepalives.push_back(now);
    }
    // Traffic from the peer does not move the keep-alive schedule.
    ASSERT_TRUE(a.ways.first_received(text("x"), now));
  }
  EXPECT_EQ(keepalives, (std::vector<Instant>{kT0, kT0 + 20s, kT0 + 40s, kT0 + 60s}));
}

TEST(WaysTiming, ASilentPeerIsNoticedAtTheFirstTickPastSixtySeconds) {
  struct Case {
    Duration last_message;
    Duration noticed;
  };
  // Silence is judged at the ticks, 20 s apart, and must exceed 60 s. Last heard at 19 s, the peer
  // has been silent for 61 s at the 80 s tick and is lost there. Last heard at 20 s, it has been
  // silent for exactly 60 s at that tick, which is not enough, so the loss waits until 100 s.
  for (const Case c : {Case{0s, 80s}, Case{10s, 80s}, Case{19s, 80s}, Case{20s, 100s}, Case{21s, 100s}}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(c.last_message).count());
    End a;
    Result<void> result;
    Instant now = kT0;
    bool heard = false;
    while (result) {
      // The message goes in just before the first tick that lies after it, which keeps the calls
      // in time order. A message due at the very instant of a tick is handed over after that tick.
      if (!heard && a.ways.deadline() > kT0 + c.last_message) {
        ASSERT_TRUE(a.ways.first_received({}, kT0 + c.last_message));
        heard = true;
      }
      now = a.ways.deadline();
      result = a.ways.tick(now);
    }
    EXPECT_EQ(error_of(result), "peer stopped responding");
    EXPECT_EQ(now, kT0 + c.noticed);
    // The failing tick leaves the drop of the first carrier as the last queued action, so the
    // owner is still told to let go of it.
    EXPECT_EQ(a.kinds().back(), Kind::DropFirst);
  }
}

// Over a relay the first carrier hears two kinds of word: the peer's own
// messages and what the relay's hop says by itself (pongs, texts). Once the
// peer has sent a keep-alive that came through, only its own word counts.
TEST(WaysTiming, APeerThatKeepsAliveEndToEndIsJudgedByItsOwnWordAlone) {
  struct Case {
    const char* name;
    std::vector<Duration> keepalives;  // empty messages from the peer
    std::vector<Duration> data;        // numbered messages from the peer
    std::vector<Duration> hop;         // the relay's pongs and texts
    std::optional<Duration> lost;      // when "peer stopped responding" ends it, if before 300 s
  };
  // The relay answers every keep-alive ping a second later, for as long as the test runs.
  std::vector<Duration> pongs;
  for (Duration at = 1s; at < 300s; at += 20s) pongs.push_back(at);
  // Keeps the pongs strictly before the given end: until(50s) gives 1 s, 21 s and 41 s.
  auto until = [&](Duration end) {
    std::vector<Duration> some;
    for (Duration at : pongs) {
      if (at < end) some.push_back(at);
    }
    return some;
  };
  // The loss falls on the first 20 s tick more than 60 s after the last word that counts. In the
  // first case that word is the data at 30 s: 80 s is 50 s later, 100 s is 70 s later. With the
  // relay silent from 50 s, its last pong at 41 s counts: 59 s have passed at the 100 s tick, 79 s
  // at 120 s. The keep-alive at 95 s makes later pongs worthless, so 140 s still passes and 160 s
  // does not.
  const std::vector<Case> cases = {
      {"keeps alive, goes silent at 30 s, the relay goes on answering", {2s, 22s}, {30s}, pongs, 100s},
      {"keeps alive throughout with no relay answers", {2s, 22s, 42s, 62s, 82s, 102s, 122s, 142s, 162s, 182s,
                                                        202s, 222s, 242s, 262s, 282s},
       {}, {}, std::nullopt},
      {"an older peer, idle: only the relay answers", {}, {}, pongs, std::nullopt},
      {"an older peer that talks stays judged by the relay too", {}, {5s, 90s, 200s}, pongs, std::nullopt},
      {"an older peer whose relay falls silent at 50 s", {}, {}, until(50s), 120s},
      {"the relay first, then a keep-alive at 95 s, then silence", {95s}, {}, pongs, 160s},
      {"an older peer's own messages count when the relay falls silent", {}, {110s, 150s, 190s, 230s, 270s},
       until(100s), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    End a;
    std::vector<std::pair<Duration, int>> events;  // 0 keep-alive, 1 data, 2 hop
    for (Duration at : c.keepalives) events.emplace_back(at, 0);
    for (Duration at : c.data) events.emplace_back(at, 1);
    for (Duration at : c.hop) events.emplace_back(at, 2);
    // Pairs sort by time first, which the loop below needs because it walks the three merged lists
    // just once with next.
    std::sort(events.begin(), events.end());
    std::size_t next = 0;
    Result<void> result;
    Instant now = kT0;
    while (result && now < kT0 + 300s) {
      for (; next < events.size() && kT0 + events[next].first < a.ways.deadline(); ++next) {
        const Instant at = kT0 + events[next].first;
        if (events[next].second == 2) {
          a.ways.first_hop_heard(at);
        } else {
          ASSERT_TRUE(a.ways.first_received(events[next].second == 0 ? Bytes() : text("m"), at));
        }
      }
      now = a.ways.deadline();
      result = a.ways.tick(now);
    }
    if (c.lost) {
      EXPECT_EQ(error_of(result), "peer stopped responding");
      EXPECT_EQ(now, kT0 + *c.lost);
    } else {
      EXPECT_TRUE(result) << error_of(result) << " at " << (now - kT0).count();
    }
  }
}

TEST(WaysPath, NumberedMessagesGoAsDataAndAreAcknowledged) {
  End a, b;
  ASSERT_TRUE(a.add_path(1s, kT0));
  ASSERT_TRUE(b.add_path(1s, kT0));
  // A new path carries an acknowledgement at once, here with zeros because nothing has arrived
  // yet.
  EXPECT_EQ(a.sent(Kind::ToPath), std::vector<Bytes>{path_ack_message(0, 0)});
  b.ways.take_actions();

  ASSERT_TRUE(a.ways.send(text("m0"), kT0));
  ASSERT_TRUE(a.ways.send(text("m1"), kT0));
  auto data = a.sent(Kind::ToPath);
  ASSERT_EQ(data, (std::vector<Bytes>{path_data_message(0, text("m0")), path_data_message(1, text("m1"))}));

  // Out of order: the second waits until the first arrives, then both go up.
  ASSERT_TRUE(b.ways.path_received(data[1]));
  EXPECT_FALSE(b.ways.has_delivered());
  ASSERT_TRUE(b.ways.path_received(data[0]));
  EXPECT_EQ(b.delivered(), (std::vector<std::string>{"m0", "m1"}));
  auto acks = b.sent(Kind::ToPath);
  ASSERT_FALSE(acks.empty());
  // Only the last acknowledgement matters, as its first value counts what has arrived in order: 2
  // stands for m0 and m1.
  EXPECT_EQ(acks.back(), path_ack_message(2, 2));

  // Acknowledged messages are not sent again when the path goes.
  ASSERT_TRUE(a.ways.path_received(acks.back()));
  ASSERT_TRUE(a.ways.drop_path());
  // The resume says that a has received 0 messages and that the next one on the first carrier is
  // number 2. No message follows it, since b has confirmed both.
  EXPECT_EQ(a.sent(Kind::ToFirst), std::vector<Bytes>{resume_message(0, 2)});
}

TEST(WaysPath, FirstCarrierMessagesSentBeforeThePathComeFirst) {
  End a, b;
  ASSERT_TRUE(a.ways.send(text("early"), kT0));
  auto early = a.sent(Kind::ToFirst);
  ASSERT_TRUE(a.add_path(1s, kT0));
  ASSERT_TRUE(b.add_path(1s, kT0));
  // "early" travelled without a number on the wire but still used up number 0, so "late" goes out
  // as number 1 and b must hold it until "early" arrives.
  ASSERT_TRUE(a.ways.send(text("late"), kT0));
  auto late = a.sent(Kind::ToPath);

  ASSERT_TRUE(b.ways.path_received(late.back()));
  EXPECT_FALSE(b.ways.has_delivered());
  ASSERT_TRUE(b.ways.first_received(early.back(), kT0));
  EXPECT_EQ(b.delivered(), (std::vector<std::string>{"early", "late"}));
}

TEST(WaysPath, DroppingResendsUnacknowledgedInOrderAndThePeerSkipsDuplicates) {
  End a, b;
  ASSERT_TRUE(a.add_path(1s, kT0));
  ASSERT_TRUE(b.add_path(1s, kT0));
  a.ways.take_actions();
  for (const char* m : {"m0", "m1", "m2"}) ASSERT_TRUE(a.ways.send(text(m), kT0));
  auto data = a.sent(Kind::ToPath);
  ASSERT_TRUE(b.ways.path_received(data[0]));
  // m1 is withheld, so b has delivered m0 and holds m2 behind the gap when a gives up the path.
  ASSERT_TRUE(b.ways.path_received(data[2]));

  ASSERT_TRUE(a.ways.drop_path());
  auto actions = a.ways.take_actions();
  ASSERT_EQ(actions.size(), 6u);
  EXPECT_EQ(actions[0].kind, Kind::DropPath);
  // The resume has to precede the messages, because messages on the first carrier carry no number
  // and b counts them from its second value. It is 0 here as b's acknowledgements were never
  // passed to a.
  EXPECT_EQ(actions[1].bytes, resume_message(0, 0));
  EXPECT_EQ(actions[2].bytes, text("m0"));
  EXPECT_EQ(actions[3].bytes, text("m1"));
  EXPECT_EQ(actions[4].bytes, text("m2"));
  EXPECT_EQ(actions[5].kind, Kind::Publish);
  EXPECT_EQ(actions[5].status, (WaysStatus{.on_path = false, .first_lost = false}));
  // Adding the path made the epoch 1 and dropping it makes it 2.
  EXPECT_EQ(a.ways.path_epoch(), 2u);

  // Actions 1 to 4 are the resume and the three messages. b gets m0 and m2 a second time, yet each
  // comes out once.
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(b.ways.first_received(actions[i].bytes, kT0));
  EXPECT_EQ(b.delivered(), (std::vector<std::string>{"m0", "m1", "m2"}));
  EXPECT_FALSE(b.ways.on_path());  // the peer's resume took b off the path too
}

TEST(WaysPath, ASecondPathIsRefusedAndChangesNothing) {
  End a;
  ASSERT_TRUE(a.add_path(1s, kT0));
  a.ways.take_actions();
  EXPECT_FALSE(a.add_path(1s, kT0));
  EXPECT_TRUE(a.ways.take_actions().empty());
  EXPECT_EQ(a.ways.path_epoch(), 1u);
}

TEST(WaysPath, AddingThePathAfterTheFirstCarrierIsGoneIsRefused) {
  End a;
  ASSERT_TRUE(a.add_path(1s, kT0));
  ASSERT_TRUE(a.ways.first_failed("connection closed", kT0));
  // path_failed is given no reason of its own: with both carriers gone the session ends with the
  // text kept from the first loss.
  EXPECT_EQ(error_of(a.ways.path_failed()), "connection closed");
  EXPECT_FALSE(a.add_path(1s, kT0));
}

TEST(WaysPath, MalformedPathMessagesAreOutOfCount) {
  Bytes ack_with_extra = path_ack_message(0, 0);
  ack_with_extra.push_back(7);
  struct Case {
    Bytes message;
    bool ok;
  };
  // A data message needs at least 9 bytes, a tag and a number, and an acknowledgement 17, so 8
  // zeros and 16 ones each fall one byte short. Nine bytes tagged 2 fail on the tag. An empty
  // message passes, as do bytes after a complete acknowledgement.
  const Case cases[] = {
      {{}, true},
      {{0x00}, false},
      {Bytes(8, 0x00), false},
      {Bytes(9, 0x02), false},
      {Bytes(16, 0x01), false},
      {path_ack_message(0, 0), true},
      {ack_with_extra, true},
      {path_ack_message(1, 0), false},  // acknowledges a message never sent
      {path_data_message(0, {}), true},
  };
  for (const auto& c : cases) {
    End a;
    ASSERT_TRUE(a.add_path(1s, kT0));
    auto result = a.ways.path_received(c.message);
    EXPECT_EQ(error_of(result), c.ok ? "" : "protocol violation: messages out of count")
        << c.message.size() << " bytes";
  }
}

TEST(WaysResume, ValuesBeyondWhatWasSentOrAGapAreOutOfCount) {
  End a;
  ASSERT_TRUE(a.ways.send(text("m0"), kT0));
  // Only m0 was sent, so a peer claiming to have received 2 cannot be right. In the second check
  // the numbering would start at 1 although b is still waiting for 0, and nothing would fill that
  // gap.
  EXPECT_EQ(error_of(a.ways.first_received(resume_message(2, 0), kT0)),
            "protocol violation: messages out of count");
  End b;
  EXPECT_EQ(error_of(b.ways.first_received(resume_message(0, 1), kT0)),
            "protocol violation: messages out of count");
  End c;
  ASSERT_TRUE(c.ways.send(text("m0"), kT0));
  // Claiming exactly as many as were sent is the upper limit and is accepted.
  EXPECT_TRUE(c.ways.first_received(resume_message(1, 0), kT0));
}

TEST(WaysResume, NumbersTheFollowingMessagesFromItsSecondValue) {
  End b;
  ASSERT_TRUE(b.add_path(1s, kT0));
  ASSERT_TRUE(b.ways.path_received(path_data_message(0, text("m0"))));
  ASSERT_TRUE(b.ways.path_received(path_data_message(1, text("m1"))));
  EXPECT_EQ(b.delivered().size(), 2u);
  // Numbering restarts at 1, which b already has. The next message therefore counts as number 1
  // and is skipped, and the one after it is number 2 and new.
  ASSERT_TRUE(b.ways.first_received(resume_message(0, 1), kT0));
  ASSERT_TRUE(b.ways.first_received(text("m1"), kT0));
  ASSERT_TRUE(b.ways.first_received(text("m2"), kT0));
  EXPECT_EQ(b.delivered(), std::vector<std::string>{"m2"});
}

TEST(WaysLoss, FirstCarrierLossEndsOrGoesOnOverThePath) {
  struct Case {
    const char* name;
    bool on_path;
    bool refused;
    bool held_in_reorder;
    // An empty string means that the session goes on over the path.
    std::string result;
  };
  const Case cases[] = {
      {"off the path", false, false, false, "relay went away"},
      {"on the path", true, false, false, ""},
      {"refused by the relay", true, true, false, "relay went away"},
      {"messages waiting for a gap", true, false, true, "relay went away"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    End a;
    if (c.on_path) {
      ASSERT_TRUE(a.add_path(1s, kT0));
    }
    if (c.held_in_reorder) {
      // Number 1 arrives without number 0, which leaves a gap at the moment the first carrier is
      // lost.
      ASSERT_TRUE(a.ways.path_received(path_data_message(1, text("m1"))));
    }
    // Set after construction and just before the loss, so the case holds only if the flag is read
    // when the loss is handled.
    a.refused->store(c.refused);
    a.ways.take_actions();
    EXPECT_EQ(error_of(a.ways.first_failed("relay went away", kT0)), c.result);
    EXPECT_FALSE(a.ways.has_first());
    auto actions = a.ways.take_actions();
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.front().kind, Kind::DropFirst);
    if (c.result.empty()) {
      // The peer learns at once what arrived, and the status says so.
      EXPECT_EQ(actions.at(1).bytes, path_ack_message(0, 0));
      EXPECT_EQ(actions.at(2).status, (WaysStatus{.on_path = true, .first_lost = true}));
      EXPECT_EQ(error_of(a.ways.send(text("m"), kT0)), "");
    }
  }
}

TEST(WaysLoss, OverThePathAloneTheSessionEndsSixtySecondsAfterTheLoss) {
  End a;
  ASSERT_TRUE(a.add_path(1s, kT0));
  ASSERT_TRUE(a.ways.first_failed("connection closed", kT0 + 5s));
  // With the first carrier gone the next deadline is the path check, 100 ms on, not a keep-alive.
  EXPECT_EQ(a.ways.deadline(), kT0 + 5s + 100ms);
  Result<void> result;
  Instant now = kT0;
  while (result) {
    now = a.ways.deadline();
    ++a.progress;  // a live path: never stuck
    result = a.ways.tick(now);
  }
  EXPECT_EQ(error_of(result), "connection closed");
  // The loss was at 5 s, and the tick that reaches exactly 60 s after it ends the session.
  // Progress on the path does not extend this.
  EXPECT_EQ(now, kT0 + 65s);
}

TEST(WaysLoss, OverThePathAloneAGapCannotBeWaitedFor) {
  End a;
  ASSERT_TRUE(a.add_path(1s, kT0));
  ASSERT_TRUE(a.ways.first_failed("connection closed", kT0));
  ASSERT_TRUE(a.ways.path_received(path_data_message(0, text("m0"))));
  // Number 1 is missing. The error is the stored reason for the first loss, not a protocol
  // violation.
  EXPECT_EQ(error_of(a.ways.path_received(path_data_message(2, text("m2")))), "connection closed");
}

TEST(WaysLoss, AStuckPathIsDroppedOnceBothItsSendAndItsProgressAreOlderThanTheThreshold) {
  End a;
  ASSERT_TRUE(a.add_path(1s, kT0));
  EXPECT_EQ(a.ways.deadline(), kT0);  // nothing to watch: only the keep-alive
  ASSERT_TRUE(a.ways.tick(kT0));
  EXPECT_EQ(a.ways.deadline(), kT0 + 20s);
  ASSERT_TRUE(a.ways.send(text("m0"), kT0 + 1s));
  EXPECT_EQ(a.ways.deadline(), kT0 + 1s + 100ms);
  a.ways.take_actions();

  // Progress at 1.5 s keeps it until 2.6 s, the first check more than 1 s past both.
  Instant now;
  do {
    now = a.ways.deadline();
    // Checks fall every 100 ms from 1.1 s, so one lands exactly on 1.5 s. Raising the counter
    // before the tick lets that check see it. At 2.5 s the progress is exactly 1 s old and the
    // path stays; at 2.6 s it is older and the path goes. Without it, the send at 1 s would have
    // ended the path at 2.1 s.
    if (now == kT0 + 1500ms) ++a.progress;
    ASSERT_TRUE(a.ways.tick(now));
  } while (a.ways.on_path());
  EXPECT_EQ(now, kT0 + 2600ms);
  auto resent = a.sent(Kind::ToFirst);
  EXPECT_EQ(resent, (std::vector<Bytes>{resume_message(0, 0), text("m0")}));
}

TEST(WaysLoss, AcknowledgedSendsStopTheStuckCheck) {
  End a;
  ASSERT_TRUE(a.add_path(1s, kT0));
  ASSERT_TRUE(a.ways.tick(kT0));
  ASSERT_TRUE(a.ways.send(text("m0"), kT0));
  // The acknowledgement covers the only message sent, so the deadline falls back to the
  // keep-alive. The counter then stands still for 20 s, far beyond the threshold, and the path
  // survives because nothing is outstanding.
  ASSERT_TRUE(a.ways.path_received(path_ack_message(1, 1)));
  EXPECT_EQ(a.ways.deadline(), kT0 + 20s);
  ASSERT_TRUE(a.ways.tick(kT0 + 20s));
  EXPECT_TRUE(a.ways.on_path());
}

TEST(WaysReorder, TheBufferHoldsAtMostSixtyFourMebibytes) {
  End a;
  ASSERT_TRUE(a.add_path(1s, kT0));
  // Each held message counts its length plus 64; a number seen twice
  // replaces its entry instead of counting twice.
  Bytes big(kReorderLimit - 4 * kReorderEntryCost, 0x55);
  // Number 0 never arrives, so everything stays held. Message 1 leaves room for three more
  // entries, and 2, 3 and 4 fill the limit exactly. Counting the repeated 2 twice would make 4
  // fail already; as it is, the empty message 5 is the first one over.
  for (std::uint64_t number : {1, 2, 2, 3, 4}) {
    ASSERT_TRUE(a.ways.path_received(path_data_message(number, number == 1 ? big : Bytes{})));
  }
  EXPECT_EQ(error_of(a.ways.path_received(path_data_message(5, {}))),
            "protocol violation: messages out of count");
}

}  // namespace
}  // namespace corvanel::net
