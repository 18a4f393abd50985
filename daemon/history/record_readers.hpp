#pragma once
// How history reads each agent's own records, one entry per agent, so a
// caller never asks which agent it reads: Claude Code's transcripts and
// Codex's rollouts are line records parsed a line at a time, opencode keeps
// a database read whole.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "daemon/agents/data_paths.hpp"
#include "daemon/history/conversation_view.hpp"

namespace corvanel::history {

struct RecordReader {
  // One parsed line of a line record into the conversation; none where the
  // agent keeps a database.
  void (*line_rows)(const boost::json::value& line, ConversationState& state) = nullptr;
  // Reads a terminal's conversation from a database; none where the agent
  // keeps line records.
  boost::asio::awaitable<ConversationRead> (*read_database)(ConversationView& view, ConversationHint hint,
                                                            daemon::AgentDataPaths paths) = nullptr;
  // The line record of a terminal's conversation; blocking.
  std::optional<std::filesystem::path> (*terminal_record)(ConversationView& view, const ConversationHint& hint,
                                                          const daemon::AgentDataPaths& paths,
                                                          std::string_view screen) = nullptr;
  // The line record of the conversation the hint names; blocking.
  std::optional<std::filesystem::path> (*named_record)(const daemon::AgentDataPaths& paths,
                                                       const ConversationHint& hint, std::string_view screen) = nullptr;
  // The conversation whose last person's message `last` the record holds,
  // where the screen bears it out; blocking.
  std::optional<std::string> (*turn_conversation)(const std::filesystem::path& record, const ConversationHint& hint,
                                                  std::string_view screen, const ChatRow& last) = nullptr;
  // Drops what a view keeps of this agent's records.
  void (*forget)(ConversationView& view) = nullptr;
};

const RecordReader& record_reader(AgentKind kind);

// A view that follows `kept` drops what it kept of the other agents.
void forget_other_agents(ConversationView& view, AgentKind kept);

}  // namespace corvanel::history
