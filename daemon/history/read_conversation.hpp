#pragma once
// Brings a terminal's agent conversation up to date from the agent's own
// record and gives what changed since the last call on the same view: a
// Claude Code transcript or Codex rollout followed by byte position (at
// most 4 MiB a step, the unfinished last line kept), or opencode's database.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agents/data_paths.hpp"
#include "daemon/history/conversation_view.hpp"

namespace corvanel::history {

// The caller keeps `view` unshared until the read is done; the read holds
// it too, so a caller dropped meanwhile never frees it under the read.
boost::asio::awaitable<ConversationRead> read_conversation(std::string screen, std::shared_ptr<ConversationView> view,
                                                           ConversationHint hint, daemon::AgentDataPaths paths);

// The Codex rollout of the terminal: the one found before while the hint's
// folder, title and creation time are the same and its metadata still fits
// the hint, else a new search (its path then remembered); blocking.
std::optional<std::filesystem::path> codex_record(ConversationView& view, const ConversationHint& hint,
                                                  const std::filesystem::path& codex, std::string_view screen);

// The part of read_conversation that follows a line record file, for an
// agent that keeps them; blocking.
ConversationRead read_record_file(ConversationView& view, const std::filesystem::path& path, AgentKind agent);

std::optional<std::filesystem::path> claude_transcript_for_terminal(const std::filesystem::path& claude,
                                                                    const ConversationHint& hint);
std::string claude_project_dir_name(std::string_view path);

struct RecordLine {
  std::uint64_t offset = 0;
  std::string text;
};
struct Shrunk {};
struct ReadFailed {};
using NewLines = std::variant<std::vector<RecordLine>, Shrunk, ReadFailed>;

// Longest record line kept; a longer one is skipped, its rows never shown.
inline constexpr std::size_t kMaxRecordLine = 32 * 1024 * 1024;
inline constexpr std::size_t kReadStep = 4 * 1024 * 1024;

// A file replaced by another one counts as shrunk, whatever its size.
NewLines read_new_lines(const std::filesystem::path& path, ConversationView& view);
bool follow_record(ConversationView& view, std::string_view record);
ConversationRead no_conversation_result(ConversationView& view, std::string text);
std::string no_conversation_text(std::string_view agent_word);
// The changed rows, the doing text when it changed, and the agent word
// when the view started over.
ConversationRead changed_rows_result(ConversationView& view, bool reset, std::string_view agent_word);

}  // namespace corvanel::history
