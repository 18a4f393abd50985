// Reading a long Claude Code transcript: a full read of 50 MB as MB/s, next
// to a plain line scan of the same file; the read of one new line at the end
// of it by a view that has read the rest; the chat's first page, which a
// first read of only the transcript's end gives, and the catch-up after it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "base/unique_fd.hpp"
#include "daemon/history/chat_pages.hpp"
#include "daemon/history/read_conversation.hpp"

namespace corvanel::history {
namespace {
namespace fs = std::filesystem;

// The pages of a stream that takes the first read of a view.
RowPages first_pages(const ConversationView& view, ChatPaging& paging, const ConversationRead& read) {
  ViewNews news;
  ViewCursor cursor;
  note_read(news, read);
  return row_pages(paging, view.state.rows, follow_view(news, view.state, cursor), true);
}

constexpr std::size_t kTranscriptBytes = 50 * 1000 * 1000;

std::string line_of_turn(std::size_t n) {
  const std::string id = std::to_string(n);
  const std::string ts = R"("timestamp":"2025-03-04T05:06:07.000Z","sessionId":"s1")";
  switch (n % 4) {
    case 0:
      return R"({"type":"user","uuid":"u)" + id + R"(",)" + ts +
             R"(,"message":{"role":"user","content":"Please look at the failing test in module )" + id +
             R"( and fix it without touching the public interface."}})";
    case 1:
      return R"({"type":"assistant","uuid":"a)" + id + R"(",)" + ts +
             R"(,"message":{"model":"claude-x","role":"assistant","content":[{"type":"text","text":")" +
             std::string(600, 'w') + R"("},{"type":"tool_use","id":"t)" + id +
             R"(","name":"Bash","input":{"command":"npm test -- --grep module)" + id + R"("}}],"usage":{"input_tokens":12,"output_tokens":40}}})";
    case 2:
      return R"({"type":"user","uuid":"r)" + id + R"(",)" + ts +
             R"(,"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t)" + std::to_string(n - 1) +
             R"(","content":")" + std::string(6000, 'o') + R"("}]},"toolUseResult":{"stdout":"x","stderr":""}})";
    default:
      return R"({"type":"assistant","uuid":"a)" + id + R"(",)" + ts +
             R"(,"message":{"model":"claude-x","role":"assistant","content":[{"type":"text","text":"The test passes now; the cause was an off-by-one in the range check."}]}})";
  }
}

// Made once on first use and removed when the program ends.
struct Transcript {
  fs::path path;
  ~Transcript() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
} made;

const fs::path& transcript() {
  if (made.path.empty()) {
    fs::path p = fs::temp_directory_path() / ("history-bench-" + std::to_string(::getpid()) + ".jsonl");
    std::ofstream out(p, std::ios::binary);
    std::size_t written = 0;
    for (std::size_t n = 0; written < kTranscriptBytes; ++n) {
      std::string line = line_of_turn(n) + "\n";
      written += line.size();
      out << line;
    }
    made.path = p;
  }
  return made.path;
}

void BM_LineScan(benchmark::State& state) {
  const fs::path& path = transcript();
  std::string buffer(kReadStep, '\0');
  std::size_t lines = 0;
  for (auto _ : state) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    lines = 0;
    for (ssize_t n; (n = ::read(fd.get(), buffer.data(), buffer.size())) > 0;) {
      for (const char* at = buffer.data(); (at = static_cast<const char*>(std::memchr(at, '\n', buffer.data() + n - at)));
           ++at)
        ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
  state.counters["lines"] = static_cast<double>(lines);
}

ConversationView whole_view() {
  ConversationView view;
  view.tail_first.above = std::numeric_limits<std::uint64_t>::max();
  return view;
}

void BM_FullRead(benchmark::State& state) {
  const fs::path& path = transcript();
  std::size_t rows = 0;
  for (auto _ : state) {
    ConversationView view = whole_view();
    rows = read_record_file(view, path, AgentKind::claude).rows.size();
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
  state.counters["rows"] = static_cast<double>(rows);
}

// Time to the last page: a view that followed the whole transcript reads
// the one line appended since.
void BM_IncrementalLastPage(benchmark::State& state) {
  const fs::path copy = transcript().string() + ".grow";
  fs::copy_file(transcript(), copy, fs::copy_options::overwrite_existing);
  ConversationView view = whole_view();
  read_record_file(view, copy, AgentKind::claude);
  std::size_t n = 1'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(copy, std::ios::binary | std::ios::app) << line_of_turn(n++ * 4 + 3) << "\n";
    state.ResumeTiming();
    auto read = read_record_file(view, copy, AgentKind::claude);
    if (read.rows.size() != 1) state.SkipWithError("the new line did not give its row");
  }
  fs::remove(copy);
}

// Time to the chat stream's first page of a conversation opened with
// `latest`: the first read, which reads only the transcript's end, and the
// split of its rows.
void BM_FirstChatPage(benchmark::State& state) {
  const fs::path& path = transcript();
  std::size_t first_page = 0;
  for (auto _ : state) {
    ConversationView view;
    ChatPaging paging;
    RowPages pages = first_pages(view, paging, read_record_file(view, path, AgentKind::claude));
    if (pages.pages.empty() || paging.pending() == 0 || !view.tail_rows) {
      state.SkipWithError("no first page from the end");
      break;
    }
    first_page = pages.pages.front().size();
    benchmark::DoNotOptimize(first_page);
  }
}

// The same as a whole first read would give it.
void BM_FirstChatPageWhole(benchmark::State& state) {
  const fs::path& path = transcript();
  for (auto _ : state) {
    ConversationView view = whole_view();
    ChatPaging paging;
    RowPages pages = first_pages(view, paging, read_record_file(view, path, AgentKind::claude));
    benchmark::DoNotOptimize(pages.pages.front().size());
  }
}

// The read that follows the first page: the whole transcript lined up with
// the end that was given.
void BM_CatchUpAfterFirstPage(benchmark::State& state) {
  const fs::path& path = transcript();
  std::size_t older = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ConversationView view;
    ViewNews news;
    ViewCursor cursor;
    ChatPaging paging;
    const ConversationRead first = read_record_file(view, path, AgentKind::claude);
    note_read(news, first);
    row_pages(paging, view.state.rows, follow_view(news, view.state, cursor), true);
    state.ResumeTiming();
    ConversationRead read = read_record_file(view, path, AgentKind::claude);
    if (read.agent || read.earlier == 0) {
      state.SkipWithError("the catch-up did not line up");
      break;
    }
    note_read(news, read);
    row_pages(paging, view.state.rows, follow_view(news, view.state, cursor), true);
    older = paging.older;
    benchmark::DoNotOptimize(older);
  }
  state.counters["older"] = static_cast<double>(older);
}

BENCHMARK(BM_LineScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncrementalLastPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstChatPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstChatPageWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatchUpAfterFirstPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvanel::history

