// What one capture costs the chat page and the background pass: every
// Claude Code screen reader over a full 200 x 60 screen with a reply above
// the box, and the catalogue built from settings files in memory.
#include <benchmark/benchmark.h>

#include <string>

#include "daemon/agents/claude/models.hpp"
#include "daemon/agents/claude/screen.hpp"

namespace corvanel::daemon {
namespace {

std::string full_screen() {
  std::string rule;
  for (int i = 0; i < 200; ++i) rule += "\u2500";
  std::string text = "\u23FA The parser reads one line at a time.\n";
  for (int i = 0; i < 52; ++i) text += "  and keeps the state of the open block, row " + std::to_string(i) + "\n";
  text += "\n" + rule + "\n\u276F \n" + rule + "\n  \u25D0 high \u00B7 /effort\n  \u23F5\u23F5 accept edits on \u00B7 esc to interrupt\n";
  return text;
}

void BM_ClaudeScreenReaders(benchmark::State& state) {
  std::string screen = full_screen();
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_claude_prompt(screen));
    benchmark::DoNotOptimize(claude_screen_busy(screen));
    benchmark::DoNotOptimize(read_claude_spinner_status(screen));
    benchmark::DoNotOptimize(read_claude_live_reply(screen));
    benchmark::DoNotOptimize(claude_screen_prompt(screen));
    benchmark::DoNotOptimize(claude_model_menu_open(screen));
    benchmark::DoNotOptimize(read_claude_approval(screen, ""));
    AgentSnapshot snapshot;
    read_claude_header(screen, snapshot, true);
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * screen.size()));
}
BENCHMARK(BM_ClaudeScreenReaders);

void BM_ClaudeCatalog(benchmark::State& state) {
  records::Claude user;
  user.available_models.emplace();
  for (int i = 0; i < 512; ++i) user.available_models->push_back("claude-opus-4-8-" + std::to_string(i));
  for (int i = 0; i < 512; ++i) user.denied_models.push_back("claude-sonnet-" + std::to_string(i));
  std::vector<records::Claude> records = {records::Claude{}, user};
  for (auto _ : state) benchmark::DoNotOptimize(claude_catalog(records, {"claude-opus-4-8"}));
}
BENCHMARK(BM_ClaudeCatalog);

}  // namespace
}  // namespace corvanel::daemon
