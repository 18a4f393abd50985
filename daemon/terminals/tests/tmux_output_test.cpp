#include "daemon/terminals/tmux_output.hpp"

#include <gtest/gtest.h>

namespace corvanel::daemon::tmux {
namespace {

TEST(TmuxOutput, FormatsHaveTheirExactLengths) {
  // tmux expands these; a stray byte would shift every field of the map.
  EXPECT_EQ(kPaneFormat.size(), 112u);
  EXPECT_EQ(kTitleFormat.size(), 31u);
}

TEST(TmuxOutput, PidsSkipWordsThatAreNotNumbers) {
  EXPECT_EQ(parse_pids("1234\n5678\n"), (std::vector<std::uint32_t>{1234, 5678}));
  EXPECT_EQ(parse_pids("12 x 4294967296 +7"), (std::vector<std::uint32_t>{12, 7}));
  EXPECT_TRUE(parse_pids("").empty());
}

TEST(TmuxOutput, WindowSizeNeedsExactlyTwoNumbers) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const std::pair<std::string_view, Size> cases[] = {
      {"80 24\n", Size({80, 24})}, {"80 24 1", std::nullopt}, {"80", std::nullopt},
      {"", std::nullopt},          {"80 x", std::nullopt},    {" 132 50 ", Size({132, 50})},
  };
  for (const auto& [text, size] : cases) EXPECT_EQ(parse_window_size(text), size) << text;
}

TEST(TmuxOutput, CursorCaptureSplitsAtTheLastLine) {
  CursorCapture shown = parse_cursor_capture("$ ls\nfile\n1 4 1\n");
  EXPECT_EQ(shown.screen, "$ ls\nfile");
  EXPECT_EQ(shown.cursor, (std::pair<std::uint64_t, std::uint64_t>{4, 1}));

  CursorCapture hidden = parse_cursor_capture("top\n0 4 1\n");
  EXPECT_EQ(hidden.screen, "top");
  EXPECT_EQ(hidden.cursor, std::nullopt);

  CursorCapture alone = parse_cursor_capture("1 0 0");
  EXPECT_EQ(alone.screen, "");
  EXPECT_EQ(alone.cursor, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

  EXPECT_EQ(parse_cursor_capture("a\n1 4").cursor, std::nullopt);
  EXPECT_EQ(parse_cursor_capture("a\n1 ").cursor, std::nullopt);
}

TEST(TmuxOutput, HistoryKeepsTheNewestLines) {
  EXPECT_EQ(history_line_count(0), 200u);
  EXPECT_EQ(history_line_count(1), 1u);
  EXPECT_EQ(history_line_count(5000), 5000u);
  EXPECT_EQ(history_line_count(5001), 200u);

  EXPECT_EQ(history_tail("a\nb\nc\n\n\n", 2), "b\nc");
  EXPECT_EQ(history_tail("a\n\nc\n", 5), "a\n\nc");
  EXPECT_EQ(history_tail("only", 1), "only");
  EXPECT_EQ(history_tail("\n\n", 3), "");
}

TEST(TmuxOutput, PaneMapReadsPanesAndThenTitles) {
  std::string text =
      "p-0c41a9e2|0||1000|bash|/home/ana/a|b|c\n"
      "p-7be03f51|1|137|2000|claude|/srv\n"
      "main|0||1000|bash|/home/ana\n"
      "p-short|0|\n"
      "p-|0||1000|zsh|/\n"
      "p-0c41a9e2|0||nope|vim|/tmp\n"
      "T|p-7be03f51|work | in progress\n"
      "T|p-11111111|no pane\n"
      "T|main|not ours\n"
      "P|p-7be03f51|4242\n"
      "P|p-0c41a9e2|-1\n"
      "P|p-11111111|7\n";
  PaneMap panes = parse_pane_map(text, 1500);
  ASSERT_EQ(panes.size(), 3u);

  // The later line for the same session replaces the first one.
  const LivePane& shell = panes.at("0c41a9e2");
  EXPECT_EQ(shell.command, "vim");
  EXPECT_EQ(shell.live_cwd, "/tmp");
  EXPECT_EQ(shell.idle, 0u);  // unreadable activity counts as now
  EXPECT_FALSE(shell.dead);
  EXPECT_EQ(shell.exit_status, 0);
  EXPECT_TRUE(shell.running);

  const LivePane& agent = panes.at("7be03f51");
  EXPECT_TRUE(agent.dead);
  EXPECT_EQ(agent.exit_status, 137);
  EXPECT_TRUE(agent.exit_known);
  EXPECT_EQ(agent.idle, 0u);  // activity in the future
  EXPECT_EQ(agent.title, "work | in progress");
  EXPECT_EQ(agent.pid, 4242u);
  EXPECT_EQ(shell.pid, 0u);  // a pid that is no number is not taken

  EXPECT_TRUE(panes.contains(""));
  EXPECT_FALSE(panes.contains("11111111"));
}

TEST(TmuxOutput, ADeadPaneWithoutItsStatusYetSaysSo) {
  PaneMap panes = parse_pane_map("p-0c41a9e2|1||1000|claude|/srv\np-7be03f51|1|0|1000|claude|/srv", 1000);
  EXPECT_TRUE(panes.at("0c41a9e2").dead);
  EXPECT_FALSE(panes.at("0c41a9e2").exit_known);
  EXPECT_TRUE(panes.at("7be03f51").exit_known);
  EXPECT_EQ(panes.at("7be03f51").exit_status, 0);
}

TEST(TmuxOutput, PaneMapKeepsAFolderWithBars) {
  PaneMap panes = parse_pane_map("p-0c41a9e2|0||1000|bash|/home/ana/a|b|c", 1060);
  EXPECT_EQ(panes.at("0c41a9e2").live_cwd, "/home/ana/a|b|c");
  EXPECT_EQ(panes.at("0c41a9e2").idle, 60u);
}

// npm's launchers run as "node <their bin path>": the script's name says
// which agent the pane runs.
TEST(TmuxOutput, ScriptNameIsTheFirstArgumentPastTheOptions) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string_view> cases[] = {
      {"node\0/home/ana/.npm-global/bin/codex\0--model\0x\0"s, "codex"},
      {"/usr/bin/node\0--no-warnings\0/usr/lib/node_modules/@openai/codex/bin/codex.js\0"s, "codex"},
      {"node\0cli.mjs\0"s, "cli"},
      {"node\0tool.cjs"s, "tool"},
      {"node\0.js\0"s, ".js"},
      {"node\0claude.json\0"s, "claude.json"},
      {"node\0"s, ""},
      {"node\0--inspect\0"s, ""},
      {"node\0\0codex\0"s, "codex"},
      {""s, ""},
  };
  for (const auto& [cmdline, script] : cases) EXPECT_EQ(script_name(cmdline), script) << cmdline;
}

TEST(TmuxOutput, PaneReadinessWaitsForZshToDrawItsPrompt) {
  const std::pair<std::string_view, bool> cases[] = {
      {"0|zsh|0|0", false}, {"0|zsh|3|0", true},      {"0|-zsh|0|1", true},
      {"1|zsh|0|0", true},  {"0|bash|5|1", false},    {"0|zsh|0|11", false},
      {"", true},           {"00|zsh|5|1", true},     {"0", false},
      {"0|zsh", false},     {"0|zsh|70000|0", false}, {"0|zsh|0|1|x", true},
  };
  for (const auto& [answer, ready] : cases) EXPECT_EQ(pane_ready(answer), ready) << answer;
}

}  // namespace
}  // namespace corvanel::daemon::tmux
