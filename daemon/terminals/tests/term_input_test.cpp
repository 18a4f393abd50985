#include "daemon/terminals/term_input.hpp"

#include <gtest/gtest.h>

namespace corvanel::daemon {
namespace {

TEST(CountsAsTyping, TellsTypingFromTerminalReports) {
  struct Case {
    std::string_view input;
    bool typing;
  } cases[] = {
      {"", false},
      {"a", true},
      {"\x1b", true},
      {"\x1b[", true},
      {"hello", true},
      {"\x1b[A", true},              // arrow key
      {"\x1b[12;40R", false},        // cursor position report
      {"\x1b[?1;2c", false},         // device attributes
      {"\x1b[0n", false},            // device status
      {"\x1b[?2004;1$y", false},     // mode report
      {"\x1b[R", false},             // no parameters at all
      {"\x1b[1;5\x7fR", true},       // a byte outside the parameter range
      {"\x1b[<35;10;5M", false},     // pointer motion
      {"\x1b[<0;10;5M", true},       // a click
      {"\x1b[<", true},
      {"\x1b[<M", true},
      {"\x1b[I", false},             // focus in
      {"\x1b[O", false},             // focus out
      {"\x1b[Ix", true},
      {"\x1b]11;rgb:0000/0000/0000\x1b\\", false},
      {"\x1bP>|xterm\x1b\\", false},
      {"\x1bOA", true},              // application cursor key
      {"\x1b[2~", true},             // insert key
      {"\x1b[12;40Rx", true},        // a report with more after it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(counts_as_typing(as_bytes(c.input)), c.typing) << ::testing::PrintToString(std::string(c.input));
  }
}

TEST(PasteBuffer, JoinsPartsDecodesAndDropsNuls) {
  PasteBuffer paste;
  ASSERT_TRUE(paste.append(as_bytes(std::string_view("a\0b \xc3", 5))));
  ASSERT_TRUE(paste.append(as_bytes("\xa9 \xff end")));
  EXPECT_EQ(paste.take_text(), "ab \xc3\xa9 \xef\xbf\xbd end");
  EXPECT_EQ(paste.take_text(), "");
}

TEST(PasteBuffer, RefusesToGrowBeyondFourMebibytes) {
  PasteBuffer paste;
  Bytes half(kMaxPaste / 2, 'x');
  EXPECT_TRUE(paste.append(half));
  EXPECT_TRUE(paste.append(half));
  EXPECT_FALSE(paste.append(as_bytes("y")));
  EXPECT_EQ(paste.take_text().size(), kMaxPaste);
  EXPECT_TRUE(paste.append(as_bytes("y")));
}

TEST(NextPasteBuffer, CountsUp) {
  std::uint64_t first = next_paste_buffer();
  EXPECT_EQ(next_paste_buffer(), first + 1);
}

}  // namespace
}  // namespace corvanel::daemon
