// How fast pane output goes from tmux's control-mode lines to queued output
// frames: the reader alone, and the reader with the stream's decisions and
// its frame queue.

#include <benchmark/benchmark.h>

#include <string>

#include "daemon/terminals/control_mode.hpp"
#include "daemon/terminals/term_bridge_state.hpp"

namespace corvanel::daemon {
namespace {

// About 1 MiB of "%output" lines as tmux writes them for coloured text.
std::string control_output() {
  std::string line = "%output %1 ";
  for (int i = 0; i < 8; ++i) line += "\\033[1;32mbuild\\033[0m step " + std::to_string(i) + " ok\\015\\012";
  line += '\n';
  std::string text;
  while (text.size() < (1 << 20)) text += line;
  return text;
}

void BM_ControlReader(benchmark::State& state) {
  std::string text = control_output();
  std::vector<TmuxEvent> events;
  for (auto _ : state) {
    ControlReader reader;
    for (std::size_t at = 0; at < text.size(); at += 65536) {
      reader.feed(as_bytes(std::string_view(text).substr(at, 65536)), events);
      events.clear();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ControlReader);

void BM_OutputToFrames(benchmark::State& state) {
  std::string text = control_output();
  ViewerSizes table;
  auto queue = std::make_shared<FrameQueue>();
  queue->set_window(std::uint64_t(1) << 40);  // a viewer that never falls behind
  TermBridgeState bridge(table, queue, TermBridgeOptions{"bench/t", "=p-t:", {80, 24}, false, false, false});
  auto now = std::chrono::steady_clock::now();
  bridge.start(now);
  for (int part = 0; part < 4; ++part) bridge.on_event(TmuxReply{}, now);  // the resize and the replay
  for (int part = 0; part < 4; ++part) bridge.on_event(TmuxReply{}, now);
  std::vector<TmuxEvent> events;
  for (auto _ : state) {
    ControlReader reader;
    for (std::size_t at = 0; at < text.size(); at += 65536) {
      reader.feed(as_bytes(std::string_view(text).substr(at, 65536)), events);
      for (auto& event : events) bridge.on_event(std::move(event), now);
      events.clear();
      while (queue->pop_frame()) {
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OutputToFrames);

}  // namespace
}  // namespace corvanel::daemon
