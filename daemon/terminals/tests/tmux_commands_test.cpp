// The command layer against a real tmux server on a private socket.

#include "daemon/terminals/tmux_commands.hpp"

#include <gtest/gtest.h>

#include "daemon/terminals/lifecycle.hpp"
#include "daemon/terminals/process_tree.hpp"
#include "daemon/terminals/tests/registry_fixture.hpp"
#include "daemon/terminals/tmux_run.hpp"

namespace corvanel::daemon::testing {
namespace {

using tmux::Task;

class TmuxCommands : public ::testing::Test {
 protected:
  // A registered shell terminal in a fresh folder.
  std::string shell_terminal(const std::string& folder_name = "work", std::uint16_t cols = 80,
                             std::uint16_t rows = 24) {
    TerminalSpec plan;
    plan.cwd = home.folder(folder_name).string();
    plan.cols = cols;
    plan.rows = rows;
    auto made = run(create_terminal(home.registry(), plan));
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : display_session_error(made.error()));
    if (!made.ok()) return {};
    // Typing starts once the shell shows its prompt.
    EXPECT_TRUE(eventually([&] { return screen(made->id).find_first_not_of(" \n") != std::string::npos; }));
    return made->id;
  }

  std::string screen(const std::string& id, bool styled = false) {
    auto captured = run(tmux::capture_pane(home.registry(), id, styled));
    return captured.ok() ? *captured : std::string();
  }

  bool screen_shows(const std::string& id, std::string_view text, bool styled = false) {
    return eventually([&] { return screen(id, styled).find(text) != std::string::npos; });
  }

  RegistryHome home;
};

TEST_F(TmuxCommands, TypedLineRunsAndShowsOnTheScreenWithAndWithoutEscapes) {
  std::string id = shell_terminal();
  ASSERT_TRUE(run(tmux::send_keys(home.registry(), id, {"printf '\\033[31m%s\\033[0m\\n' RE''D", "Enter"})).ok());
  ASSERT_TRUE(screen_shows(id, "\nRED")) << screen(id);
  std::string plain = screen(id);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_TRUE(screen_shows(id, "\x1b[31mRED", true));

  // Bytes go in as they are: a line, carriage return and all.
  ASSERT_TRUE(run(tmux::send_bytes(home.registry(), id, "echo by''tes\r")).ok());
  EXPECT_TRUE(screen_shows(id, "\nbytes"));

  auto cursor = run(tmux::capture_pane_cursor(home.registry(), id));
  ASSERT_TRUE(cursor.ok());
  ASSERT_TRUE(cursor->cursor.has_value());
  EXPECT_NE(cursor->screen.find("bytes"), std::string::npos);
}

TEST_F(TmuxCommands, WindowSizeIsClampedAtCreationAndFollowsResize) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  std::string small = shell_terminal("small", 10, 3);
  EXPECT_EQ(*run(tmux::window_size(home.registry(), small)), Size(20, 5));

  std::string huge = shell_terminal("huge", 1000, 1000);
  EXPECT_EQ(*run(tmux::window_size(home.registry(), huge)), Size(500, 300));

  ASSERT_TRUE(run(tmux::resize_window(home.registry(), small, 33, 9)).ok());
  EXPECT_EQ(*run(tmux::window_size(home.registry(), small)), Size(33, 9));

  // A session that is gone has no size and is no error.
  auto gone = run(tmux::window_size(home.registry(), "00000000"));
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone, std::nullopt);
  EXPECT_TRUE(run(tmux::resize_window(home.registry(), "00000000", 40, 10)).ok());
}

TEST_F(TmuxCommands, PaneMapKeepsAFolderWithABarAndIgnoresOtherSessions) {
  std::string id = shell_terminal("left|right");
  home.tmux({"new-session", "-d", "-s", "main"});
  auto panes = run(tmux::list_panes_all(home.registry()));
  ASSERT_TRUE(panes.ok());
  ASSERT_EQ(panes->size(), 1u);
  const LivePane& pane = panes->at(id);
  EXPECT_EQ(pane.live_cwd, home.folder("left|right").string());
  EXPECT_TRUE(pane.running);
  EXPECT_FALSE(pane.dead);
  EXPECT_EQ(pane.command, "sh");
}

// The server going away under listed terminals is told once; a server
// that was never there (no terminal made yet) is not.
TEST_F(TmuxCommands, TheLossOfTheServerIsLoggedOnce) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run(tmux::list_panes_all(home.registry())).ok());
  std::string id = shell_terminal();
  ASSERT_EQ(run(tmux::list_panes_all(home.registry()))->size(), 1u);
  home.tmux({"kill-server"});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run(tmux::list_panes_all(home.registry()))->empty());
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string line = "the tmux server has ended, and the terminals with it (";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
}

TEST_F(TmuxCommands, EndedPaneStaysWithItsExitStatus) {
  std::string id = shell_terminal();
  ASSERT_TRUE(run(tmux::send_keys(home.registry(), id, {"exit 3", "Enter"})).ok());
  // tmux may show the pane dead before it has collected the status; tmux
  // 3.3 at times leaves the shell unreaped until another child of the
  // server ends, which a run-shell provides.
  EXPECT_TRUE(eventually([&] {
    auto panes = run(tmux::list_panes_all(home.registry()));
    if (panes.ok() && panes->contains(id) && panes->at(id).dead && panes->at(id).exit_status == 3) return true;
    (void)run(tmux::run_tmux(home.registry().tmux_server(), {"run-shell", "true"}));
    return false;
  }));
}

TEST_F(TmuxCommands, NoServerGivesAnEmptyMap) {
  auto panes = run(tmux::list_panes_all(home.registry()));
  ASSERT_TRUE(panes.ok());
  EXPECT_TRUE(panes->empty());
  EXPECT_TRUE(run(tmux::pane_pids(home.registry(), "00000000")).empty());
  run(tmux::kill_session(home.registry(), "00000000"));
}

TEST_F(TmuxCommands, PasteWithLineBreaksArrivesAsOneBracketedPaste) {
  std::string id = shell_terminal();
  fs::path out = home.folder("work") / "pasted";
  // The program asks for bracketed paste and keeps the 29 raw bytes it gets.
  std::string reader = "printf '\\033[?2004h'; stty raw -echo; head -c 29 > " + out.string() + "; stty sane";
  ASSERT_TRUE(run(tmux::send_keys(home.registry(), id, {reader, "Enter"})).ok());
  ASSERT_TRUE(eventually([&] {
    auto panes = run(tmux::list_panes_all(home.registry()));
    return panes.ok() && panes->at(id).command == "head";
  }));
  ASSERT_TRUE(run(tmux::paste_text(home.registry(), id, "line one\nline two")).ok());
  ASSERT_TRUE(eventually([&] { return read_file(out).size() == 29; }));
  EXPECT_EQ(read_file(out), "\x1b[200~line one\rline two\x1b[201~");
  // The buffer is gone after the paste.
  EXPECT_EQ(home.tmux({"list-buffers"}), "");
}

TEST_F(TmuxCommands, PastesAtTheSameTimeBothArrive) {
  std::string id = shell_terminal();
  fs::path out = home.folder("work") / "both";
  ASSERT_TRUE(run(tmux::send_keys(home.registry(), id,
                                  {"stty raw -echo; head -c 2 > " + out.string() + "; stty sane", "Enter"}))
                  .ok());
  ASSERT_TRUE(eventually([&] {
    auto panes = run(tmux::list_panes_all(home.registry()));
    return panes.ok() && panes->at(id).command == "head";
  }));
  boost::asio::io_context io;
  std::optional<SessionResult<void>> first, second;
  spawn_into(io, tmux::paste_text(home.registry(), id, "A"), first);
  spawn_into(io, tmux::paste_text(home.registry(), id, "B"), second);
  io.run();
  EXPECT_TRUE(first->ok());
  EXPECT_TRUE(second->ok());
  ASSERT_TRUE(eventually([&] { return read_file(out).size() == 2; }));
  std::string both = read_file(out);
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, "AB");
}

TEST_F(TmuxCommands, HistoryGivesTheNewestLinesJoined) {
  std::string id = shell_terminal("work", 20, 5);
  ASSERT_TRUE(
      run(tmux::send_keys(home.registry(), id, {"seq 1 300; echo 0123456789012345678901234567890123456789", "Enter"}))
          .ok());
  ASSERT_TRUE(screen_shows(id, "\n300\n"));
  auto history = run(tmux::capture_history(home.registry(), id, 3));
  ASSERT_TRUE(history.ok());
  std::vector<std::string> lines;
  std::string_view rest = *history;
  for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
    lines.emplace_back(rest.substr(0, nl));
  }
  lines.emplace_back(rest);
  ASSERT_EQ(lines.size(), 3u) << *history;
  EXPECT_EQ(lines[0], "300");
  // A line wider than the window comes back whole.
  EXPECT_EQ(lines[1], "0123456789012345678901234567890123456789");
}

TEST_F(TmuxCommands, PanePidsAndDescendantsSeeTheProcessTree) {
  std::string id = shell_terminal();
  ASSERT_TRUE(run(tmux::send_keys(home.registry(), id, {"sh -c 'sleep 1000; :' &", "Enter"})).ok());
  std::vector<std::uint32_t> panes = run(tmux::pane_pids(home.registry(), id));
  ASSERT_EQ(panes.size(), 1u);
  std::vector<std::uint32_t> tree;
  ASSERT_TRUE(eventually([&] {
    tree.clear();
    run(tmux::child_pids(panes[0], tree));
    return tree.size() == 2;
  }));
  EXPECT_EQ(parent_of(tree[0]), panes[0]);
  EXPECT_EQ(parent_of(tree[1]), tree[0]);
}

// A tmux that only notes that it was started.
class CountingTmux : public ::testing::Test {
 protected:
  CountingTmux() {
    fs::path bin = home.folder("bin");
    fs::path program = bin / "tmux";
    write_file(program, "#!/bin/sh\necho \"$@\" >> " + (bin / "calls").string() + "\n");
    fs::permissions(program, fs::perms::owner_all);
    calls = bin / "calls";
    fs::create_directories(home.home());
    sessions = std::make_shared<Sessions>(
        home.paths(), daemon::TmuxServer{program, "unused", home.home() / "tmux.conf"}, TermTable{}, clock);
  }

  RegistryHome home;
  base::SystemClock clock;
  fs::path calls;
  std::shared_ptr<Sessions> sessions;
};

TEST_F(CountingTmux, UnknownOrMalformedTerminalStartsNoProcess) {
  Sessions& registry = *sessions;
  for (std::string id : {"0c41a9e2", "=main:", "p-x", "0C41A9E2", "0c41a9e", "0c41a9e2;kill-server"}) {
    SessionError missing = SessionError::no_such_term(id);
    EXPECT_EQ(run(tmux::send_keys(registry, id, {"Enter"})).error(), missing);
    EXPECT_EQ(run(tmux::send_bytes(registry, id, "x")).error(), missing);
    EXPECT_EQ(run(tmux::paste_text(registry, id, "x")).error(), missing);
    EXPECT_EQ(run(tmux::capture_history(registry, id, 10)).error(), missing);
    EXPECT_EQ(run(kill_terminal(registry, id)).error(), missing);
  }
  // The operations without a registry check still refuse ids of another form.
  for (std::string id : {"=main:", "", "0c41a9e2:1"}) {
    EXPECT_FALSE(run(tmux::capture_pane(registry, id, false)).ok());
    EXPECT_FALSE(run(tmux::capture_pane_cursor(registry, id)).ok());
    EXPECT_FALSE(run(tmux::window_size(registry, id)).ok());
    EXPECT_FALSE(run(tmux::resize_window(registry, id, 20, 5)).ok());
    EXPECT_TRUE(run(tmux::pane_pids(registry, id)).empty());
    run(tmux::kill_session(registry, id));
  }
  EXPECT_FALSE(fs::exists(calls));
}

TEST_F(CountingTmux, HungTmuxIsStoppedWithAClearText) {
  write_file(sessions->tmux_server().program, "#!/bin/sh\nexec sleep 60\n");
  auto started = std::chrono::steady_clock::now();
  auto captured = run(tmux::capture_pane(*sessions, "0c41a9e2", false));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(captured.ok());
  EXPECT_EQ(display_session_error(captured.error()), "tmux: no answer within 10 seconds");
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
}  // namespace corvanel::daemon::testing
