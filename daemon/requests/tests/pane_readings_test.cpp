/*
 * Checks three helpers that take plain text or a process table and return a value, so no host,
 * terminal or running process is needed.
 */
#include "daemon/requests/pane_readings.hpp"

#include <gtest/gtest.h>

namespace corvanel::daemon {
namespace {

TEST(CommandIsAgent, LooksAtTheFirstTwoWordsOnly) {
  struct Case {
    const char* command;
    bool agent;
  };
  // Names match as whole words after the folder and any `.js` endings are dropped, so `opencodex`
  // fails. In `sh -c codex` the name is the third word, too late to count, while a no-break space
  // separates words like a plain one.
  for (const Case& c : {
           Case{"", false},
           Case{"   ", false},
           Case{"claude.js.js", true},
           Case{"/usr/local/bin/claude --resume abc", true},
           Case{"node /opt/lib/codex.js exec", true},
           Case{"opencodex", false},
           Case{"opencode-tui", false},
           Case{"corvaneld run", true},
           Case{"sh -c codex", false},
           Case{"python3\u00a0codex", true},
           Case{"vim notes.txt", false},
       }) {
    EXPECT_EQ(command_is_agent(c.command), c.agent) << '"' << c.command << '"';
  }
}

TEST(DescendantPids, RootsWithEveryLevelBelowAndLoopsEnd) {
  // Entries are pid, then parent. 30 and 31 are each other's parent, so the walk must remember
  // visited pids to end.
  std::vector<ProcessEntry> table = {{10, 1}, {11, 10}, {12, 11}, {20, 1}, {30, 31}, {31, 30}};
  EXPECT_EQ(descendant_pids({10}, table), (std::set<std::int32_t>{10, 11, 12}));
  EXPECT_EQ(descendant_pids({12}, table), (std::set<std::int32_t>{12}));
  EXPECT_EQ(descendant_pids({99}, table), (std::set<std::int32_t>{99}));
  EXPECT_EQ(descendant_pids({30}, table), (std::set<std::int32_t>{30, 31}));
}

TEST(MeaningfulLines, DropsBlankLinesAndTheDeadPaneNotice) {
  EXPECT_EQ(meaningful_lines("  one \r\n\n   \n  Pane is dead (status 1)\nsay Pane is dead\ntwo"),
            (std::vector<std::string>{"one", "say Pane is dead", "two"}));
  EXPECT_TRUE(meaningful_lines("").empty());
}

}  // namespace
}  // namespace corvanel::daemon
