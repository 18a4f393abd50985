#pragma once
// Context use and model from single lines of a Claude Code transcript, for
// when the status line is not free: compactions, /clear, /compact and the
// output of /context reset or set the context use; assistant lines and the
// output of /model set the model. The conversation reader owns the state
// and calls these for the lines they take.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>

namespace corvanel::daemon {

// The reading state of one transcript; times are the lines' own, in
// milliseconds since 1970.
struct ClaudeTranscriptState {
  std::optional<std::uint64_t> percent;
  std::optional<std::uint64_t> used;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> usage_at;
  std::optional<std::uint64_t> reset_at;
  std::optional<std::uint64_t> context_at;
  std::optional<std::string> context_display;  // "52.3k/200k"
  std::optional<std::string> context_model;
  std::string session;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::uint64_t> model_at;
  friend bool operator==(const ClaudeTranscriptState&, const ClaudeTranscriptState&) = default;
};

// Forgets percent, used, limit, usage_at, the /context reading and session.
void clear_context_use(ClaudeTranscriptState& state);

// Lines of type "system" and compaction summaries.
void claude_transcript_special(const boost::json::value& line, ClaudeTranscriptState& state, bool has_time,
                               std::uint64_t time);

// Adds an assistant line's token usage to the state; the conversation
// reader's, called before the model of the line is recorded.
using UsageOfLine = std::function<void(const boost::json::value& line, ClaudeTranscriptState&, std::uint64_t time)>;

// Main-thread lines with a time: the model of assistant lines and of the
// /model command's output.
void claude_transcript_model(const boost::json::value& line, ClaudeTranscriptState& state, std::uint64_t time,
                             const UsageOfLine& add_usage = {});

// The display name when the next /context line names the same model.
std::optional<std::string> claude_model_matches_line(const std::optional<std::string>& display,
                                                     std::string_view line);

// The first of the first `count` lines that holds " tokens (", split there.
std::optional<std::pair<std::string, std::string>> find_tokens_line(const std::vector<std::string_view>& lines,
                                                                    std::size_t count);

// Digits, optionally "." and digits, optionally one of k K m M.
bool is_size_figure(std::string_view text);

}  // namespace corvanel::daemon
