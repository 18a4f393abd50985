#include "daemon/terminals/tmux_server.hpp"

#include <gtest/gtest.h>

#include "core/shell_quote.hpp"
#include "tests/support/temp_folder.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace corvanel::daemon {
namespace {

namespace fs = std::filesystem;

using corvanel::testing::TempFolder;

void make_file(const fs::path& file, fs::perms mode) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n";
  fs::permissions(file, mode);
}

TEST(TmuxServer, ConfigurationIsExactlyNineLines) {
  EXPECT_EQ(kTmuxConf.size(), 259u);
  EXPECT_EQ(std::count(kTmuxConf.begin(), kTmuxConf.end(), '\n'), 9);
  EXPECT_NE(kTmuxConf.find("set -g remain-on-exit on\n"), std::string_view::npos);
}

TEST(TmuxServer, FindsTheFirstExecutableTmuxOnThePath) {
  TempFolder temp;
  const fs::path& t = temp.path();
  make_file(t / "a/tmux", fs::perms::owner_all);
  make_file(t / "b/tmux", fs::perms::owner_all);
  make_file(t / "plain/tmux", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(t / "folder/tmux");
  fs::create_directories(t / "linked");
  fs::create_symlink(t / "b/tmux", t / "linked/tmux");
  make_file(t / "own/tmux", fs::perms::others_exec | fs::perms::owner_read);

  auto path_of = [&](std::initializer_list<std::string> folders) {
    std::string text;
    for (const auto& f : folders) text += (text.empty() ? "" : ":") + (t / f).string();
    return std::optional<std::string>(text);
  };
  EXPECT_EQ(find_tmux_in(path_of({"a", "b"}), std::nullopt), t / "a/tmux");
  EXPECT_EQ(find_tmux_in(path_of({"plain", "folder", "b"}), std::nullopt), t / "b/tmux");
  EXPECT_EQ(find_tmux_in(path_of({"linked"}), std::nullopt), t / "linked/tmux");
  EXPECT_EQ(find_tmux_in(path_of({"plain"}), t / "own"), t / "own/tmux");
  EXPECT_EQ(find_tmux_in(std::nullopt, t / "own"), t / "own/tmux");
  EXPECT_EQ(find_tmux_in(std::nullopt, t / "plain"), std::nullopt);
  EXPECT_EQ(find_tmux_in(std::nullopt, std::nullopt), std::nullopt);
}

TEST(TmuxServer, EmptyPathEntriesAreNotTheWorkingFolder) {
  TempFolder temp;
  const fs::path& t = temp.path();
  make_file(t / "tmux", fs::perms::owner_all);
  make_file(t / "b/tmux", fs::perms::owner_all);
  fs::path before = fs::current_path();
  fs::current_path(t);
  auto leading = find_tmux_in(":" + (t / "b").string(), std::nullopt);
  auto inner = find_tmux_in((t / "none").string() + "::" + (t / "b").string(), std::nullopt);
  auto only = find_tmux_in(std::string(), std::nullopt);
  fs::current_path(before);
  EXPECT_EQ(leading, t / "b/tmux");
  EXPECT_EQ(inner, t / "b/tmux");
  EXPECT_EQ(only, std::nullopt);
}

TEST(TmuxServer, EnvironmentDropsTmuxAndClaudeMarkersAndEndsWithTerm) {
  EnvironmentList daemon = {
      {"TERM", "screen"},
      {"TMUX", "/tmp/x,1,0"},
      {"HOME", "/home/ana"},
      {"CLAUDECODE", "1"},
      {"CLAUDE_CODE_ENTRYPOINT", "cli"},
      {"CLAUDE_CODE_GIT_BASH_PATH", "/x"},
      {"LANG", "C.utf8"},
      {"TMUX_PANE", "%1"},
  };
  EnvironmentList expected = {
      {"HOME", "/home/ana"}, {"CLAUDE_CODE_GIT_BASH_PATH", "/x"}, {"LANG", "C.utf8"}, {"TERM", "xterm-256color"}};
  EXPECT_EQ(terminal_environment_from(daemon, "en_US.UTF-8"), expected);
}

TEST(TmuxServer, EnvironmentAddsAUtf8LocaleOnlyWhenNoneIsSet) {
  EnvironmentList c_locale = {{"LANG", "C"}};
  EnvironmentList with_lang = {{"LANG", "C"}, {"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}};
  EXPECT_EQ(terminal_environment_from(c_locale, "C.UTF-8"), with_lang);

  EnvironmentList lc_all = {{"LANG", "C"}, {"LC_ALL", "en_US.utf-8"}};
  EnvironmentList kept = {{"LANG", "C"}, {"LC_ALL", "en_US.utf-8"}, {"TERM", "xterm-256color"}};
  EXPECT_EQ(terminal_environment_from(lc_all, "C.UTF-8"), kept);
}

TEST(TmuxServer, ChosenUtf8LocaleExistsOnThisMachine) {
  std::string name = available_utf8_locale();
  EXPECT_TRUE(name == "en_US.UTF-8" || name == "C.UTF-8");
  locale_t found = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  ASSERT_NE(found, static_cast<locale_t>(nullptr));
  freelocale(found);
}

TEST(TmuxServer, StartCommandWritesTheMarkerThenExecs) {
  EXPECT_EQ(shell_start_command("/bin/sh", "/h/started/ab12cd34", "claude"),
            "/bin/sh -lic 'echo > '\\''/h/started/ab12cd34'\\''; exec claude'");
}

TEST(TmuxServer, StartCommandStaysOneWordWithQuotesInside) {
  // Run the command for real: the marker must appear at a path with a quote
  // in it and the command must see its own quoted argument unchanged.
  TempFolder temp;
  fs::path marker = temp.path() / "it's" / "m";
  fs::create_directories(marker.parent_path());
  fs::path out = temp.path() / "out";
  std::string command = "printf '%s' 'a'\\''b' > " + shell_quote(out.string());
  std::string line = shell_start_command("/bin/sh", marker, command);
  std::string wrapped = "/bin/sh -c " + shell_quote(line) + " </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(wrapped.c_str()), 0) << line;
  EXPECT_TRUE(fs::exists(marker));
  std::ifstream in(out);
  std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "a'b");
}

}  // namespace
}  // namespace corvanel::daemon
