#pragma once
// The past conversations of every agent, newest first, behind a paging
// cursor: Codex rollouts and Claude Code transcripts made into entries from
// their first lines, and opencode's sessions from its database.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "core/result.hpp"
#include "daemon/agents/data_paths.hpp"
#include "daemon/history/opencode_db.hpp"

namespace corvanel::history {

inline constexpr std::size_t kHistoryPage = 40;
inline constexpr const char* kInvalidCursor = "invalid history cursor";

// Newest first; equal times by agent word, then id, bytewise.
bool entry_before(const HistoryEntry& a, const HistoryEntry& b);
boost::json::value history_entries_to_value(const std::vector<HistoryEntry>& entries);
std::string history_cursor(const HistoryEntry& entry);
std::optional<HistoryPosition> parse_history_cursor(std::string_view text);

using EntryMaker = std::function<std::optional<HistoryEntry>(const std::filesystem::path&, std::uint64_t)>;
std::optional<HistoryEntry> codex_conversation_entry(const std::filesystem::path& path, std::uint64_t modified);
std::optional<HistoryEntry> claude_conversation_entry(const std::filesystem::path& path, std::uint64_t modified);

// Blocking. `by_name` says that a file's name is its conversation id, so a
// name seen in a newer file (on this page or an earlier one) is passed over
// without reading it.
std::vector<HistoryEntry> recent_record_files(const std::filesystem::path& folder, unsigned depth,
                                              const EntryMaker& maker, bool by_name,
                                              const std::optional<HistoryPosition>& position, std::size_t limit);

// `agents` none means every agent.
boost::asio::awaitable<std::vector<HistoryEntry>> list_history_entries(daemon::AgentDataPaths paths, std::size_t limit,
                                                                     std::optional<std::vector<std::string>> agents,
                                                                     std::optional<HistoryPosition> position);

// {"items": [...], "next": cursor or null}, or "invalid history cursor".
boost::asio::awaitable<Result<boost::json::value>> conversation_history(daemon::AgentDataPaths paths,
                                                                        std::vector<std::string> agents,
                                                                        std::string cursor);

}  // namespace corvanel::history
