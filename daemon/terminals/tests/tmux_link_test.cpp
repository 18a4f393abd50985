#include "daemon/terminals/tmux_link.hpp"

#include <gtest/gtest.h>

namespace corvanel::daemon {
namespace {

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

constexpr std::string_view kModes = "1,4,2,1,0,1,0,1,0,1,0,0,1,0,23,0,80,24";

TEST(PaneModes, ReplaysScreensModesAndCursor) {
  std::string expected =
      "\x1b" "c" "x" "\x1b[?1049h\x1b[H\x1b[2J" "a\r\nb" "\x1b[1;24r"
      "\x1b[?25h\x1b[4l\x1b[?1l\x1b[?7h\x1b[?6l\x1b[?1002l\x1b[?1003l\x1b[?1000h\x1b[?1006h"
      "\x1b=" "\x1b[3;5H";
  EXPECT_EQ(text_of(pane_modes(kModes, {"a", "b"}, {"x"})), expected);

  // Without the alternate screen only the screen is drawn; the saved lines are not used.
  std::string normal = text_of(pane_modes("0,0,0,0,1,0,1,0,0,0,1,1,0,2,9,5,80,24", {"one"}, {"unused"}));
  EXPECT_EQ(normal,
            "\x1b" "c" "one" "\x1b[3;10r"
            "\x1b[?25l\x1b[4h\x1b[?1h\x1b[?7l\x1b[?6l\x1b[?1000l\x1b[?1002h\x1b[?1003h\x1b[?1006l"
            "\x1b>" "\x1b[1;1H");
}

TEST(PaneModes, UntrustedModeLineLeavesCursorAndWrapping) {
  // One field fewer: the values shift, so the cursor and wrapping stay as the reset left them.
  std::string text = text_of(pane_modes("1,4,2,1,0,1,0,1,0,1,0,0,1,0,23,80,24", {}, {}));
  EXPECT_EQ(text.find("\x1b[?25"), std::string::npos);
  EXPECT_EQ(text.find("\x1b[?7"), std::string::npos);
  EXPECT_NE(text.find("\x1b[4l"), std::string::npos);

  std::string empty = text_of(pane_modes("", {}, {}));
  EXPECT_EQ(empty,
            "\x1b" "c" "\x1b[1;1r"
            "\x1b[4l\x1b[?1l\x1b[?6l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l"
            "\x1b>" "\x1b[1;1H");
}

TEST(PaneModes, OriginModePlacesTheCursorWithinTheScrollRegion) {
  // Cursor on screen row 7 (from 0), region rows 4..19: the viewer's row 4 of the region.
  std::string text = text_of(pane_modes("0,2,7,1,0,0,0,1,1,0,0,0,0,4,19,0,80,24", {}, {}));
  EXPECT_NE(text.find("\x1b[5;20r"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\x1b[?6h\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b>\x1b[4;3H")) << text;
}

TEST(TakeTmuxEvent, BuildsAReplayFromTheFourReplies) {
  TmuxLink link;
  link.target = "=p-t1:";
  std::string written = request_replay(link, 2000);
  EXPECT_EQ(written,
            "display-message -p -t \"=p-t1:\" '" + std::string(kModeLineFormat) + "'\n"
            "capture-pane -p -t \"=p-t1:\" -e -S -2000 -E -\n"
            "capture-pane -p -t \"=p-t1:\" -e -q -a -S -2000 -E -\n"
            "capture-pane -p -t \"=p-t1:\" -P -C\n");
  EXPECT_EQ(std::count(kModeLineFormat.begin(), kModeLineFormat.end(), ','), 17);
  EXPECT_TRUE(kModeLineFormat.starts_with("#{alternate_on},#{cursor_x},#{cursor_y},"));
  EXPECT_TRUE(kModeLineFormat.ends_with(",#{history_size},#{window_width},#{window_height}"));
  ASSERT_EQ(link.pending.size(), 4u);

  EXPECT_EQ(take_tmux_event(link, TmuxReply{{std::string(kModes), "ignored"}}), TmuxStep{});
  EXPECT_EQ(take_tmux_event(link, TmuxReply{{"a", "b"}}), TmuxStep{});
  EXPECT_EQ(take_tmux_event(link, TmuxReply{{"x"}}), TmuxStep{});
  TmuxStep step = take_tmux_event(link, TmuxReply{{"\\033[3", "8"}});
  ASSERT_TRUE(std::holds_alternative<PaneReplay>(step));
  const auto& replay = std::get<PaneReplay>(step);
  EXPECT_EQ(text_of(replay.bytes), text_of(pane_modes(kModes, {"a", "b"}, {"x"})) + "\x1b[3\n8");
  EXPECT_EQ(replay.size, (TermSize{80, 24}));
  EXPECT_TRUE(link.pending.empty());
  for (const auto& slot : link.slots) EXPECT_TRUE(slot.empty());
  EXPECT_EQ(link.mode_line, kModes);
}

TEST(TakeTmuxEvent, ReplySizeNeedsAWellFormedModeLine) {
  struct Case {
    std::string_view mode_line;
    std::optional<TermSize> size;
  } cases[] = {
      {" 1,4,2,1,0,1,0,1,0,1,0,0,1,0,23,0,+80, 24 ", TermSize{80, 24}},
      {"1,4,2,1,0,1,0,1,0,1,0,0,1,0,23,80,24", std::nullopt},  // one field fewer
      {"1,4,2,1,0,1,0,1,0,1,0,0,1,0,23,0,0,24", std::nullopt},
      {"1,4,2,1,0,1,0,1,0,1,0,0,1,0,23,0,80,0", std::nullopt},
      {"1,4,2,1,0,1,0,1,0,1,0,0,1,0,23,0,80,70000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    TmuxLink link;
    (void)request_replay(link, 100);
    (void)take_tmux_event(link, TmuxReply{{std::string(c.mode_line)}});
    (void)take_tmux_event(link, TmuxReply{});
    (void)take_tmux_event(link, TmuxReply{});
    TmuxStep step = take_tmux_event(link, TmuxReply{});
    ASSERT_TRUE(std::holds_alternative<PaneReplay>(step)) << c.mode_line;
    EXPECT_EQ(std::get<PaneReplay>(step).size, c.size) << c.mode_line;
  }
}

TEST(TakeTmuxEvent, RepliesOfUntrackedCommandsAndStrayRepliesAreDropped) {
  TmuxLink link;
  EXPECT_EQ(take_tmux_event(link, TmuxReply{{"stray"}}), TmuxStep{});
  std::string keys = send_keys_commands(link, as_bytes("a"));
  std::string query = request_replay(link, 2000);
  EXPECT_EQ(link.pending.size(), 5u);
  EXPECT_EQ(take_tmux_event(link, TmuxReply{{"from send-keys"}}), TmuxStep{});
  EXPECT_EQ(link.pending.size(), 4u);
  EXPECT_EQ(link.mode_line, "");

  EXPECT_EQ(take_tmux_event(link, TmuxOutput{{'o'}}), TmuxStep{TmuxOutput{{'o'}}});
  EXPECT_EQ(take_tmux_event(link, TmuxWindowSize{{9, 8}}), (TmuxStep{TmuxWindowSize{{9, 8}}}));
  EXPECT_EQ(take_tmux_event(link, TmuxExit{}), TmuxStep{TmuxExit{}});
  EXPECT_EQ(link.pending.size(), 4u);
}

TEST(TakeRequestedSize, ClassifiesReportedSizes) {
  TmuxLink link;
  link.requested = {{80, 24}, {100, 30}, {120, 40}};
  // A match of an older request drops only the requests older than it.
  EXPECT_FALSE(take_requested_size(link, {100, 30}));
  EXPECT_EQ(link.requested, (std::deque<TermSize>{{100, 30}, {120, 40}}));
  EXPECT_EQ(link.window, (TermSize{100, 30}));
  EXPECT_EQ(link.foreign, std::nullopt);

  // No match: foreign, only the newest request kept.
  EXPECT_TRUE(take_requested_size(link, {50, 50}));
  EXPECT_EQ(link.requested, (std::deque<TermSize>{{120, 40}}));
  EXPECT_EQ(link.foreign, (TermSize{50, 50}));
  EXPECT_FALSE(take_requested_size(link, {50, 50}));  // the same foreign size again
  EXPECT_TRUE(take_requested_size(link, {51, 50}));   // another foreign size

  EXPECT_TRUE(take_requested_size(link, {120, 40}));  // foreign no more
  EXPECT_EQ(link.foreign, std::nullopt);
  EXPECT_EQ(link.requested, (std::deque<TermSize>{{120, 40}}));
}

TEST(ApplyViewerSize, ResizesOnlyWhenTheViewerHoldsTheSize) {
  TmuxLink link;
  link.target = "=p-t1:";
  SizeRequest first = apply_viewer_size(link, {100, 30}, true);
  EXPECT_EQ(first.commands, "resize-window -t \"=p-t1:\" -x 100 -y 30\n");
  EXPECT_FALSE(first.changed);
  ASSERT_EQ(link.pending.size(), 1u);
  EXPECT_FALSE(link.pending.front().tracked);

  take_requested_size(link, {100, 30});
  // Not holding: the request only records the wish; the window is another size, so it is foreign.
  SizeRequest wish = apply_viewer_size(link, {60, 20}, false);
  EXPECT_EQ(wish.commands, "");
  EXPECT_TRUE(wish.changed);
  EXPECT_EQ(link.foreign, (TermSize{100, 30}));
  EXPECT_EQ(link.requested, (std::deque<TermSize>{{60, 20}}));

  // Asking for the size the window has clears it.
  SizeRequest same = apply_viewer_size(link, {100, 30}, false);
  EXPECT_TRUE(same.changed);
  EXPECT_EQ(link.foreign, std::nullopt);

  // Nothing reported yet: not holding gives no foreign size.
  TmuxLink fresh;
  EXPECT_FALSE(apply_viewer_size(fresh, {60, 20}, false).changed);
  EXPECT_EQ(fresh.foreign, std::nullopt);
}

TEST(SendKeysCommands, CutsInputInto256ByteLines) {
  TmuxLink link;
  link.target = "=p-t1:";
  Bytes input(600);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i);
  std::string text = send_keys_commands(link, input);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  const std::string start = "send-keys -t \"=p-t1:\" -H";
  EXPECT_EQ(lines[0].size(), start.size() + 256 * 3u);
  EXPECT_EQ(lines[1].size(), start.size() + 256 * 3u);
  EXPECT_EQ(lines[2].size(), start.size() + 88 * 3u);
  EXPECT_TRUE(lines[0].starts_with(start + " 00 01 02"));
  EXPECT_TRUE(lines[1].starts_with(start + " 00 01"));  // byte 256 wraps to 00
  EXPECT_TRUE(lines[2].ends_with(" 56 57"));
  EXPECT_EQ(link.pending.size(), 3u);
  EXPECT_EQ(send_keys_commands(link, {}), "");
}

TEST(PasteCommands, QuotesTheTextIntoANamedBuffer) {
  TmuxLink link;
  link.target = "=p-t1:";
  EXPECT_EQ(paste_commands(link, "say \"hi\"\t$HOME \\ é\n\x7f", 7),
            "set-buffer -b corvanel-7 -- \"say \\\"hi\\\"\\011\\$HOME \\\\ é\\012\\177\"\n"
            "paste-buffer -p -d -b corvanel-7 -t \"=p-t1:\"\n");
  EXPECT_EQ(link.pending.size(), 2u);
}

TEST(ReplayDepth, FollowsTheWindowWithinBounds) {
  EXPECT_EQ(replay_depth(81920, 80), 1024u);
  EXPECT_EQ(replay_depth(81920, 20), 2000u);
  EXPECT_EQ(replay_depth(4096, 500), 100u);
  EXPECT_EQ(replay_depth(0, 0), 100u);
}

}  // namespace
}  // namespace corvanel::daemon
