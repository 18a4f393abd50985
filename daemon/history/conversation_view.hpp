#pragma once
// What a caller keeps between reads of one terminal's conversation, what it
// knows of the terminal, and what one read gives back.

#include <cstdint>
#include <filesystem>
#include <map>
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

// What the first line of a Codex rollout tells.
struct CodexMeta {
  std::optional<std::uint64_t> started;
  std::string cwd;
  std::string id;
  std::string first_text;
  bool other_client = false;
};

// Keyed by the path as given; the walk gives every file one spelling.
using RolloutCache = std::map<std::filesystem::path, CodexMeta>;

// The hint fields for which a Codex rollout was found.
struct CodexLookup {
  std::filesystem::path cwd;
  std::string title;
  std::uint64_t since = 0;
  std::filesystem::path path;
};

// A first read of a long record gives only its end, at once, and the next
// read lines the whole record up with what was given.
struct TailFirst {
  // Records up to this size are read whole at once.
  std::uint64_t above = 16 * 1024 * 1024;
  // The first end read; it doubles until it holds more rows than a chat
  // shows at once, up to half the record.
  std::uint64_t first_tail = 1024 * 1024;
};
inline constexpr std::uint64_t kTailFirstCap = 16 * 1024 * 1024;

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
  std::optional<CodexLookup> codex_cache;
  RolloutCache rollout_meta;
  TailFirst tail_first;
  // Set while the rows given come from the record's end only.
  std::optional<std::vector<ChatRow>> tail_rows;
};

struct ConversationRead {
  std::vector<ChatRow> rows;
  // How many rows now come before every row given so far: what a read that
  // caught up after a first read of the record's end found before it, the
  // view's first rows.
  std::size_t earlier = 0;
  std::optional<std::string> none;
  std::optional<std::string> doing;
  std::string why;
  std::optional<std::string> agent;
};

}  // namespace corvanel::history
