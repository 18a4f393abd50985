#pragma once
// What a caller keeps between reads of one terminal's conversation, what it
// knows of the terminal, and what one read gives back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/history/chat_row.hpp"
#include "daemon/history/conversation_state.hpp"
#include "daemon/history/record_files.hpp"

namespace corvanel::history {

struct OtherConversation {
  std::string id;
  std::string title;
};

struct ConversationHint {
  std::filesystem::path cwd;
  // The agent's conversation id recorded for the terminal; may be empty.
  std::string session;
  std::string title;
  std::vector<OtherConversation> others;
  // The terminal's creation, milliseconds since 1970.
  std::uint64_t since = 0;
  bool session_current = false;
  AgentKind agent = AgentKind::claude;
};

struct OpencodeDatabase {
  std::filesystem::path path;
  bool old_layout = false;
};

// Device and inode of the followed file, to tell a replaced file apart.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct ConversationView {
  ConversationState state;
  std::string followed;
  std::string pending_line;
  std::uint64_t position = 0;
  std::string stamp;
  std::string last_doing;
  std::optional<OpencodeDatabase> database;
  std::optional<std::string> last_none;
  std::optional<FileIdentity> identity;
  // Inside a line too long to keep; its bytes are dropped up to its end.
  bool skipping_line = false;
};

struct ConversationRead {
  std::vector<ChatRow> rows;
  std::optional<std::string> none;
  std::optional<std::string> doing;
  std::string why;
  std::optional<std::string> agent;
};

}  // namespace corvanel::history
