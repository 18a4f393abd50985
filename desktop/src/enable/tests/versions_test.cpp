// Daemon versions compared, and the last line the daemon wrote to its log.
#include <gtest/gtest.h>

#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/enable/daemon_service.hpp"
#include "desktop/src/enable/versions.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::TempHome;
using daemon::testing::write_file;

// Pairs are compared in the listed order only. They pin numeric comparison (0.1.10 beats 0.1.9,
// which text order would reverse), trimming at the ends but not inside ("0.1 .3" is refused), and
// the 32-bit limit, where 4294967295 is accepted and 4294967296 is not.
TEST(Versions, NewerByTheFirstDifferingPart) {
  struct Case {
    std::string a, b;
    bool newer;
  };
  const Case cases[] = {
      {"0.1.4", "0.1.3", true},
      {"0.1.4", " 0.1.3\n", true},
      {"0.1.4", "0.1", true},
      {"0.1.4", "0.1.4", false},
      {"0.1.4", "0.1.10", false},
      {"0.1.10", "0.1.9", true},
      {"0.1.4", "0.2", false},
      {"1", "0.99.99", true},
      {"4294967295", "4294967294", true},
      // Not numbers: false both ways.
      {"0.1.4", "0.1.4-beta", false},
      {"0.1.4-beta", "0.1.3", false},
      {"0.1.4", "4294967296", false},
      {"0.1.4", "0.-1", false},
      {"0.1.4", "0.+1", false},
      {"0.1.4", "0..1", false},
      {"0.1.4", "", false},
      {"0.1.4", "0.1 .3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(version_is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(LastLogLine, TheLastNonBlankLineFromTheOffset) {
  TempHome home;
  std::filesystem::create_directories(home.root());
  const auto log = home.root() / "corvaneld.log";
  struct Case {
    std::string text;
    // Byte offset where the search starts; text before it must not be reported.
    std::uint64_t from;
    std::optional<std::string> line;
  };
  // These 14 bytes stand for what the log held before; a case with from = 14 sees only what
  // follows them.
  const std::string older = "an older line\n";
  const Case cases[] = {
      {"started\nanother corvaneld is already running (socket /h/attach.sock is live)\n\n", 0,
       "another corvaneld is already running (socket /h/attach.sock is live)"},
      {"one\r\n  two  \r\n \t\r\n", 0, "two"},
      {"no line feed at the end", 0, "no line feed at the end"},
      {older + "new\n", older.size(), "new"},
      // Nothing written since the offset: none, even though older lines exist.
      {older, older.size(), std::nullopt},
      {older + "\n\n", older.size(), std::nullopt},
      {"", 0, std::nullopt},
      {"bad \xff byte\n", 0, "bad \xef\xbf\xbd byte"},
      // An offset past the end (the log was replaced meanwhile).
      {"short\n", 1000, std::nullopt},
  };
  for (const Case& c : cases) {
    write_file(log, c.text);
    // Text without a final line feed still counts as a line, blanks and carriage returns are cut
    // from both ends, and the invalid byte ff comes back as U+FFFD, the bytes ef bf bd.
    EXPECT_EQ(last_log_line(log, c.from), c.line) << c.text;
  }
  // A missing file gives none, the same as a log with nothing new.
  EXPECT_EQ(last_log_line(home.root() / "missing.log", 0), std::nullopt);
}

TEST(LastLogLine, OnlyTheLast64KiBAreRead) {
  TempHome home;
  std::filesystem::create_directories(home.root());
  const auto log = home.root() / "corvaneld.log";
  // The only line with text lies before the last 64 KiB.
  write_file(log, "far back\n" + std::string(65536, '\n'));
  EXPECT_EQ(last_log_line(log, 0), std::nullopt);
  // 65544 bytes in all, so the window starts at byte 8, the line feed right after the text.
  write_file(log, "far back\n" + std::string(65535, '\n'));
  EXPECT_EQ(last_log_line(log, 0), std::nullopt);
  // 9 + 65527 is exactly 65536, so the whole file fits and its first line is found.
  write_file(log, "far back\n" + std::string(65527, '\n'));
  EXPECT_EQ(last_log_line(log, 0), "far back");
}

}  // namespace
}  // namespace corvanel::desktop
