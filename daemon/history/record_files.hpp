#pragma once
// Where the agents' conversation records lie and the small file routines
// every reader of them shares: the walk that gathers record files, the
// reader of marked first lines, Claude Code transcripts by id and by
// process, Codex thread names and origins, and a few text helpers. Nothing
// here writes; everything blocks, so callers run it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "daemon/agents/status_map.hpp"

namespace corvanel::history {

using daemon::AgentKind;

struct RecordFile {
  std::uint64_t modified = 0;
  std::filesystem::path path;
  friend bool operator==(const RecordFile&, const RecordFile&) = default;
};

// 0 the terminal client, 1 another client, 2 not a person's conversation.
enum class CodexOrigin : std::uint8_t { terminal = 0, other_client = 1, not_a_person = 2 };

// The pane's current command, then the terminal's recorded agent name and a
// further name.
std::optional<AgentKind> detect_agent(std::string_view current, std::string_view second, std::string_view third);

// Appends every ".jsonl" entry exactly `depth` folder levels below `folder`.
void collect_jsonl_files(const std::filesystem::path& folder, unsigned depth, std::vector<RecordFile>& out);

// Of the first `lines` lines (and first 16 MiB), those whose first 400 bytes
// hold a marker, parsed; lines that do not parse are left out.
std::vector<boost::json::value> read_marked_lines(const std::filesystem::path& path, std::size_t lines,
                                                  const std::vector<std::string_view>& markers);

std::optional<std::filesystem::path> claude_transcript_path(const std::filesystem::path& claude, std::string_view id);
bool claude_has_user_turn(const std::filesystem::path& claude, std::string_view id);
std::optional<std::string> claude_session_of_process(const std::filesystem::path& claude, std::uint64_t pid);

std::map<std::string, std::string> codex_thread_names(const std::filesystem::path& codex,
                                                      const std::vector<std::string>& ids);
CodexOrigin codex_origin(const boost::json::value& payload);

// The "text" members of an array's elements joined by line feeds.
std::string content_text(const boost::json::value& value);
// The first non-blank line, cleaned, at most 120 bytes and "…".
std::string first_line_title(std::string_view text);
std::optional<std::uint64_t> uuid7_time_ms(std::string_view id);
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace corvanel::history
