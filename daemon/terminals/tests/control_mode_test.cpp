#include "daemon/terminals/control_mode.hpp"

#include <gtest/gtest.h>

namespace corvanel::daemon {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::vector<TmuxEvent> read_all(std::string_view text) {
  ControlReader reader;
  std::vector<TmuxEvent> events;
  reader.feed(as_bytes(text), events);
  reader.finish(events);
  return events;
}

TEST(UnescapeOctal, DecodesOnlyCompleteOctalEscapes) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\\033b", "a\x1b" "b"},
      {"\\033[1m", "\x1b[1m"},
      {"\\134", "\\"},
      {"\\134033", "\\033"},         // a decoded backslash does not start another escape
      {"x\\999", "x\\999"},          // 9 is not an octal digit
      {"end\\12", "end\\12"},        // only two digits left
      {"\\\\015", "\\\r"},
      {"\\777", "\xff"},             // 511 taken modulo 256
      {"\\015\\012", "\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unescape_octal(c.input), bytes_of(c.expected)) << c.input;
  }
}

TEST(LayoutWindowSize, ReadsTheSecondFieldOfTheLayout) {
  struct Case {
    std::string_view input;
    std::optional<TermSize> expected;
  } cases[] = {
      {"@0 a87d,100x30,0,0,0 a87d,100x30,0,0,0 *", TermSize{100, 30}},
      {"@12 b25f,80x24,0,0{40x24,0,0,1,39x24,41,0,2} b25f,80x24,0,0 *", TermSize{80, 24}},
      {"@0 a87d,+7x+9,0,0,0", TermSize{7, 9}},
      {"@0 a87d,65535x1,0,0", TermSize{65535, 1}},
      {"@0 a87d,65536x1,0,0", std::nullopt},
      {"@0 a87d,80x,0,0", std::nullopt},
      {"@0 a87d,80-24,0,0", std::nullopt},
      {"@0 a87d", std::nullopt},
      {"@0", std::nullopt},
      {"", std::nullopt},
      {"@0  a87d,80x24,0,0", std::nullopt},  // split at single spaces: the second word is empty
      {"@0 a87d,80x24\xff,0,0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout_window_size(c.input), c.expected) << c.input;
  }
}

TEST(ControlReader, TurnsNotificationsIntoEvents) {
  auto events = read_all(
      "%output %3 a\\033b\n"
      "%extended-output %3 120 : x\\015y\n"
      "%extended-output %3\n"
      "%output %3\n"
      "%layout-change @1 b25f,120x40,0,0,1 b25f,120x40,0,0,1 *\n"
      "%layout-change @1 junk\n"
      "%window-add @2\n"
      "%sessions-changed\n"
      "%exit\n"
      "%output %3 after exit\n");
  std::vector<TmuxEvent> expected = {
      TmuxOutput{bytes_of("a\x1b" "b")},
      TmuxOutput{bytes_of("x\ry")},
      TmuxWindowSize{{120, 40}},
      TmuxExit{},
  };
  EXPECT_EQ(events, expected);
}

TEST(ControlReader, CollectsReplyBlocksOfItsOwnCommandsOnly) {
  auto events = read_all(
      "%begin 1798707137 264 0\n"  // the attach command's own block
      "attach reply\n"
      "%end 1798707137 264 0\n"
      "%begin 1 2 1\n"
      "%output %1 x\n"
      "%end 1 2 10\n"  // not the same key: still inside
      "%exit\n"
      "%end 1 2 1\n"
      "%begin 1 3 1\n"
      "%error 1 3 1\n"
      "%begin 1 4 1\n"
      "\n"
      "%error 1 4 1\n");
  std::vector<TmuxEvent> expected = {
      TmuxReply{{"%output %1 x", "%end 1 2 10", "%exit"}},
      TmuxReply{{}},
      TmuxReply{{""}},
      TmuxExit{},
  };
  EXPECT_EQ(events, expected);
}

TEST(ControlReader, TellsWhenTheAttachCommandHasRun) {
  struct Case {
    std::string_view text;
    bool attached;
  } cases[] = {
      {"%begin 1 1 0\n", false},
      {"%begin 1 1 0\n%end 1 1 0\n", true},
      {"%begin 1 1 1\n%end 1 1 1\n", false},  // a reply to one of ours
      {"%session-changed $0 p-x\n", true},
      {"%output %0 %session-changed $0 p-x\n", false},
  };
  for (const auto& c : cases) {
    ControlReader reader;
    std::vector<TmuxEvent> events;
    reader.feed(as_bytes(c.text), events);
    EXPECT_EQ(reader.attached(), c.attached) << c.text;
  }
}

TEST(ControlReader, JoinsLinesSplitAcrossReads) {
  std::string_view text = "%output %0 ab\\0\n%begin 5 6 1\nline\n%end 5 6 1\n%output %0 tail";
  for (std::size_t step : {1u, 2u, 3u, 7u}) {
    ControlReader reader;
    std::vector<TmuxEvent> events;
    for (std::size_t at = 0; at < text.size(); at += step) {
      reader.feed(as_bytes(text.substr(at, step)), events);
    }
    reader.finish(events);
    std::vector<TmuxEvent> expected = {
        TmuxOutput{bytes_of("ab\\0")},
        TmuxReply{{"line"}},
        TmuxOutput{bytes_of("tail")},  // the unfinished last line still counts
        TmuxExit{},
    };
    EXPECT_EQ(events, expected) << "step " << step;
    EXPECT_TRUE(reader.ended());
  }
}

TEST(ControlReader, EndOfOutputGivesOneExit) {
  ControlReader reader;
  std::vector<TmuxEvent> events;
  reader.feed(as_bytes("%begin 1 1 1\nunfinished block\n"), events);
  EXPECT_TRUE(events.empty());
  reader.finish(events);
  reader.finish(events);
  EXPECT_EQ(events, std::vector<TmuxEvent>{TmuxExit{}});
  reader.feed(as_bytes("%output %0 late\n"), events);
  EXPECT_EQ(events.size(), 1u);
}

TEST(ControlReader, KeepsBytesThatAreNotUtf8) {
  auto events = read_all("%output %0 \xff\xfe\\377\n");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<TmuxOutput>(events[0]).bytes, (Bytes{0xff, 0xfe, 0xff}));
}

}  // namespace
}  // namespace corvanel::daemon
