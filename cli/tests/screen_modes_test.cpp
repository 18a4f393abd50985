#include "cli/screen_modes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanel::cli {
namespace {

// What leaving writes before the modes that are always turned off.
TEST(ScreenModes, LeavesTheAlternateScreenOnlyWhenTheOutputLeftItThere) {
  struct Case {
    std::vector<std::string> chunks;
    std::string before_modes;
  };
  const Case cases[] = {
      {{"plain text\r\n"}, ""},
      {{"\x1b[?1049h\x1b[H\x1b[2J"}, "\x1b[?1049l"},
      {{"\x1b[?1049h", "text", "\x1b[?1049l"}, ""},
      {{"\x1b[", "?10", "49h"}, "\x1b[?1049l"},
      {{"\x1b[?1047h"}, "\x1b[?1047l"},
      {{"\x1b[?47h"}, "\x1b[?47l"},
      {{"\x1b[?1;1049;25h"}, "\x1b[?1049l"},
      {{"\x1b[?1049h\x1b[?47l"}, ""},
      {{"\x1b[?1049h\x1b" "c"}, ""},                 // a full reset
      {{"\x1b[1049h"}, ""},                          // not a private mode
      {{"\x1b[?1049$h"}, ""},                        // an intermediate byte: another sequence
      {{"\x1b[?1049\x18h"}, ""},                     // cancelled before its end
      {{"\x1b[?10\x1b[?47h"}, "\x1b[?47l"},          // a new sequence starts inside one
      {{"\x1b]0;[?1049h\x07"}, ""},                  // in a title
      {{"\x1b]0;title\x1b\\\x1b[?1049h"}, "\x1b[?1049l"},
      {{"\x1bP+q\x1b\\", "\x1b(B\x1b[?1049h"}, "\x1b[?1049l"},
      {{"\x1b[?" + std::string(100, '1') + "h"}, ""},
      {{"\x1b[?1049h", "\x1b[?10"}, "\x18\x1b[?1049l"},  // unfinished at the end
      {{"\x1b]0;unfinished title"}, "\x18"},
  };
  const std::string modes_only = ScreenModes().leaving();
  for (const auto& c : cases) {
    ScreenModes modes;
    std::string shown;
    for (const auto& chunk : c.chunks) {
      modes.see(chunk);
      shown += chunk;
    }
    EXPECT_EQ(modes.leaving(), c.before_modes + modes_only) << ::testing::PrintToString(shown);
  }
}

}  // namespace
}  // namespace corvanel::cli
