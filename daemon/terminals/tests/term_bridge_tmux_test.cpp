// The term stream's decisions carried out against a real tmux server, with
// a test loop in place of the stream task: what viewers type and paste
// arrives exactly, viewers share the window size, and live output survives
// replays without loss or repetition.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.hpp"

#include "daemon/terminals/term_bridge_state.hpp"
#include "daemon/terminals/tests/tmux_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ControlClient;
using testing::TmuxServer;

using corvanel::testing::TempFolder;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One viewer: its control client, its stream's state, and the frames it read.
class Viewer {
 public:
  Viewer(const TmuxServer& server, const std::string& id, ViewerSizes& table, TermSize size, bool sizes)
      : client_(server, id),
        queue_(std::make_shared<FrameQueue>()),
        state_(table, queue_, TermBridgeOptions{viewer_key(server.socket(), id), "=p-" + id + ":", size, false, sizes, false}) {
    run(state_.start(std::chrono::steady_clock::now()));
  }

  TermBridgeState& state() { return state_; }
  FrameQueue& queue() { return *queue_; }
  const std::optional<std::string>& end() const { return end_; }

  void run(TermBridgeStep step) {
    if (!step.commands.empty()) client_.write(step.commands);
    if (step.end) end_ = step.end;
  }

  void send(std::uint8_t kind, std::string_view payload) {
    Bytes message{kind};
    message.insert(message.end(), payload.begin(), payload.end());
    run(state_.on_message(message, std::chrono::steady_clock::now()));
  }

  // Hands tmux's events to the stream and reads its frames until `done` holds or the time is up.
  template <class Done>
  bool pump_until(Done done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline || end_) return false;
      for (auto& event : client_.read_some(20ms)) run(state_.on_event(std::move(event), std::chrono::steady_clock::now()));
      take_frames();
      if (state_.resync_wanted()) run(state_.on_drained(std::chrono::steady_clock::now()));
    }
    return true;
  }

  void take_frames() {
    while (auto frame = queue_->pop_frame()) {
      ByteView payload = ByteView(*frame).subspan(1);
      switch (static_cast<FrameKind>((*frame)[0])) {
        case FrameKind::Replay:
          if (as_text(payload).starts_with("\x1b" "c")) {
            replay_.clear();
            after_.clear();
            ++replays_;
          }
          replay_.append(as_text(payload));
          break;
        case FrameKind::Output:
          after_.append(as_text(payload));
          break;
        case FrameKind::SizeNotice:
          notices_.emplace_back(as_text(payload));
          break;
      }
    }
  }

  const std::string& replay() const { return replay_; }
  const std::string& after() const { return after_; }
  int replays() const { return replays_; }
  const std::vector<std::string>& notices() const { return notices_; }

 private:
  ControlClient client_;
  std::shared_ptr<FrameQueue> queue_;
  TermBridgeState state_;
  std::optional<std::string> end_;
  std::string replay_;
  std::string after_;
  int replays_ = 0;
  std::vector<std::string> notices_;
};

std::string window_of(const TmuxServer& server, const std::string& id) {
  std::string size = server.tmux({"display-message", "-p", "-t", "=p-" + id + ":", "#{window_width}x#{window_height}"});
  while (!size.empty() && size.back() == '\n') size.pop_back();
  return size;
}

TEST(TermBridgeTmux, InputAndPastesArriveExactly) {
  // Two servers: tmux 3.3a's server crashes when the notice of a session
  // closing or a client leaving reaches a control client that is still
  // connecting, and the typist's session ends as the paster connects.
  TmuxServer server;
  TmuxServer paste_server;
  TempFolder temp;
  ViewerSizes table;
  fs::path typed = temp.path() / "typed.bin";
  fs::path pasted = temp.path() / "pasted.txt";
  // Each pane says when its terminal is set up; what is typed before that is not for it.
  server.new_session("in", 80, 24, "stty raw -echo; printf ready; exec head -c 600 > '" + typed.string() + "'");
  paste_server.new_session("paste", 80, 24, "stty -echo -icanon; printf ready; exec cat > '" + pasted.string() + "'");
  ASSERT_TRUE(server.wait_for_screen("in", "ready"));
  ASSERT_TRUE(paste_server.wait_for_screen("paste", "ready"));

  std::string input(600, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 % 256);
  Viewer typist(server, "in", table, {80, 24}, false);
  typist.send(0, input);
  EXPECT_TRUE(typist.pump_until([&] { return read_file(typed).size() >= 600; }));
  EXPECT_EQ(read_file(typed), input);

  std::string text = "say \"hi\" to $HOME \\ 'quoted' \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\nsecond\tline\n";
  Viewer paster(paste_server, "paste", table, {80, 24}, false);
  paster.send(3, text.substr(0, 20));
  paster.send(2, text.substr(20));
  EXPECT_TRUE(paster.pump_until([&] { return read_file(pasted).size() >= text.size(); }));
  EXPECT_EQ(read_file(pasted), text);
  EXPECT_FALSE(paster.end());
}

TEST(TermBridgeTmux, ViewersShareTheWindowSize) {
  TmuxServer server;
  ViewerSizes table;
  server.new_session("w", 80, 24, "exec sleep 1000");
  Viewer a(server, "w", table, {100, 40}, true);
  EXPECT_TRUE(a.pump_until([&] { return a.replays() == 1 && window_of(server, "w") == "100x40"; }));

  Viewer b(server, "w", table, {60, 20}, true);
  EXPECT_TRUE(b.pump_until([&] { return b.replays() == 1; }));
  EXPECT_EQ(window_of(server, "w"), "100x40");  // the later follower does not take the size
  ASSERT_FALSE(b.notices().empty());
  EXPECT_EQ(b.notices().back(), R"({"cols":100,"mine":false,"rows":40})");

  b.send(0, "x");  // typing takes it
  EXPECT_TRUE(b.pump_until([&] { return window_of(server, "w") == "60x20" && b.notices().size() >= 2; }));
  EXPECT_EQ(b.notices().back(), R"({"cols":60,"mine":true,"rows":20})");
  EXPECT_TRUE(a.pump_until([&] { return !a.notices().empty() && a.notices().back().find("\"mine\":false") != std::string::npos; }));
  EXPECT_EQ(a.notices().back(), R"({"cols":60,"mine":false,"rows":20})");

  // b leaves: the stream gives the window back to a.
  std::optional<TermSize> back = b.state().finish();
  ASSERT_EQ(back, (TermSize{100, 40}));
  server.tmux({"resize-window", "-t", "=p-w:", "-x", std::to_string(back->cols), "-y", std::to_string(back->rows)});
  EXPECT_TRUE(a.pump_until([&] { return a.notices().back() == R"({"cols":100,"mine":true,"rows":40})"; }));
  EXPECT_EQ(window_of(server, "w"), "100x40");
}

// The numbers a viewer shows: the replay's lines up to its cursor, then the output after it.
std::vector<long> numbers_seen(const Viewer& viewer, int rows) {
  static const std::regex region("\x1b\\[\\d+;\\d+r");
  static const std::regex cursor("\x1b\\[(\\d+);(\\d+)H$");
  std::string replay = viewer.replay();
  std::smatch found;
  std::vector<long> numbers;
  if (!std::regex_search(replay, found, region)) return numbers;
  std::string screen = replay.substr(2, static_cast<std::size_t>(found.position(0)) - 2);
  std::smatch at;
  if (!std::regex_search(replay, at, cursor)) return numbers;
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = screen.find("\r\n", start);
    lines.push_back(screen.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  std::size_t row = lines.size() - static_cast<std::size_t>(rows) + std::stoul(at[1]) - 1;
  std::string text;
  for (std::size_t i = 0; i < row && i < lines.size(); ++i) text += lines[i] + "\n";
  if (row < lines.size()) text += lines[row].substr(0, std::stoul(at[2]) - 1);
  text += viewer.after();
  std::istringstream words(std::regex_replace(text, std::regex("[^0-9]+"), " "));
  for (long n; words >> n;) numbers.push_back(n);
  return numbers;
}

TEST(TermBridgeTmux, OutputIsNeitherLostNorRepeatedAcrossReplays) {
  TmuxServer server;
  ViewerSizes table;
  constexpr int kCount = 1500;
  // The pane counts once the viewer has its first screen.
  TempFolder temp;
  const std::filesystem::path go = temp.path() / "go";
  server.new_session("count", 80, 24,
                     "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done; i=0; while [ $i -lt " +
                         std::to_string(kCount) + " ]; do i=$((i+1)); echo $i; sleep 0.001; done; exec sleep 1000");
  Viewer viewer(server, "count", table, {80, 24}, false);
  viewer.queue().set_window(1 << 20);  // replays deep enough for every line
  ASSERT_TRUE(viewer.pump_until([&] { return viewer.replays() >= 1; }));
  std::ofstream(go).put('\n');

  // Replays asked for while the pane prints: a resize to the same size redraws.
  auto done = [&] {
    auto numbers = numbers_seen(viewer, 24);
    return !numbers.empty() && numbers.back() == kCount;
  };
  for (int round = 0; round < 60 && !done(); ++round) {
    viewer.pump_until([] { return false; }, 50ms);
    viewer.send(1, "[80, 24]");
  }
  EXPECT_TRUE(viewer.pump_until(done, 10s));
  EXPECT_GT(viewer.replays(), 3);

  std::vector<long> expected(kCount);
  for (int i = 0; i < kCount; ++i) expected[i] = i + 1;
  EXPECT_EQ(numbers_seen(viewer, 24), expected);
}

}  // namespace
}  // namespace corvanel::daemon
