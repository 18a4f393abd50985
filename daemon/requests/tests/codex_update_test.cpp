// Codex's update restart on a private tmux server: the history tells an
// update from an ordinary exit, and a pane left dead by an update runs
// Codex again in place, once, with the terminal's folder and start command.
#include <gtest/gtest.h>

#include <algorithm>

#include "daemon/agent_io/codex/update.hpp"
#include "daemon/agent_io/term_rows.hpp"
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
    // The text sits inside single quotes in the shell script, so a case's text can't contain one.
    // The final "done" goes to a file, which keeps it out of the pane's history.
    h.script("codex", "codex", "printf '%s' '" + printf_arg + "'\nprintf 'done\\n' > \"$0.out\"\n");
    std::string term = h.create("codex");
    ASSERT_TRUE(h.pane_dead(term)) << c.name;
    EXPECT_EQ(run(codex_is_updating(*h.host, term, c.screen)), c.updating) << c.name;
  }
}

// An id that no terminal has gives a plain false, not an error.
TEST(CodexUpdate, UnknownTerminalIsNotUpdating) {
  UpkeepHost h;
  EXPECT_FALSE(run(codex_is_updating(*h.host, "0badc0de", "")));
}

}  // namespace
}  // namespace corvanel::daemon

namespace corvanel::daemon {
namespace {

// A Codex that notes each start, shows an update and ends after a line.
const std::string kUpdatingCodex =
    "printf '%s %s\\n' \"$PWD\" \"$*\" >> \"$0.runs\"\n"
    "printf 'Updating Codex via npm install -g codex\\n'\n"
    "read line\n";

// The script appends one line per start, so the newline count is the number of starts.
std::size_t runs_of(UpkeepHost& h) {
  std::string runs = read_file(h.home.folder("bin") / "codex.sh.runs");
  return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n'));
}

void end_codex(UpkeepHost& h, const std::string& term) {
  ASSERT_TRUE(run(tmux::send_keys(*h.host->sessions, term, {"q", "Enter"})));
  ASSERT_TRUE(h.pane_dead(term));
}

TEST(CodexUpdate, PaneLeftDeadByAnUpdateRunsCodexAgainOnce) {
  UpkeepHost h;
  h.script("codex", "codex", kUpdatingCodex);
  std::string term = h.create("codex");
  ASSERT_TRUE(testing::eventually([&] { return runs_of(h) == 1; }));
  end_codex(h, term);

  // This snapshot is kept so that the same death can be presented a second time below.
  LiveTerminals dead = h.live();
  EXPECT_TRUE(run(restart_updated_codex(*h.host, dead)));
  ASSERT_TRUE(testing::eventually([&] { return runs_of(h) == 2; }));
  // Same folder, same start command.
  std::string runs = read_file(h.home.folder("bin") / "codex.sh.runs");
  std::string folder = h.home.folder("work").string();
  // The script writes "$PWD $*"; with no arguments that is the folder and a trailing space. A
  // different folder or an added argument on the restart would change the second line.
  EXPECT_EQ(runs, folder + " \n" + folder + " \n");
  EXPECT_TRUE(testing::eventually([&] {
    LiveTerminals now = h.live();
    return now.panes.contains(term) && pane_is_live(now.panes[term]);
  }));

  // The same death is not examined twice.
  EXPECT_FALSE(run(restart_updated_codex(*h.host, dead)));
  // Seen alive, it may be examined after its next death.
  EXPECT_FALSE(run(restart_updated_codex(*h.host, h.live())));
  end_codex(h, term);
  EXPECT_TRUE(run(restart_updated_codex(*h.host, h.live())));
  EXPECT_TRUE(testing::eventually([&] { return runs_of(h) == 3; }));
}

TEST(CodexUpdate, OrdinaryExitsAndMissingFoldersStayDead) {
  UpkeepHost h;
  h.script("codex", "codex", "printf '%s\\n' \"$PWD\" >> \"$0.runs\"\nprintf 'bye\\n'\n");
  std::string plain = h.create("codex");
  ASSERT_TRUE(h.pane_dead(plain));
  EXPECT_FALSE(run(restart_updated_codex(*h.host, h.live())));

  // The first terminal has already died with only "bye" printed, so the new script changes nothing
  // in its history.
  h.script("codex", "codex", kUpdatingCodex);
  // This terminal gets a folder of its own, which can be removed without touching the one `create`
  // uses.
  TerminalSpec plan{.cwd = h.home.folder("gone").string(), .agent = "codex", .cols = 80, .rows = 24};
  auto made = run(create_terminal(*h.host->sessions, std::move(plan)));
  ASSERT_TRUE(made);
  std::string moved = made->id;
  // The update must be on screen before Codex ends, so that the missing folder is what prevents
  // the restart.
  ASSERT_TRUE(h.screen_holds(moved, "Updating Codex via"));
  std::filesystem::remove_all(h.home.folder("gone"));
  end_codex(h, moved);

  // One pass sees both dead panes and restarts neither.
  EXPECT_FALSE(run(restart_updated_codex(*h.host, h.live())));
  EXPECT_TRUE(h.pane_dead(plain));
  EXPECT_TRUE(h.pane_dead(moved));
}

}  // namespace
}  // namespace corvanel::daemon
