/*
 * Drives TermBridgeState by hand, with no tmux process and no real clock. Tests pass in viewer
 * messages, tmux events and fixed instants, then look at the returned commands, the frames left in
 * the queue and the shared viewer table. Replies must be fed in the order the commands were
 * issued, so most tests call start, answer_untracked and answer_query before the part they check.
 * Frames in the queue begin with a kind byte: 0 for a replay, 1 for output, 2 for a size notice.
 */
#include "daemon/terminals/term_bridge_state.hpp"

#include <gtest/gtest.h>

namespace corvanel::daemon {
namespace {

using namespace std::chrono_literals;
using Instant = TermBridgeState::Instant;

// A fixed instant makes the time-dependent redraw rules repeatable; tests add offsets to it
// instead of sleeping.
const Instant kStart = Instant() + 1000s;

// Builds the first reply to a query. The window size goes in the last two fields, so {80, 24} ends
// the line with ",80,24"; the fields before it stay the same in all tests.
std::string mode_line(TermSize window) {
  return "0,0,0,1,0,0,0,1,0,0,0,0,0,0,23,0," + std::to_string(window.cols) + "," + std::to_string(window.rows);
}

// Answers the oldest query in flight with a screen of "screen" and the given window size.
TermBridgeStep answer_query(TermBridgeState& bridge, TermSize window, Instant now = kStart) {
  // A query is complete after four replies: the mode line, the screen text and two empty ones. The
  // steps from the first three are discarded, so a caller sees what the final reply caused.
  TermBridgeStep last;
  for (std::vector<std::string> lines : {std::vector<std::string>{mode_line(window)}, std::vector<std::string>{"screen"},
                                         std::vector<std::string>{}, std::vector<std::string>{}}) {
    last = bridge.on_event(TmuxReply{lines}, now);
  }
  return last;
}

// Answers the untracked commands (resizes, keys) still pending before the next query.
void answer_untracked(TermBridgeState& bridge) {
  // Stops at the first tracked command, which belongs to a query. Skipping this before
  // answer_query would hand the mode line to a pending resize and shift the later replies by one.
  while (!bridge.link().pending.empty() && !bridge.link().pending.front().tracked) {
    bridge.on_event(TmuxReply{}, kStart);
  }
}

// Empties the queue as a reading viewer would. Tests also use it to clear earlier frames, so that
// later counts start from zero.
std::vector<Bytes> drain(FrameQueue& queue) {
  std::vector<Bytes> frames;
  while (auto frame = queue.pop_frame()) frames.push_back(std::move(*frame));
  return frames;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The leading byte selects the message kind: 1 is a resize, 0 is typed input, 3 is a paste part
// with more to follow and 2 is the part that completes a paste.
Bytes resize_message(std::string_view json) {
  Bytes message{1};
  message.insert(message.end(), json.begin(), json.end());
  return message;
}

// Counts replay requests by their display-message command, which opens a query. Searching on from
// at + 1 finds the later ones too.
std::size_t queries_in(const std::string& commands) {
  std::size_t n = 0;
  for (std::size_t at = commands.find("display-message"); at != std::string::npos;
       at = commands.find("display-message", at + 1)) {
    ++n;
  }
  return n;
}

// Bridges made in one test share this table and one terminal key, so two make calls stand for two
// viewers of the same terminal. They also share the queue unless own_queue is passed, and drain
// then returns the frames of both.
struct Fixture : ::testing::Test {
  ViewerSizes table;
  std::shared_ptr<FrameQueue> queue = std::make_shared<FrameQueue>();

  TermBridgeState make(TermSize size, bool sizes = false, bool readonly = false, bool held = false,
                       std::shared_ptr<FrameQueue> own_queue = nullptr) {
    // The options take readonly before sizes, while make takes sizes first; keep the two orders
    // apart when adding a flag.
    return TermBridgeState(table, own_queue ? own_queue : queue,
                           TermBridgeOptions{"corvanel/t1", "=p-t1:", size, readonly, sizes, held});
  }
};

using TermBridge = Fixture;

TEST_F(TermBridge, StartResizesAndAsksForAFullReplay) {
  auto bridge = make({900, 2});
  TermBridgeStep step = bridge.start(kStart);
  // 900 columns come down to 500 and 2 rows go up to 5.
  EXPECT_EQ(bridge.viewer_size(), (TermSize{500, 5}));  // the open record's size is bounded too
  EXPECT_TRUE(step.commands.starts_with("resize-window -t \"=p-t1:\" -x 500 -y 5\ndisplay-message -p -t \"=p-t1:\" '"));
  EXPECT_NE(step.commands.find("capture-pane -p -t \"=p-t1:\" -e -S -2000 -E -\n"), std::string::npos);
  EXPECT_FALSE(step.end);
  // Stays true until the query has been answered, since start only issues the commands.
  EXPECT_TRUE(bridge.refreshing());

  auto watcher = make({80, 24}, false, true);
  TermBridgeStep watching = watcher.start(kStart);
  EXPECT_TRUE(watching.commands.starts_with("display-message -p -t \"=p-t1:\""));  // a read-only viewer never resizes
  // Two bridges have started, yet the table holds one viewer: the read-only one is not entered, so
  // it cannot influence the size.
  EXPECT_EQ(table.sizes_of("corvanel/t1")->viewers.size(), 1u);
}

TEST_F(TermBridge, AViewerGoesFromTheTableWithItsStream) {
  {
    auto bridge = make({80, 24});
    bridge.start(kStart);
    ASSERT_TRUE(table.sizes_of("corvanel/t1"));
    // No viewer remains to take over the window, so finish has no size to hand back.
    EXPECT_FALSE(bridge.finish());
    EXPECT_FALSE(table.sizes_of("corvanel/t1"));
  }
  {
    // Cut short without finishing, as a cancelled stream task is.
    auto bridge = make({80, 24});
    bridge.start(kStart);
  }
  // Leaving the scope ran the destructor, which has to remove the entry when finish was not
  // called. Otherwise a vanished viewer would keep its claim on the window size.
  EXPECT_FALSE(table.sizes_of("corvanel/t1"));
}

TEST_F(TermBridge, ReplayReplacesQueuedFramesAndOutputResumesAfterIt) {
  auto bridge = make({80, 24});
  bridge.start(kStart);
  answer_untracked(bridge);
  // The query is still in flight here. Queuing 'x' as well would show it twice, once in the replay
  // and once as output.
  bridge.on_event(TmuxOutput{{'x'}}, kStart);  // before the replay: the replay holds it
  EXPECT_EQ(queue->output_bytes(), 0u);
  answer_query(bridge, {80, 24});
  EXPECT_FALSE(bridge.refreshing());
  bridge.on_event(TmuxOutput{{'y'}}, kStart);
  auto frames = drain(*queue);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0][0], 0);
  EXPECT_TRUE(text_of(frames[0]).find("screen") != std::string::npos);
  EXPECT_EQ(frames[1], (Bytes{1, 'y'}));
}

// Columns are kept within 20 to 500 and rows within 5 to 300. The accepted forms are an object,
// where unknown keys are ignored, and an array with an optional third element; trailing spaces are
// allowed.
TEST_F(TermBridge, ResizesAreClampedAndAppliedByTheHolder) {
  auto bridge = make({80, 24});
  bridge.start(kStart);
  answer_untracked(bridge);
  answer_query(bridge, {80, 24});
  struct Case {
    std::string_view message;
    TermSize applied;
  } cases[] = {
      {R"({"cols": 10, "rows": 2})", {20, 5}},
      {R"({"cols": 900, "rows": 900, "other": 1})", {500, 300}},
      {"[100, 40]", {100, 40}},
      {"[101, 41, true] ", {101, 41}},
  };
  for (const auto& c : cases) {
    TermBridgeStep step = bridge.on_message(resize_message(c.message), kStart + 10s);
    EXPECT_EQ(bridge.viewer_size(), c.applied) << c.message;
    EXPECT_TRUE(step.commands.starts_with("resize-window -t \"=p-t1:\" -x " + std::to_string(c.applied.cols) +
                                          " -y " + std::to_string(c.applied.rows) + "\n"))
        << step.commands;
  }
  // Sizes that cannot be read change nothing.
  for (std::string_view bad : {R"({"cols": 80})", "[80]", "[80, 24] x", "80x24", R"({"cols": -1, "rows": 24})"}) {
    EXPECT_EQ(bridge.on_message(resize_message(bad), kStart + 10s).commands, "") << bad;
    // 101x41 is left over from the last case of the loop above, so adding or reordering cases
    // changes this expectation.
    EXPECT_EQ(bridge.viewer_size(), (TermSize{101, 41})) << bad;
  }
}

TEST_F(TermBridge, AResizeWhileTheWindowIsHeldWaitsForTheHoldToEnd) {
  auto bridge = make({80, 24});
  bridge.start(kStart);
  answer_untracked(bridge);
  answer_query(bridge, {80, 24});
  bridge.on_hold(true, kStart);
  for (std::string_view message : {"[90, 30]", "[100, 40]"}) {
    TermBridgeStep step = bridge.on_message(resize_message(message), kStart + 1s);
    EXPECT_EQ(step.commands.find("resize-window"), std::string::npos) << step.commands;
  }
  // The viewer's own size follows each message at once, even though no resize is sent. Of the two
  // sizes that arrived during the hold, only the later one goes to tmux on release.
  EXPECT_EQ(bridge.viewer_size(), (TermSize{100, 40}));
  TermBridgeStep released = bridge.on_hold(false, kStart + 2s);
  EXPECT_TRUE(released.commands.starts_with("resize-window -t \"=p-t1:\" -x 100 -y 40\n")) << released.commands;
  EXPECT_EQ(queries_in(released.commands), 1u);
  // Applied once: a later release has nothing waiting.
  bridge.on_hold(true, kStart + 3s);
  EXPECT_EQ(bridge.on_hold(false, kStart + 4s).commands.find("resize-window"), std::string::npos);
}

TEST_F(TermBridge, AResizeWithoutLayoutChangeRedrawsOnlyRightAfterAReplay) {
  auto bridge = make({80, 24});
  bridge.start(kStart);
  answer_untracked(bridge);
  answer_query(bridge, {80, 24});
  // The window already has this size, so tmux reports nothing: redraw if the replay is recent.
  EXPECT_EQ(queries_in(bridge.on_message(resize_message("[80, 24]"), kStart + 2s).commands), 1u);
  // The redraw just requested put a resize and a query in flight. Both are answered at kStart, so
  // the 5s below is measured from that replay and is too late for a redraw, whereas 2s was not.
  answer_untracked(bridge);
  answer_query(bridge, {80, 24});
  EXPECT_EQ(queries_in(bridge.on_message(resize_message("[80, 24]"), kStart + 5s).commands), 0u);
}

TEST_F(TermBridge, AResizeBeforeTheFirstReplayAsksForAPictureOfItsSize) {
  auto bridge = make({80, 24});
  bridge.start(kStart);
  // The first query is still unanswered and would describe the old size, so a second one follows
  // the resize immediately instead of waiting for a layout change.
  TermBridgeStep step = bridge.on_message(resize_message("[80, 45]"), kStart);
  EXPECT_TRUE(step.commands.starts_with("resize-window -t \"=p-t1:\" -x 80 -y 45\ndisplay-message")) << step.commands;
  EXPECT_EQ(queries_in(step.commands), 1u);
}

TEST_F(TermBridge, InputIsSentInChunksAfterTakingTheSize) {
  auto first = make({100, 40}, true);
  first.start(kStart);
  auto second = make({60, 20}, true);
  TermBridgeStep joined = second.start(kStart);
  EXPECT_EQ(joined.commands.find("resize-window"), std::string::npos);  // a follower does not take the size

  // One kind byte plus 600 keys. They leave in three send-keys lines, each key written in hex,
  // where 'k' is 6b.
  Bytes message(601, 'k');
  message[0] = 0;
  TermBridgeStep typed = second.on_message(message, kStart);
  EXPECT_EQ(typed.typed, Bytes(600, 'k'));
  std::string expected_start = "resize-window -t \"=p-t1:\" -x 60 -y 20\nsend-keys -t \"=p-t1:\" -H 6b";
  EXPECT_TRUE(typed.commands.starts_with(expected_start)) << typed.commands.substr(0, 60);
  std::size_t lines = std::count(typed.commands.begin(), typed.commands.end(), '\n');
  EXPECT_EQ(lines, 4u);  // the resize and three send-keys lines

  // A terminal's own report does not take the size back.
  Bytes report = {0, 0x1b, '[', '1', ';', '1', 'R'};
  // ESC [ 1 ; 1 R is a cursor position report, which a terminal sends by itself. Counting it as
  // typing would let an idle viewer pull the window away from the one in use.
  TermBridgeStep answered = first.on_message(report, kStart);
  EXPECT_EQ(answered.commands.find("resize-window"), std::string::npos);
  EXPECT_EQ(first.finish(), std::nullopt);   // not the holder
  // The second viewer does hold the size, but the first has already left, so there is nobody to
  // give it back to.
  EXPECT_EQ(second.finish(), std::nullopt);  // the last viewer
}

TEST_F(TermBridge, PasteArrivesAsOneBracketedPasteAndIsBounded) {
  auto bridge = make({80, 24});
  bridge.start(kStart);
  Bytes part = {3, 'a', '"'};
  // A partial paste is only stored; nothing reaches tmux until the part of kind 2 arrives.
  EXPECT_EQ(bridge.on_message(part, kStart).commands, "");
  Bytes last = {2, '\n', 0, 'b'};
  TermBridgeStep step = bridge.on_message(last, kStart);
  // The zero byte is dropped, while the quote and newline stay in the text. In the command they
  // appear as \" and \012, because a raw newline would end the command line.
  EXPECT_EQ(text_of(step.typed), "a\"\nb");
  EXPECT_NE(step.commands.find(" -- \"a\\\"\\012b\"\npaste-buffer -p -d -b corvanel-"), std::string::npos)
      << step.commands;

  // The size includes the kind byte, so each message carries kMaxPaste / 2 bytes. Two of them
  // reach the limit exactly and are accepted, and a single byte more ends the stream. This relies
  // on kMaxPaste being even, and on the finished paste above no longer counting.
  Bytes big(kMaxPaste / 2 + 1, 'x');
  big[0] = 3;
  EXPECT_FALSE(bridge.on_message(big, kStart).end);
  EXPECT_FALSE(bridge.on_message(big, kStart).end);
  EXPECT_EQ(bridge.on_message(Bytes{3, 'x'}, kStart).end, std::string(kPasteTooLong));
}

TEST_F(TermBridge, ReadOnlyViewersOnlyWatch) {
  auto bridge = make({80, 24}, false, true);
  bridge.start(kStart);
  // Input, paste and resize are all dropped without a command, and finish has no size to return
  // because this viewer never held one.
  EXPECT_EQ(bridge.on_message(Bytes{0, 'a'}, kStart).commands, "");
  EXPECT_EQ(bridge.on_message(Bytes{2, 'a'}, kStart).commands, "");
  EXPECT_EQ(bridge.on_message(resize_message("[100, 30, true]"), kStart).commands, "");
  EXPECT_EQ(bridge.finish(), std::nullopt);
}

TEST_F(TermBridge, TheEndOfTmuxEndsTheStream) {
  auto bridge = make({80, 24});
  bridge.start(kStart);
  EXPECT_EQ(bridge.on_event(TmuxExit{}, kStart).end, std::string(kTerminalEnded));
}

TEST_F(TermBridge, ASlowViewerLosesOutputAndGetsOneReplay) {
  auto bridge = make({80, 24});
  bridge.start(kStart);
  answer_untracked(bridge);
  answer_query(bridge, {80, 24});
  // Removes the first replay frame. If it stayed queued, the new replay would be put off, as the
  // next test shows.
  drain(*queue);
  queue->set_window(4097);

  // Output below twice the window stays queued.
  Bytes chunk(4096, 'o');
  // Two chunks carry 8192 bytes, or 8194 with a kind byte each, which does not exceed twice the
  // window of 4097. The single '!' afterwards tips it over.
  EXPECT_EQ(queries_in(bridge.on_event(TmuxOutput{chunk}, kStart).commands), 0u);
  EXPECT_EQ(queries_in(bridge.on_event(TmuxOutput{chunk}, kStart).commands), 0u);
  // Beyond it the output is dropped; with nothing else queued the replay is asked for at once.
  TermBridgeStep behind = bridge.on_event(TmuxOutput{{'!'}}, kStart);
  EXPECT_EQ(queries_in(behind.commands), 1u);
  EXPECT_EQ(queue->output_bytes(), 0u);
  EXPECT_FALSE(bridge.resync_wanted());
  // Output while the replay is on its way is in the replay.
  bridge.on_event(TmuxOutput{chunk}, kStart);
  EXPECT_EQ(queue->output_bytes(), 0u);
  answer_query(bridge, {80, 24});
  auto frames = drain(*queue);
  // Just the new replay is left: the dropped chunks and the output that came during the query are
  // not sent separately.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][0], 0);
}

TEST_F(TermBridge, ReplayWaitsForQueuedControlFramesToBeTaken) {
  auto bridge = make({80, 24});
  bridge.start(kStart);
  answer_untracked(bridge);
  answer_query(bridge, {80, 24});  // its replay frame stays queued: the viewer reads nothing
  queue->set_window(4097);
  Bytes chunk(4096, 'o');
  bridge.on_event(TmuxOutput{chunk}, kStart);
  bridge.on_event(TmuxOutput{chunk}, kStart);
  TermBridgeStep behind = bridge.on_event(TmuxOutput{{'!'}}, kStart);
  // The overflow drops the output, but the unread replay frame remains, so the request is
  // remembered in resync_wanted instead of being sent. A viewer that reads nothing therefore does
  // not pile up replays.
  EXPECT_EQ(queries_in(behind.commands), 0u);
  EXPECT_TRUE(bridge.resync_wanted());
  bridge.on_event(TmuxOutput{chunk}, kStart);  // not forwarded while a resync is wanted
  EXPECT_EQ(queue->output_bytes(), 0u);

  EXPECT_EQ(queries_in(bridge.on_drained(kStart).commands), 0u);  // the replay frame is still there
  drain(*queue);
  EXPECT_EQ(queries_in(bridge.on_drained(kStart).commands), 1u);
  // The flag clears as soon as the query is issued, not when it is answered.
  EXPECT_FALSE(bridge.resync_wanted());
}

TEST_F(TermBridge, AFollowerIsToldWhenTheWindowIsNotItsSize) {
  auto owner = make({100, 40});
  owner.start(kStart);
  auto follower = make({60, 20}, true);
  follower.start(kStart);
  answer_untracked(follower);
  // The window has the owner's 100x40, not the follower's 60x20, so a size notice is queued ahead
  // of the replay.
  answer_query(follower, {100, 40});
  auto frames = drain(*queue);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(text_of(frames[0]), std::string("\x02") + R"({"cols":100,"mine":false,"rows":40})");
  EXPECT_EQ(frames[1][0], 0);

  // The follower types: the window takes its size; the layout change brings a notice and a replay.
  TermBridgeStep typed = follower.on_message(Bytes{0, 'a'}, kStart);
  EXPECT_TRUE(typed.commands.starts_with("resize-window -t \"=p-t1:\" -x 60 -y 20\n"));
  TermBridgeStep layout = follower.on_event(TmuxWindowSize{{60, 20}}, kStart);
  EXPECT_EQ(queries_in(layout.commands), 1u);
  // Typing left a resize and a send-keys unanswered, and both come before the layout change's
  // query.
  answer_untracked(follower);
  answer_query(follower, {60, 20});
  frames = drain(*queue);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(text_of(frames[0]), std::string("\x02") + R"({"cols":60,"mine":true,"rows":20})");

  // The follower leaves: the owner's size is to be applied again.
  EXPECT_EQ(follower.finish(), (TermSize{100, 40}));
  // The first finish gave up the follower's place, so calling it again is harmless and returns
  // nothing.
  EXPECT_EQ(follower.finish(), std::nullopt);
}

TEST_F(TermBridge, SizesReadWhileTheWindowIsHeldAreNotTaken) {
  auto bridge = make({80, 24}, true, false, true);
  bridge.start(kStart);
  answer_untracked(bridge);
  answer_query(bridge, {80, 250});  // the question reader enlarged the window
  // 80x250 differs from the viewer's 80x24, but during a hold it is not recorded as a foreign
  // size. The layout event after it asks for no replay either.
  EXPECT_EQ(bridge.link().foreign, std::nullopt);
  EXPECT_EQ(queries_in(bridge.on_event(TmuxWindowSize{{80, 250}}, kStart).commands), 0u);

  TermBridgeStep released = bridge.on_hold(false, kStart);
  EXPECT_EQ(queries_in(released.commands), 1u);
  // The open record's size waited for the hold too.
  EXPECT_TRUE(released.commands.starts_with("resize-window -t \"=p-t1:\" -x 80 -y 24\n")) << released.commands;
  answer_untracked(bridge);
  answer_query(bridge, {80, 24});
  // After the release, a new query reports the real size, and this one is recorded.
  EXPECT_EQ(bridge.link().window, (TermSize{80, 24}));
  EXPECT_EQ(bridge.link().foreign, std::nullopt);
}

TEST_F(TermBridge, AQueryInFlightAcrossAHoldChangeDoesNotTakeItsSize) {
  auto bridge = make({80, 24}, true);
  bridge.start(kStart);
  answer_untracked(bridge);
  bridge.on_hold(true, kStart);
  answer_query(bridge, {80, 250});  // sent before the hold, answered during it
  // The reply belongs to a query from before the hold, yet its 250 rows may already come from the
  // hold, so the window size stays unknown.
  EXPECT_EQ(bridge.link().window, std::nullopt);
}

}  // namespace
}  // namespace corvanel::daemon
