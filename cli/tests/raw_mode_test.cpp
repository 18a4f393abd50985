/*
 * Checks how a terminal size is parsed from text, and what both terminal calls give when standard
 * input is /dev/null.
 */
#include "cli/raw_mode.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace corvanel::cli {
namespace {

TEST(TerminalSize, ReadsRowsThenColumns) {
  struct Case {
    std::string output;
    TerminalSize size;
  };
  // 70000 is above 65535 and is passed over, so 30 and 100 count; "-30 100" yields too few numbers
  // and falls back to 80 by 24.
  const Case cases[] = {
      {"24 80\n", {80, 24}},
      {"", {80, 24}},
      {"50\n", {80, 24}},
      {"rows: 30 100", {100, 30}},
      {"70000 30 100", {100, 30}},
      {"+30\t+100 7", {100, 30}},
      {"-30 100", {80, 24}},
      {"65535 65535", {65535, 65535}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stty_size(c.output), c.size) << c.output;
}

// Standard input that is no terminal is left alone.
TEST(RawMode, RefusesAnInputThatIsNoTerminal) {
  // Restored before the assertions, as a failing ASSERT_FALSE returns at once.
  int saved = ::dup(STDIN_FILENO);
  int null_fd = ::open("/dev/null", O_RDONLY);
  ::dup2(null_fd, STDIN_FILENO);
  auto mode = enter_raw_mode();
  TerminalSize size = terminal_size();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(null_fd);
  ASSERT_FALSE(mode.ok());
  EXPECT_EQ(mode.error().message, "stdin is not a terminal");
  EXPECT_EQ(size, (TerminalSize{80, 24}));
}

}  // namespace
}  // namespace corvanel::cli
