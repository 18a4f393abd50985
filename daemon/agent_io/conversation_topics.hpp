#pragma once
// A terminal row's topic: while its agent runs, the pane title's; once the
// agent is gone, the last one seen (saved with the terminal). A terminal
// that never had one has the agent's own records searched once, until its
// pane has been live again: Codex's session index and rollouts, Claude
// Code's transcripts, opencode's database.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agents/data_paths.hpp"
#include "daemon/history/record_files.hpp"
#include "daemon/terminals/lifecycle.hpp"

namespace corvanel::daemon {

struct HostContext;

inline constexpr std::size_t kTopicSearchesPerList = 4;

// Starts at most four record searches per call; a topic found or read from
// a title that differs from the saved one is saved and put into `live`.
boost::asio::awaitable<void> fill_topics(HostContext& host, LiveTerminals& live);

// The first path, in list order, whose file name ends with `suffix`.
std::optional<std::filesystem::path> find_path_with_suffix(std::vector<history::RecordFile> files,
                                                           std::string_view suffix);

}  // namespace corvanel::daemon
