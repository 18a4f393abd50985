// The status-line check: which settings files Claude Code would load leave
// the status line to the daemon. Folders and files are made in a temporary
// tree; the managed-settings folder is one of its own there.
#include "cli/claude_statusline.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <boost/json.hpp>

#include "cli/tests/tool_fixture.hpp"

namespace corvanel::cli {
namespace {

using testing::run_tool;
using testing::TempHome;

// Builds the folder layout that the settings tests share. The members are initialised in
// declaration order, so temp has to stay first and root ahead of the three paths derived from it.
// The user folder lies outside the parents of a/b/c, so a settings file there is reached through
// config_folder and not by climbing from the working folder.
struct Tree {
  TempHome temp;
  std::filesystem::path root = temp.root();
  std::filesystem::path user = root / "user" / ".claude";
  std::filesystem::path work = root / "a" / "b" / "c";
  std::filesystem::path managed = root / "etc-claude-code";

  // Only the working folder is created up front; user and managed stay absent until a test writes
  // into them, so a bare tree also covers missing folders.
  Tree() { std::filesystem::create_directories(work); }

  // Creates missing parents first, since opening an ofstream does not. The stream is a temporary
  // that closes at the end of the statement, so the text is in the file before a check reads it.
  void write(const std::filesystem::path& file, const std::string& text) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  bool check() const {
    return status_line_check_in(SettingsPlaces{.working_folder = work, .config_folder = user, .managed = managed});
  }
};

TEST(ClaudeStatusLine, SettingsFilesDecide) {
  struct Case {
    std::string name;
    // An empty name means that no file is written at all.
    std::string file;  // relative to the tree's root
    std::string text;
    bool free;
  };
  // A statusLine member counts as set whatever its value, even null, while the two hook switches
  // are harmless when absent or exactly false: the string "no" fails. Among the managed drop-ins
  // only the .json name matters, so readme.txt passes although its text would not parse.
  const Case cases[] = {
      {"nothing anywhere", "", "", true},
      {"status line null", "user/.claude/settings.json", R"({"statusLine": null})", false},
      {"status line set", "a/b/c/.claude/settings.json", R"({"statusLine": {"type": "command"}})", false},
      {"hooks off two folders up", "a/.claude/settings.local.json", R"({"disableAllHooks": true})", false},
      {"hooks on two folders up", "a/.claude/settings.local.json", R"({"disableAllHooks": false})", true},
      {"managed hooks only as text", "a/b/.claude/settings.json", R"({"allowManagedHooksOnly": "no"})", false},
      {"other members", "user/.claude/settings.json", R"({"model": "opus", "hooks": {}})", true},
      {"trailing comma", "user/.claude/settings.json", R"({"model": "opus",})", false},
      {"not an object", "user/.claude/settings.json", "[]", false},
      {"managed file", "etc-claude-code/managed-settings.json", R"({"statusLine": 1})", false},
      {"managed folder without files", "etc-claude-code/unrelated", "x", true},
      {"managed drop-in readme", "etc-claude-code/managed-settings.d/readme.txt", "{not json", true},
      {"managed drop-in json", "etc-claude-code/managed-settings.d/x.json", R"({"allowManagedHooksOnly": true})",
       false},
      {"managed drop-in fine", "etc-claude-code/managed-settings.d/x.json", R"({"allowManagedHooksOnly": false})",
       true},
  };
  for (const auto& c : cases) {
    // A new tree for each case keeps one case's file from deciding the next.
    Tree tree;
    if (!c.file.empty()) tree.write(tree.root / c.file, c.text);
    EXPECT_EQ(tree.check(), c.free) << c.name;
  }
}

TEST(ClaudeStatusLine, SizeLimitIsCheckedBeforeParsing) {
  Tree tree;
  // The braces take two bytes, so the padding brings the file to exactly kSettingsFileLimit, which
  // still passes. Trailing blanks are valid JSON, so the extra one below can fail only by size.
  std::string fits = "{}" + std::string(kSettingsFileLimit - 2, ' ');
  tree.write(tree.user / "settings.json", fits);
  EXPECT_TRUE(tree.check());
  tree.write(tree.user / "settings.json", fits + " ");
  EXPECT_FALSE(tree.check());
}

TEST(ClaudeStatusLine, LinksAndWrongKindsFail) {
  {
    Tree tree;
    tree.write(tree.root / "a" / ".claude", "a file, not a folder");
    EXPECT_FALSE(tree.check());
  }
  {
    Tree tree;
    std::filesystem::create_directories(tree.root / "real");
    // The link's target is an empty folder, so the link itself is what makes the check fail.
    std::filesystem::create_directory_symlink(tree.root / "real", tree.root / "a" / "b" / ".claude");
    EXPECT_FALSE(tree.check());
  }
  {
    Tree tree;
    tree.write(tree.root / "plain.json", "{}");
    std::filesystem::create_directories(tree.user);
    // The target holds an acceptable empty object; the refusal comes from the link, not the
    // content.
    std::filesystem::create_symlink(tree.root / "plain.json", tree.user / "settings.json");
    EXPECT_FALSE(tree.check());
  }
  {
    // A FIFO is no regular file, and the open must not wait for a writer.
    Tree tree;
    std::filesystem::create_directories(tree.user);
    ASSERT_EQ(::mkfifo((tree.user / "settings.json").c_str(), 0600), 0);
    EXPECT_FALSE(tree.check());
  }
  {
    Tree tree;
    tree.write(tree.managed, "not a folder");
    EXPECT_FALSE(tree.check());
  }
}

TEST(ClaudeStatusLine, UnreadableFileIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Tree tree;
  tree.write(tree.user / "settings.json", "{}");
  ::chmod((tree.user / "settings.json").c_str(), 0);
  // The text would pass if it could be read, so mode 0 alone causes the error. The whole check
  // then turns that error into a plain false.
  EXPECT_EQ(check_claude_settings_file(tree.user / "settings.json"), SettingsCheck::error);
  EXPECT_FALSE(tree.check());
}

TEST(ClaudeStatusLine, KeysAbsentOrFalse) {
  // A value that is no object has no keys, so it passes here, although a settings file holding
  // "[]" fails the full check.
  EXPECT_TRUE(keys_absent_or_false({"a"}, boost::json::value(3)));
  EXPECT_TRUE(keys_absent_or_false({"a"}, boost::json::parse(R"({"a":false,"b":true})")));
  // Only the boolean false counts as off; 0 and null do not. Keys outside the list, such as "b"
  // above, are ignored.
  EXPECT_FALSE(keys_absent_or_false({"a"}, boost::json::parse(R"({"a":0})")));
  EXPECT_FALSE(keys_absent_or_false({"a"}, boost::json::parse(R"({"a":null})")));
}

TEST(ClaudeStatusLine, TheCommandAnswersWithItsStatus) {
  Tree tree;
  // HOME is the parent of tree.user, so without CLAUDE_CONFIG_DIR the tool arrives at the same
  // .claude folder that config names.
  std::string home = (tree.root / "user").string();
  std::string config = tree.user.string();
  // Every ancestor of the temporary tree is checked as well; /tmp has no
  // .claude folder on a test machine, nor /etc/claude-code.
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    int status;
  };
  // A CLAUDE_CONFIG_DIR that is set but relative or empty gives status 1 instead of falling back
  // to HOME.
  const Case cases[] = {
      {{{"HOME", home}}, 0},
      {{{"HOME", home}, {"CLAUDE_CONFIG_DIR", config}}, 0},
      {{{"HOME", home}, {"CLAUDE_CONFIG_DIR", "relative/.claude"}}, 1},
      {{{"HOME", home}, {"CLAUDE_CONFIG_DIR", ""}}, 1},
  };
  // The runs can share one tree because none of them adds a settings file.
  for (const auto& c : cases) {
    base::ProcessSpec plan;
    plan.argv = {CORVANEL_TOOL, "claude-statusline"};
    plan.env = c.env;
    // The child gets just the listed variables, so a CLAUDE_CONFIG_DIR in the tester's own
    // environment cannot change the result.
    plan.env_mode = base::ProcessSpec::Replace;
    plan.cwd = tree.work;
    plan.time_limit = std::chrono::seconds(60);
    auto ran = base::run_process_blocking(plan);
    ASSERT_TRUE(ran.ok());
    EXPECT_EQ(ran->exit_code, c.status) << ::testing::PrintToString(c.env);
    // The exit status is the whole answer; both output streams stay empty, on failure too.
    EXPECT_EQ(ran->stdout_bytes, "");
    EXPECT_EQ(ran->stderr_bytes, "");
  }
  // Written after the loop, since its passing cases need this folder without a statusLine. The
  // same environment that gave 0 in the first case now gives 1.
  tree.write(tree.user / "settings.json", R"({"statusLine": null})");
  base::ProcessSpec plan;
  plan.argv = {CORVANEL_TOOL, "claude-statusline"};
  plan.env = {{"HOME", home}};
  plan.env_mode = base::ProcessSpec::Replace;
  plan.cwd = tree.work;
  auto ran = base::run_process_blocking(plan);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->exit_code, 1);
}

}  // namespace
}  // namespace corvanel::cli
