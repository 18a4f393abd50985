// Creating, listing and ending terminals on a real private tmux server.

#include "daemon/terminals/lifecycle.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>

#include <algorithm>

#include "daemon/terminals/tests/registry_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "daemon/terminals/tmux_commands.hpp"
#include "daemon/terminals/tmux_server.hpp"

namespace corvanel::daemon::testing {
namespace {

using corvanel::testing::TempFolder;

class Lifecycle : public ::testing::Test {
 protected:
  // What the agents' layer tells the registry, as far as these cases need.
  Lifecycle() {
    home.registry().know_agents(
        {{"claude", KnownAgent{.display_name = "Claude Code",
                               .sign_in_command = "claude auth login",
                               .resume_args = [](std::string_view id) { return " --resume " + std::string(id); }}},
         {"codex", KnownAgent{.display_name = "Codex", .sign_in_command = "codex login --device-auth"}}});
  }

  SessionResult<Term> create(TerminalSpec plan) { return run(create_terminal(home.registry(), std::move(plan))); }

  TerminalSpec spec_in(const std::string& folder, std::string agent = "") {
    TerminalSpec plan;
    plan.cwd = home.folder(folder).string();
    plan.agent = std::move(agent);
    plan.cols = 80;
    plan.rows = 24;
    return plan;
  }

  std::string saved() { return read_file(home.home() / "state.json"); }

  // The command lines of the pane's processes and all below them.
  std::vector<std::string> pane_tree_commands(const std::string& id) {
    std::vector<std::uint32_t> pids = run(tmux::pane_pids(home.registry(), id));
    if (pids.empty()) return {};
    run(tmux::child_pids(pids[0], pids));
    std::vector<std::string> commands;
    for (std::uint32_t pid : pids) {
      std::string line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
      std::replace(line.begin(), line.end(), '\0', ' ');
      if (!line.empty()) line.pop_back();
      commands.push_back(line);
    }
    return commands;
  }

  RegistryHome home;
};

bool process_alive(std::uint32_t pid) {
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

TEST_F(Lifecycle, ShellTerminalIsSavedNamedAfterItsFolderAndRunsTheShell) {
  auto made = create(spec_in("proj"));
  ASSERT_TRUE(made.ok()) << display_session_error(made.error());
  EXPECT_TRUE(tmux::is_terminal_id(made->id));
  EXPECT_EQ(made->name, "proj");
  EXPECT_EQ(made->agent, "shell");
  EXPECT_FALSE(made->marked);
  EXPECT_EQ(made->cwd, home.folder("proj").string());
  EXPECT_TRUE(home.has_session(made->id));
  EXPECT_NE(saved().find("\"id\": \"" + made->id + "\""), std::string::npos);

  auto live = run(live_terminals(home.registry()));
  ASSERT_TRUE(live.ok());
  ASSERT_EQ(live->terms.size(), 1u);
  EXPECT_EQ(live->terms[0], *made);
  EXPECT_TRUE(live->panes.at(made->id).running);

  // The pane knows which terminal it is.
  ASSERT_TRUE(
      run(tmux::send_keys(home.registry(), made->id, {"echo \"[$CORVANEL_TERM]\" \"[$CORVANEL_HOME]\"", "Enter"}))
          .ok());
  std::string expected = "[" + made->id + "] [" + home.home().string() + "]";
  EXPECT_TRUE(eventually([&] {
    auto screen = run(tmux::capture_pane(home.registry(), made->id, false));
    return screen.ok() && screen->find("\n" + expected) != std::string::npos;
  }));
}

TEST_F(Lifecycle, AgentTerminalRunsItsStartCommandThroughTheMarker) {
  home.registry().set_start_command("codex", "sleep 1000");
  TerminalSpec plan = spec_in("site", "codex");
  plan.launch = LaunchOptions{" 30", Preset{"gpt-5", "high", "auto"}};
  auto made = create(plan);
  ASSERT_TRUE(made.ok()) << display_session_error(made.error());
  EXPECT_EQ(made->name, "Codex \u00B7 site");
  EXPECT_TRUE(made->marked);
  EXPECT_TRUE(eventually([&] { return command_started(home.registry(), made->id); }));
  // The launch options follow the start command.
  EXPECT_TRUE(eventually([&] {
    auto commands = pane_tree_commands(made->id);
    return std::find(commands.begin(), commands.end(), "sleep 1000 30") != commands.end();
  }));
  auto preset = pending_preset(home.registry(), made->id);
  ASSERT_TRUE(preset.has_value());
  EXPECT_EQ(preset->model, "gpt-5");
}

TEST_F(Lifecycle, MissingFolderLeavesNothingBehind) {
  TerminalSpec plan;
  plan.cwd = (home.folder("x") / "nope").string();
  auto made = create(plan);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(display_session_error(made.error()), "not a directory: " + plan.cwd);
  EXPECT_FALSE(fs::exists(home.home() / "state.json"));
  EXPECT_FALSE(fs::exists(home.home() / "started"));
  auto panes = run(tmux::list_panes_all(home.registry()));
  ASSERT_TRUE(panes.ok());
  EXPECT_TRUE(panes->empty());

  fs::path file = home.folder("x") / "file";
  write_file(file, "x");
  plan.cwd = file.string();
  EXPECT_EQ(create(plan).error(), SessionError::bad_dir(file.string()));
}

TEST_F(Lifecycle, CreateThatCannotBeSavedLeavesNoTerminal) {
  Sessions& registry = home.registry();
  // Not even root can replace a folder that holds a file with a file.
  fs::create_directories(home.home() / "state.json" / "in-the-way");

  ::testing::internal::CaptureStderr();
  auto made = create(spec_in("proj"));
  std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().kind, SessionError::Kind::Io);
  std::string text = display_session_error(made.error());
  EXPECT_EQ(text.rfind("cannot write " + (home.home() / "state.json").string() + ": ", 0), 0u) << text;
  EXPECT_NE(logged.find(text), std::string::npos) << logged;

  // Neither in memory nor in tmux: what a restart would find.
  EXPECT_TRUE(registry.lock_terms()->empty());
  auto panes = run(tmux::list_panes_all(registry));
  ASSERT_TRUE(panes.ok());
  EXPECT_TRUE(panes->empty());

  fs::remove_all(home.home() / "state.json");
  auto again = create(spec_in("proj"));
  ASSERT_TRUE(again.ok()) << display_session_error(again.error());
  EXPECT_TRUE(home.has_session(again->id));
}

TEST_F(Lifecycle, KillThatCannotBeSavedSaysSoAndTheNextSaveDropsTheRecord) {
  auto made = create(spec_in("proj"));
  ASSERT_TRUE(made.ok()) << display_session_error(made.error());
  fs::path state = home.home() / "state.json";
  fs::remove(state);
  fs::create_directories(state / "in-the-way");

  ::testing::internal::CaptureStderr();
  auto killed = run(kill_terminal(home.registry(), made->id));
  std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error().kind, SessionError::Kind::Io);
  std::string text = display_session_error(killed.error());
  EXPECT_EQ(text.rfind("cannot write " + state.string() + ": ", 0), 0u) << text;
  EXPECT_NE(logged.find(text), std::string::npos) << logged;
  // Gone all the same.
  EXPECT_FALSE(home.has_session(made->id));
  EXPECT_FALSE(find_terminal(home.registry(), made->id));

  fs::remove_all(state);
  auto other = create(spec_in("other"));
  ASSERT_TRUE(other.ok()) << display_session_error(other.error());
  EXPECT_EQ(saved().find(made->id), std::string::npos) << saved();
  EXPECT_NE(saved().find(other->id), std::string::npos) << saved();
}

TEST_F(Lifecycle, TildeFolderIsTheHomeFolder) {
  const char* saved_home = std::getenv("HOME");
  std::string before = saved_home ? saved_home : "";
  setenv("HOME", home.folder("person").c_str(), 1);
  TerminalSpec plan;
  plan.cwd = "~";
  auto made = create(plan);
  unsetenv("HOME");
  auto without = create(plan);  // the user database's home folder
  setenv("HOME", before.c_str(), 1);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->cwd, home.folder("person").string());
  EXPECT_EQ(made->name, "person");
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(without->cwd, std::string(::getpwuid(::getuid())->pw_dir));
}

TEST_F(Lifecycle, AgentsThatCannotStartFailWithTheirOwnText) {
  struct Case {
    std::string agent;
    std::string target;
    std::string text;
  };
  home.registry().set_start_command("claude", "claude");
  const Case cases[] = {
      {"codex", "", "unknown agent: codex"},
      {"login", "nobody", "unknown agent: nobody"},
      {"claude", "../../etc", "tmux: Claude Code cannot go on with that conversation"},
  };
  for (const Case& c : cases) {
    TerminalSpec plan = spec_in("a", c.agent);
    plan.target = c.target;
    auto made = create(plan);
    ASSERT_FALSE(made.ok()) << c.agent;
    EXPECT_EQ(display_session_error(made.error()), c.text);
  }
  EXPECT_FALSE(fs::exists(home.home() / "state.json"));
}

TEST_F(Lifecycle, AgentKindBuildsStartResumeAndSignInCommands) {
  Sessions& registry = home.registry();
  registry.set_start_command("claude", "'/opt/claude start'");
  using Command = std::optional<std::string>;
  EXPECT_EQ(*run(agent_kind(registry, "shell", "", std::nullopt)), Command());
  EXPECT_EQ(*run(agent_kind(registry, "claude", "", " --model x")), Command("'/opt/claude start' --model x"));
  EXPECT_EQ(*run(agent_kind(registry, "claude", "abc-1_2", " --model x")),
            Command("'/opt/claude start' --resume abc-1_2"));
  EXPECT_EQ(*run(agent_kind(registry, "login", "codex", std::nullopt)), Command("codex login --device-auth"));
}

TEST_F(Lifecycle, ResumeCommandIsTheKnownAgentsFormForAPlainIdOnly) {
  Sessions& registry = home.registry();
  registry.know_agents(
      {{"robot", KnownAgent{.display_name = "Robot", .resume_args = [](std::string_view id) {
                              return " --again " + std::string(id);
                            }}},
       {"mute", KnownAgent{.display_name = "Mute"}}});
  EXPECT_EQ(registry.resume_command("robot", "robot", "x1"), "robot --again x1");
  EXPECT_EQ(registry.resume_command("robot", "robot", "x; rm -rf /"), std::nullopt);
  EXPECT_EQ(registry.resume_command("mute", "mute", "x1"), std::nullopt);
  EXPECT_EQ(registry.resume_command("shell", "sh", "x1"), std::nullopt);
}

TEST_F(Lifecycle, AgentKindWaitsForTheRunningAgentSetUp) {
  Sessions& registry = home.registry();
  registry.agent_setup_running().send(true);
  boost::asio::io_context io;
  std::optional<SessionResult<std::optional<std::string>>> answer;
  spawn_into(io, agent_kind(registry, "opencode", "", std::nullopt), answer);
  std::thread setup([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    registry.set_start_command("opencode", "opencode");
    registry.agent_setup_running().send(false);
  });
  io.run();
  setup.join();
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(**answer, std::optional<std::string>("opencode"));
}

TEST_F(Lifecycle, KillEndsAChildThatIgnoresTermAfterTheGrace) {
  auto made = create(spec_in("k"));
  ASSERT_TRUE(made.ok());
  fs::path pid_file = home.folder("k") / "pid";
  std::string stubborn = "sh -c 'trap \"\" TERM; echo $$ > " + pid_file.string() + "; while :; do sleep 1; done'";
  ASSERT_TRUE(run(tmux::send_keys(home.registry(), made->id, {stubborn, "Enter"})).ok());
  ASSERT_TRUE(eventually([&] { return read_file(pid_file).size() > 1; }));
  std::uint32_t pid = static_cast<std::uint32_t>(std::stoul(read_file(pid_file)));
  ASSERT_TRUE(process_alive(pid));

  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(kill_terminal(home.registry(), made->id)).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  EXPECT_FALSE(home.has_session(made->id));
  EXPECT_FALSE(find_terminal(home.registry(), made->id));
  EXPECT_EQ(saved(), "[]");
}

TEST_F(Lifecycle, KillOfAQuietShellDoesNotWaitAndAnAgentKillRemovesItsMarker) {
  home.registry().set_start_command("claude", "sleep 1000");
  auto agent = create(spec_in("q", "claude"));
  ASSERT_TRUE(agent.ok());
  ASSERT_TRUE(eventually([&] { return fs::exists(started_marker(home.home(), agent->id)); }));
  auto shell = create(spec_in("q"));
  ASSERT_TRUE(shell.ok());

  // A shell with no children: no signal, no pause.
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(kill_terminal(home.registry(), shell->id)).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  EXPECT_FALSE(home.has_session(shell->id));

  ASSERT_TRUE(run(kill_terminal(home.registry(), agent->id)).ok());
  EXPECT_FALSE(home.has_session(agent->id));
  EXPECT_FALSE(fs::exists(started_marker(home.home(), agent->id)));
  EXPECT_EQ(saved(), "[]");
}

// Closing the last terminal ends the tmux server; a terminal made at that
// moment meets the server on its way out ("server exited unexpectedly", as
// the stand-in tmux answers the first new-session) and is made on a new one.
TEST(LifecycleServerExit, ATerminalMadeAsTheServerEndsIsMadeOnANewOne) {
  const char* path = std::getenv("PATH");
  std::string saved = path ? path : "";
  std::optional<fs::path> found = find_tmux_in(saved, std::nullopt);
  ASSERT_TRUE(found);
  const std::string real = found->string();
  TempFolder bin;
  fs::path mark = bin.path() / "refused";
  write_file(bin.path() / "tmux",
             "#!/bin/sh\n"
             "case \" $* \" in *\" new-session \"*)\n"
             "  if [ ! -e '" + mark.string() + "' ]; then : > '" + mark.string() + "'\n"
             "    echo 'server exited unexpectedly' >&2; exit 1; fi;;\n"
             "esac\n"
             "exec '" + real + "' \"$@\"\n");
  fs::permissions(bin.path() / "tmux", fs::perms::owner_all);
  ::setenv("PATH", (bin.path().string() + ":" + saved).c_str(), 1);
  {
    RegistryHome home;
    TerminalSpec plan;
    plan.cwd = home.folder("x").string();
    plan.cols = 80;
    plan.rows = 24;
    auto made = run(create_terminal(home.registry(), std::move(plan)));
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : display_session_error(made.error()));
    EXPECT_TRUE(fs::exists(mark)) << "the stand-in never refused";
    if (made.ok()) {
      EXPECT_TRUE(home.has_session(made->id));
    }
  }
  ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(Lifecycle, LiveTerminalsListsRecordsOldestFirstWithoutAServer) {
  {
    auto table = home.registry().lock_terms();
    for (auto [id, at] : {std::pair{"0000000b", 2000u}, std::pair{"0000000a", 1000u}}) {
      StoredTerm record;
      record.term.id = id;
      record.term.name = id;
      record.term.cwd = "/";
      record.term.agent = "shell";
      record.term.created_at = at;
      table->insert_or_assign(id, record);
    }
  }
  auto live = run(live_terminals(home.registry()));
  ASSERT_TRUE(live.ok());
  ASSERT_EQ(live->terms.size(), 2u);
  EXPECT_EQ(live->terms[0].id, "0000000a");
  EXPECT_EQ(live->terms[1].id, "0000000b");
  EXPECT_TRUE(live->panes.empty());
}

}  // namespace
}  // namespace corvanel::daemon::testing
