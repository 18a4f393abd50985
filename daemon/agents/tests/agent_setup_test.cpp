// The agent set-up at start: the probe of the login shell against shells
// that greet, print nothing, hang or cannot read the probe, and each agent
// set up on its own from what the probe found.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "base/tests/run_until_done.hpp"
#include "daemon/agents/agent_setup.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::CapturedStderr;
using testing::ScopedEnv;
using testing::TempHome;
using Found = std::optional<std::vector<std::string>>;

// SETUP_FAKES is a macro set by the build. The fake shells lie directly in this folder and the
// fake agents in its bin folder.
const std::string kFakes = SETUP_FAKES;
// No value means that the probe gave no answer, and then every agent is set up. An empty list is
// different: the probe answered and found none, so nothing is set up.
const Found kAll = std::nullopt;

template <class T>
T run(boost::asio::awaitable<T> work) {
  // The context lives only for this call, so each probe starts on an empty event loop and the test
  // gets a plain value back.
  boost::asio::io_context io;
  return base::testing::run_until_done(io, std::move(work));
}

// A home with the terminal registry opened on it; no tmux server is started.
class RegistryHome {
 public:
  // A constructor cannot use ASSERT_*, so a registry that does not open ends the whole test
  // program. After construction registry_ is set.
  RegistryHome() {
    auto opened = open_sessions(home_.paths(), clock_);
    if (!opened) std::abort();
    registry_ = std::move(*opened);
  }
  const HomePaths& paths() const { return home_.paths(); }
  std::filesystem::path folder(const std::string& name) const {
    std::filesystem::create_directories(home_.root() / name);
    return home_.root() / name;
  }
  Sessions& registry() { return *registry_; }
  // For code that has to hold the registry itself, such as prepare_agents. The reference from
  // registry() is good only as long as this home.
  std::shared_ptr<Sessions> shared() { return registry_; }

 private:
  // Members go in reverse order: the share in the registry is dropped before the clock and the
  // home folder it was opened with.
  TempHome home_;
  base::SystemClock clock_;
  std::shared_ptr<Sessions> registry_;
};

TEST(KnownAgents, EachDriverNamesItsAgentAndItsResumeAndSignInCommands) {
  const KnownAgents known = known_agents(own_agent_drivers());
  struct Case {
    std::string_view agent, shown, sign_in, resumed;
  };
  const Case cases[] = {
      {"claude", "Claude Code", "env BROWSER=true claude auth login", "claude --resume x1"},
      {"codex", "Codex", "codex login --device-auth", "codex resume x1"},
      {"opencode", "OpenCode", "opencode auth login", "opencode -s x1"},
  };
  // With the sizes equal and each name found, the cases are the whole map, so a new driver fails
  // here until it gets a row.
  ASSERT_EQ(known.size(), std::size(cases));
  for (const Case& c : cases) {
    const KnownAgent& agent = known.find(c.agent)->second;
    EXPECT_EQ(agent.display_name, c.shown);
    EXPECT_EQ(agent.sign_in_command, c.sign_in);
    ASSERT_NE(agent.resume_args, nullptr) << c.agent;
    // resume_args gives only what follows the command name, its leading space included: "codex" +
    // " resume x1".
    EXPECT_EQ(std::string(c.agent) + agent.resume_args("x1"), c.resumed);
  }
}

TEST(AgentSetup, ThePathComesFromTheFirstMarkerLine) {
  // The marker counts only at the start of a line, the first one wins, and a carriage return at
  // the end is dropped. A marker with nothing after it is still an answer, the empty path; only
  // output without a marker line gives no value.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"CORVANEL-PATH:/usr/bin:/bin\n", "/usr/bin:/bin"},
      {"Welcome!\nCORVANEL-FOUND:claude\nCORVANEL-PATH:/a\nCORVANEL-PATH:/b\n", "/a"},
      {"CORVANEL-PATH:/a:/b\r\n", "/a:/b"},
      {"CORVANEL-PATH:/no/line/feed", "/no/line/feed"},
      {"CORVANEL-PATH:\n", ""},
      {" CORVANEL-PATH:/indented\n", std::nullopt},
      {"", std::nullopt},
      {"bash: no job control in this shell\n", std::nullopt},
  };
  for (const auto& [output, path] : cases) EXPECT_EQ(probe_path(output), path) << output;
}

TEST(AgentSetup, AgentsAreLookedUpOnThatPath) {
  EXPECT_EQ(agents_on_path(kFakes + "/bin"), (std::vector<std::string>{"claude", "codex"}));
  // A folder that does not exist and the empty entry between the two colons add nothing, and the
  // search goes on to the folder after them.
  EXPECT_EQ(agents_on_path("/nonexistent::" + kFakes + "/bin"), (std::vector<std::string>{"claude", "codex"}));
  EXPECT_EQ(agents_on_path(""), std::vector<std::string>{});
  // The agents are one level further down, in bin; the lookup does not go into subfolders.
  EXPECT_EQ(agents_on_path(kFakes), std::vector<std::string>{});
}

TEST(AgentSetup, TheProbeOfEachKindOfLoginShell) {
  struct Case {
    std::string shell;
    Found found;
  };
  const Case cases[] = {
      // Its greeting is skipped; opencode is there but cannot be run.
      {"greeting-shell", std::vector<std::string>{"claude", "codex"}},
      {"crlf-shell", std::vector<std::string>{"claude", "codex"}},
      // No answer: every agent counts as present.
      {"silent-shell", kAll},
      {"fish-like-shell", kAll},
      {"hanging-shell", kAll},
      {"no-such-shell", kAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell);
    auto began = std::chrono::steady_clock::now();
    // A shell that never answers costs 500 ms. The 5 s allowed below is ten times that, which
    // leaves room for a slow machine.
    Found found = run(probe_agents(kFakes + "/" + c.shell, 500ms));
    EXPECT_EQ(found, c.found);
    // A hanging shell is killed at the limit, with its sleeping child.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  }
}

TEST(AgentSetup, ARealLoginShellAnswers) {
  RegistryHome home;
  // A login shell reads .profile from HOME. The new, empty folder keeps the settings of whoever
  // runs the tests out of the probe.
  ScopedEnv user_home("HOME", home.folder("user").string());
  Found found = run(probe_agents("/bin/sh", 20s));
  // Only the presence of an answer is checked, since which agents are on the path depends on the
  // machine.
  ASSERT_TRUE(found.has_value());
}

// Installers that note what they were asked and fail where told.
struct Recorder {
  std::vector<std::string> asked;
  // The installers keep a pointer to this Recorder, so it must outlive them. They come in the
  // order of kAgentNames, and only claude needs the tool.
  std::vector<AgentInstaller> installers(const std::string& failing = "") {
    std::vector<AgentInstaller> list;
    for (const std::string& name : kAgentNames) {
      list.push_back(AgentInstaller{
          .name = name,
          .needs_tool = name == "claude",
          .install = [this, name, failing](const HomePaths&, const std::optional<std::filesystem::path>&)
              -> Result<std::string> {
            // Noted before the failure is returned, so an agent that fails shows up in the list as
            // well.
            asked.push_back(name);
            if (name == failing) return fail("/home/x/" + name + ".json: Permission denied");
            return "start-" + name;
          },
      });
    }
    return list;
  }
};

// Gathers the registry's start commands into one map, so that a test compares the whole set and an
// agent too many fails it just as a missing one does.
std::map<std::string, std::string> start_commands(Sessions& registry) {
  std::map<std::string, std::string> out;
  for (const std::string& agent : registry.start_command_agents()) out[agent] = *registry.start_command(agent);
  return out;
}

TEST(AgentSetup, EachFoundAgentIsSetUp) {
  const std::filesystem::path tool = kFakes + "/bin/claude";  // any file that exists
  struct Case {
    Found found;
    std::optional<std::filesystem::path> tool;
    std::vector<std::string> asked;
  };
  // With kAll the agents are asked in the order of the installers. A found list may repeat a name
  // or hold an empty one: {"codex", "codex", ""} sets codex up once and nothing else. A tool path
  // where no file exists counts the same as no tool.
  const Case cases[] = {
      {kAll, tool, {"claude", "opencode", "codex"}},
      {std::vector<std::string>{"codex", "codex", ""}, tool, {"codex"}},
      {std::vector<std::string>{}, tool, {}},
      {std::vector<std::string>{"claude", "opencode"}, tool, {"claude", "opencode"}},
      // Claude Code's hooks call the tool: without it, no Claude Code.
      {kAll, std::nullopt, {"opencode", "codex"}},
      {kAll, kFakes + "/bin/no-corvanel", {"opencode", "codex"}},
  };
  for (const Case& c : cases) {
    RegistryHome home;
    Recorder recorder;
    install_agent_hooks(home.registry(), home.paths(), c.tool, c.found, recorder.installers());
    EXPECT_EQ(recorder.asked, c.asked);
    std::map<std::string, std::string> expected;
    // The registry must hold exactly what each installer returned, and nothing for the agents that
    // were not asked.
    for (const std::string& name : c.asked) expected[name] = "start-" + name;
    EXPECT_EQ(start_commands(home.registry()), expected);
  }
}

TEST(AgentSetup, AFailingAgentDoesNotStopTheOthers) {
  RegistryHome home;
  Recorder recorder;
  CapturedStderr err;
  install_agent_hooks(home.registry(), home.paths(), kFakes + "/bin/claude", kAll, recorder.installers("opencode"));
  // The failure becomes one line on stderr. opencode was asked but gets no start command, while
  // codex, which comes after it, still does.
  EXPECT_EQ(err.text(), "could not set up agents: /home/x/opencode.json: Permission denied\n");
  EXPECT_EQ(recorder.asked, (std::vector<std::string>{"claude", "opencode", "codex"}));
  EXPECT_EQ(start_commands(home.registry()),
            (std::map<std::string, std::string>{{"claude", "start-claude"}, {"codex", "start-codex"}}));
}

TEST(AgentSetup, TheTaskLowersTheFlagWhenDone) {
  for (const std::string shell : {"greeting-shell", "hanging-shell"}) {
    SCOPED_TRACE(shell);
    RegistryHome home;
    // prepare_agents is not given a shell; it takes the one to probe from SHELL.
    ScopedEnv login("SHELL", kFakes + "/" + shell);
    Sessions& registry = home.registry();
    // Raised first, so that the check below holds only if prepare_agents lowered the flag again.
    registry.agent_setup_running().send(true);
    Recorder recorder;
    run(prepare_agents(home.paths(), kFakes + "/bin/claude", home.shared(), recorder.installers(), 500ms));
    EXPECT_FALSE(registry.watch_agent_setup().borrow());
    // The greeting shell found claude and codex; the hanging one gave no answer.
    std::vector<std::string> expected = {"claude", "codex"};
    if (shell == "hanging-shell") expected = {"claude", "opencode", "codex"};
    EXPECT_EQ(recorder.asked, expected);
  }
}

// A start that fails later on drops the task and the runtime while the pool
// still sets the agents up: the set-up goes on with its own copies.
TEST(AgentSetup, TheSetUpOutlivesItsDroppedTask) {
  RegistryHome home;
  ScopedEnv login("SHELL", kFakes + "/greeting-shell");
  const std::filesystem::path tool = kFakes + "/bin/claude";
  // Two promises fix the order between the threads: `entered` tells the test that the installer is
  // running, and `go_on` holds the installer until the task and its io_context are gone.
  std::promise<void> entered;
  std::promise<void> go_on;
  // Passing {slow} below copies the installer and this future with it; a plain std::future could
  // not be copied.
  std::shared_future<void> released = go_on.get_future().share();
  std::filesystem::path seen_home;
  std::optional<std::filesystem::path> seen_tool;
  AgentInstaller slow{
      .name = "claude",
      .needs_tool = true,
      .install = [&, released](const HomePaths& paths, const std::optional<std::filesystem::path>& given)
          -> Result<std::string> {
        entered.set_value();
        // What is read from `paths` and `given` after this wait is read when the coroutine that
        // passed them on is already destroyed, so both must refer to copies that the set-up itself
        // keeps alive.
        released.wait();
        seen_home = paths.home;
        seen_tool = given;
        return "start-claude";
      },
  };
  {
    // At the end of this block the task is destroyed first and then the io_context, both while the
    // installer still waits.
    boost::asio::io_context io;
    std::future<void> started = entered.get_future();
    base::Task task = base::spawn(io.get_executor(), prepare_agents(home.paths(), tool, home.shared(), {slow}, 20s));
    const auto limit = std::chrono::steady_clock::now() + 30s;
    // The task cannot end while the installer waits, so the loop runs in slices of 10 ms and looks
    // at `entered` between them. Its 30 s are longer than the 20 s the probe may take.
    while (started.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < limit) {
      io.run_for(10ms);
    }
    ASSERT_EQ(started.wait_for(0s), std::future_status::ready);
  }
  go_on.set_value();
  const auto limit = std::chrono::steady_clock::now() + 30s;
  // No event loop is left to report the end, so the registry is polled. The installer sets
  // seen_home and seen_tool before it returns, and so before its command can appear here.
  while (!home.registry().start_command("claude") && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(home.registry().start_command("claude"), "start-claude");
  EXPECT_EQ(seen_home, home.paths().home);
  EXPECT_EQ(seen_tool, tool);
}

}  // namespace
}  // namespace corvanel::daemon
