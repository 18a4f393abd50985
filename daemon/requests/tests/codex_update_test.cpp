// Codex's update restart on a private tmux server: the history tells an
// update from an ordinary exit, and a pane left dead by an update runs
// Codex again in place, once, with the terminal's folder and start command.
#include <gtest/gtest.h>

#include "daemon/requests/codex_update.hpp"
#include "daemon/requests/tests/upkeep_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::UpkeepHost;
using testing::read_file;
using testing::run;

TEST(CodexUpdate, HistoryAndScreenTellAnUpdate) {
  struct Case {
    std::string name;
    std::string printed;
    std::string screen;
    bool updating;
  };
  const std::vector<Case> cases = {
      {"update, nothing after", "Updating Codex via npm install -g codex\n", "", true},
      {"indented update line", "    Updating Codex via brew\nnpm notice done\n", "", true},
      {"prompt back after it", "Updating Codex via npm\n\u203a Ask Codex\n", "", false},
      {"no via", "Updating Codex\n", "", false},
      {"no update at all", "bye\n", "", false},
      {"screen shows the prompt", "Updating Codex via npm\n", "output\n\u00bb \n", false},
      {"screen without a prompt", "Updating Codex via npm\n", "npm notice\n", true},
      {"older prompt before the update", "\u203a hello\nUpdating Codex via npm\n", "", true},
  };
  for (const Case& c : cases) {
    UpkeepHost h;
    std::string printf_arg = c.printed;
    h.script("codex", "codex", "printf '%s' '" + printf_arg + "'\nprintf 'done\\n' > \"$0.out\"\n");
    std::string term = h.create("codex");
    ASSERT_TRUE(h.pane_dead(term)) << c.name;
    EXPECT_EQ(run(codex_is_updating(*h.host, term, c.screen)), c.updating) << c.name;
  }
}

TEST(CodexUpdate, UnknownTerminalIsNotUpdating) {
  UpkeepHost h;
  EXPECT_FALSE(run(codex_is_updating(*h.host, "0badc0de", "")));
}

}  // namespace
}  // namespace corvanel::daemon
