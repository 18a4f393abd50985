// The readers run on every terminal list and history capture.

#include <benchmark/benchmark.h>

#include <string>

#include "daemon/terminals/tmux_output.hpp"

namespace {

using namespace corvanel::daemon;

void PaneMapOf500Terminals(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 500; ++i) {
    char id[9];
    std::snprintf(id, sizeof id, "%08x", i * 7919);
    text += "p-" + std::string(id) + "|0||1700000000|bash|/home/ana/projects/site-" + std::to_string(i) + "\n";
  }
  for (int i = 0; i < 500; ++i) {
    char id[9];
    std::snprintf(id, sizeof id, "%08x", i * 7919);
    text += "T|p-" + std::string(id) + "|✳ Working on the release notes\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(tmux::parse_pane_map(text, 1700000100));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(PaneMapOf500Terminals);

void HistoryTailOf5000Lines(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of the build log with some width to it\n";
  for (auto _ : state) benchmark::DoNotOptimize(tmux::history_tail(text, 5000));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(HistoryTailOf5000Lines);

}  // namespace
