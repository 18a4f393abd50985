#pragma once
// Which conversation a terminal runs, or which one a message just typed into
// it went into, found from the agents' records: the Codex rollout of a
// terminal, the prompt test on its screen, and the last person's message of
// a record. Everything here blocks; callers use the blocking pool.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/agents/data_paths.hpp"
#include "daemon/history/conversation_view.hpp"

namespace corvanel::history {

struct ExpectedRow {
  std::string id;
  std::string text;
};

std::optional<CodexMeta> codex_rollout_meta(const std::filesystem::path& path);
// Empty when the whole file holds no person's message; nothing when it
// could not be read whole.
std::optional<std::string> codex_first_user_text(const std::filesystem::path& path);
// Whether the rollout found before still belongs to the terminal.
bool cached_rollout_fits(const ConversationHint& hint, const CodexMeta& meta);
bool title_matches(std::string_view title, std::string_view text);
bool holds_first_line(std::string_view screen, std::string_view message);
std::optional<std::filesystem::path> find_codex_rollout(const std::filesystem::path& codex, const ConversationHint& hint,
                                                        RolloutCache& cache, std::string_view screen);
std::optional<std::string> match_last_user_turn(const std::filesystem::path& path, const ConversationHint& hint,
                                                std::string_view screen, const std::optional<ExpectedRow>& expected);
std::optional<std::string> find_message_conversation(const daemon::AgentDataPaths& paths, const ConversationHint& hint,
                                                     std::string_view screen);
std::optional<std::string> find_message_conversation_by_id(const daemon::AgentDataPaths& paths,
                                                           const ConversationHint& hint, std::string_view screen,
                                                           const std::optional<ExpectedRow>& expected);

}  // namespace corvanel::history
