// Reading a 50 MB file of JSON lines, as agents' transcripts are, through
// the reader: once as generic values and once as a small record that keeps
// three keys and skips the rest.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "daemon/records/codec.hpp"

namespace corvanel::records {
namespace {

// Measures the reader's throughput on one large text, built once and shared by both benchmarks.
// Each run cuts the text at its newlines and reads every line as the type under test, either a
// generic Boost.JSON value or this small record. The gap between the two results shows what
// building the whole tree costs against skipping unwanted keys.
struct Line {
  std::string type;
  std::string uuid;
  std::string timestamp;

  static constexpr std::string_view record_name = "Line";
  // Pairs each key with its member. `type` and `uuid` must be present; `timestamp` may be missing.
  static constexpr auto fields() {
    return std::tuple{field("type", &Line::type), field("uuid", &Line::uuid),
                      field("timestamp", &Line::timestamp).or_default()};
  }
};

// Lines shaped like a transcript: nested messages, escaped text, numbers.
const std::string& transcript() {
  // Built on the first call and kept for the rest of the process.
  static const std::string text = [] {
    std::string out;
    // The loop stops at the first line to reach 50 MiB, so the spare mebibyte covers the overshoot
    // and the string never has to grow.
    out.reserve(51 * 1024 * 1024);
    for (unsigned i = 0; out.size() < 50u * 1024 * 1024; ++i) {
      std::string n = std::to_string(i);
      out += R"({"parentUuid":"5f1c)" + n + R"(","isSidechain":false,"type":")" +
             (i % 2 ? "assistant" : "user") + R"(","uuid":"9a2e-)" + n +
             R"(","timestamp":"2026-12-31T08:00:00.000Z","cwd":"/home/ana/site",)" +
             R"("message":{"role":"assistant","model":"claude","content":[{"type":"text","text":)" +
             R"("Line )" + n + R"( of the answer with \"quotes\", a tab\t and caf\u00e9 \u2014 unicode."},)" +
             R"({"type":"tool_use","id":"toolu_)" + n +
             R"(","name":"Bash","input":{"command":"ls -la","timeout":120000}}],)" +
             R"("usage":{"input_tokens":)" + std::to_string(i * 7 % 100000) +
             R"(,"output_tokens":512,"cache_read_input_tokens":1.5e3}}})" + "\n";
    }
    return out;
  }();
  return text;
}

template <class T>
void read_lines(benchmark::State& state) {
  // Fetched before the timed loop, so building the text is not measured.
  const std::string& text = transcript();
  for (auto _ : state) {
    std::size_t lines = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
      // Relies on every line ending in a newline. Without one, find would give npos, end + 1 would
      // wrap to 0 and the loop would never advance.
      auto end = rest.find('\n');
      auto got = read<T>(rest.substr(0, end));
      if (!got.ok()) state.SkipWithError(got.error().message.c_str());
      ++lines;
      rest.remove_prefix(end + 1);
    }
    // Uses the count, so that the compiler cannot treat the loop's result as unused.
    benchmark::DoNotOptimize(lines);
  }
  // Lets the library report bytes per second as well as time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ReadTranscriptAsValues(benchmark::State& state) { read_lines<boost::json::value>(state); }
void ReadTranscriptAsRecords(benchmark::State& state) { read_lines<Line>(state); }

BENCHMARK(ReadTranscriptAsValues)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadTranscriptAsRecords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvanel::records
