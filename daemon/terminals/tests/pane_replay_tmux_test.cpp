// Replays of real tmux panes: a pane's replay, printed into a fresh pane of
// the same size, gives the same screen, modes and cursor.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.hpp"

#include "daemon/terminals/tests/tmux_fixture.hpp"
#include "daemon/terminals/tmux_link.hpp"

namespace corvanel::daemon {
namespace {

namespace fs = std::filesystem;
using testing::ControlClient;
using testing::TmuxServer;

using corvanel::testing::TempFolder;

bool wait_for_file(const fs::path& file) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(file) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(file);
}

// Starts a session that runs `script` and then touches a file; waits for it.
// Before the touch the pane asks tmux for the cursor position and reads the
// first byte of the answer: tmux parses a pane's output in order, so by then
// it has taken in all of the script's output.
void run_pane(const TmuxServer& server, const TempFolder& temp, const std::string& id, const std::string& script) {
  fs::path file = temp.path() / (id + ".sh");
  fs::path done = temp.path() / (id + ".done");
  std::ofstream(file) << "stty -icanon -echo min 1 time 0\n"
                      << script << "\nprintf '\\033[6n'\ndd bs=1 count=1 >/dev/null 2>&1\ntouch '" << done.string()
                      << "'\nexec sleep 1000\n";
  server.new_session(id, 80, 24, "/bin/sh '" + file.string() + "'");
  ASSERT_TRUE(wait_for_file(done)) << id;
}

PaneReplay replay_of(const TmuxServer& server, const std::string& id) {
  ControlClient client(server, id);
  EXPECT_TRUE(client.started());
  TmuxLink link;
  link.target = "=p-" + id + ":";
  client.write(request_replay(link, kFullReplayDepth));
  std::optional<PaneReplay> replay;
  client.read_until([&](const std::vector<TmuxEvent>& events) {
    for (const auto& event : events) {
      if (!std::holds_alternative<TmuxReply>(event)) continue;
      TmuxStep step = take_tmux_event(link, event);
      if (auto* r = std::get_if<PaneReplay>(&step)) replay = *r;
    }
    client.forget();
    return replay.has_value();
  });
  EXPECT_TRUE(replay.has_value());
  return replay.value_or(PaneReplay{});
}

struct PaneState {
  std::string screen;
  std::string modes;  // every mode field but the history size
};

PaneState state_of(const TmuxServer& server, const std::string& id) {
  std::string target = "=p-" + id + ":";
  std::string modes = server.tmux({"display-message", "-p", "-t", target, std::string(kModeLineFormat)});
  std::size_t history = 0;
  for (int commas = 0; commas < 15; ++commas) history = modes.find(',', history) + 1;
  modes.erase(history, modes.find(',', history) - history);
  return {server.tmux({"capture-pane", "-p", "-e", "-t", target}), modes};
}

struct Scene {
  const char* name;
  const char* script;
};

const Scene kScenes[] = {
    {"alternate screen",
     "printf '\\033[31mred\\033[0m plain \\033[1;4mbold\\033[0m\\n'\n"
     "i=1; while [ $i -le 40 ]; do echo \"history $i\"; i=$((i+1)); done\n"
     "printf '\\033[?1049h\\033[H\\033[2J\\033[1;32malt green\\033[0m\\n\\033[45m magenta \\033[0m'\n"
     "printf '\\033[3;18r\\033[?1h\\033=\\033[?1000h\\033[?1006h\\033[12;30H'"},
    {"origin mode",
     "printf 'top\\n\\033[44mblue background\\033[0m\\n'\n"
     "i=1; while [ $i -le 10 ]; do echo \"line $i\"; i=$((i+1)); done\n"
     "printf '\\033[5;20r\\033[?6h\\033[4h\\033[?25l\\033[?7l\\033[3;7H'"},
};

TEST(PaneReplayTmux, AReplayRecreatesThePane) {
  for (const Scene& scene : kScenes) {
    SCOPED_TRACE(scene.name);
    TmuxServer server;
    TempFolder temp;
    run_pane(server, temp, "a", scene.script);
    PaneReplay replay = replay_of(server, "a");
    EXPECT_EQ(replay.size, (TermSize{80, 24}));

    fs::path bytes = temp.path() / "replay.bin";
    std::ofstream(bytes, std::ios::binary).write(reinterpret_cast<const char*>(replay.bytes.data()),
                                                  static_cast<std::streamsize>(replay.bytes.size()));
    run_pane(server, temp, "b", "stty -opost -echo\ncat '" + bytes.string() + "'");

    PaneState a = state_of(server, "a");
    PaneState b = state_of(server, "b");
    EXPECT_EQ(a.screen, b.screen);
    EXPECT_EQ(a.modes, b.modes);
  }
}

}  // namespace
}  // namespace corvanel::daemon
