#pragma once
// A host state on a private tmux server whose clock a test moves, and
// terminals of a stand-in agent written as a small shell script, for the
// upkeep the terminal list runs.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/clock.hpp"
#include "daemon/requests/tests/queue_fixture.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon::testing {

struct UpkeepHost : QueueHost {
  base::ManualClock clock;
  UpkeepHost() : QueueHost(clock) {
    // With job control the agent, not the shell, is the pane's program.
    setenv("SHELL", "/bin/bash", 1);
  }

  // `agent` starts `bin/<name>`, a shell script of `body`; the script is
  // run under a shell linked as `name`, so tmux names the pane after it.
  void script(const std::string& agent, const std::string& name, const std::string& body) {
    fs::path bin = home.folder("bin");
    // Each its own file: a pane still starting reads the one it was given.
    fs::path file = bin / (name + (scripts_++ == 0 ? std::string() : std::to_string(scripts_)) + ".sh");
    write_file(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
    std::error_code ignored;
    fs::create_symlink("/bin/sh", bin / name, ignored);
    host->sessions->set_start_command(agent, (bin / name).string() + " " + file.string());
  }

  int scripts_ = 0;

  std::string screen(const std::string& term) {
    auto captured = run(capture_screen(*host->sessions, term));
    return captured ? *captured : std::string();
  }

  LiveTerminals live() {
    auto joined = run(live_terminals(*host->sessions));
    EXPECT_TRUE(joined) << display_session_error(joined.error());
    return joined ? std::move(*joined) : LiveTerminals{};
  }

  bool pane_dead(const std::string& term) {
    return eventually([&] {
      LiveTerminals joined = live();
      auto pane = joined.panes.find(term);
      return pane != joined.panes.end() && pane->second.dead;
    });
  }
  bool screen_holds(const std::string& term, const std::string& text) {
    return eventually([&] { return screen(term).find(text) != std::string::npos; });
  }
};

}  // namespace corvanel::daemon::testing
