/*
 * Binds each agent's record routines into one table of function pointers that callers index by
 * agent kind. Small adapters give the routines the table's common signatures, dropping arguments
 * an agent has no use for. What is remembered between reads lives in the caller's view, and the
 * forget entries clear it when the view turns to another agent. Line record agents leave the
 * database entry null and opencode leaves the line record entries null, so a caller must test an
 * entry before calling it.
 */
#include "daemon/history/record_readers.hpp"

#include <array>

#include "core/ascii.hpp"
#include "daemon/history/claude_reader.hpp"
#include "daemon/history/codex_reader.hpp"
#include "daemon/history/opencode_rows.hpp"
#include "daemon/history/read_conversation.hpp"
#include "daemon/history/record_files.hpp"
#include "daemon/history/sent_message.hpp"

namespace corvanel::history {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> claude_terminal_record(ConversationView&, const ConversationHint& hint,
                                               const daemon::AgentDataPaths& paths, std::string_view) {
  return claude_transcript_for_terminal(paths.claude, hint);
}

// Only an id the agent holds now names its transcript; a simple one, as it
// becomes part of a file name.
std::optional<fs::path> claude_named_record(const daemon::AgentDataPaths& paths, const ConversationHint& hint,
                                            std::string_view) {
  if (!hint.session_current || !ascii::is_simple_id(hint.session)) return std::nullopt;
  return claude_transcript_path(paths.claude, hint.session);
}

// A transcript is the conversation the terminal holds.
std::optional<std::string> claude_turn_conversation(const fs::path&, const ConversationHint& hint, std::string_view,
                                                    const ChatRow&) {
  // Takes the hint's id as it stands; neither the screen nor the message is compared.
  return hint.session;
}

std::optional<fs::path> codex_terminal_record(ConversationView& view, const ConversationHint& hint,
                                              const daemon::AgentDataPaths& paths, std::string_view screen) {
  return codex_record(view, hint, paths.codex, screen);
}

std::optional<fs::path> codex_named_record(const daemon::AgentDataPaths& paths, const ConversationHint& hint,
                                           std::string_view screen) {
  // There is no view here to remember the rollout in, so the cache lasts for this one search.
  RolloutCache cache;
  return find_codex_rollout(paths.codex, hint, cache, screen);
}

// A rollout names its conversation in its first line; the message must be
// on the screen, as several rollouts may end with the same words.
std::optional<std::string> codex_turn_conversation(const fs::path& record, const ConversationHint&,
                                                   std::string_view screen, const ChatRow& last) {
  // Tested first, so a record whose message is not showing is turned down without its metadata
  // being read.
  if (!holds_first_line(screen, last.text)) return std::nullopt;
  auto meta = codex_rollout_meta(record);
  if (!meta || !ascii::is_simple_id(meta->id)) return std::nullopt;
  return meta->id;
}

// Without the cache, the next Codex read of this view has to search for its rollout anew.
void forget_codex(ConversationView& view) { view.codex_cache.reset(); }

// `hint` and `paths` are taken by value so they live in the coroutine across the wait. `view` is
// only a reference, so the caller must keep it alive until the read completes.
boost::asio::awaitable<ConversationRead> opencode_read(ConversationView& view, ConversationHint hint,
                                                       daemon::AgentDataPaths paths) {
  ConversationRead read = co_await read_opencode_conversation(view, hint, paths.opencode_db);
  co_return read;
}

void forget_opencode(ConversationView& view) { view.database.reset(); }

// The forget entry is called without a null test, so an agent that keeps nothing in the view still
// needs a function.
void forget_nothing(ConversationView&) {}

// In the order of AgentKind.
const std::array<RecordReader, 3> kReaders{{
    {.line_rows = &codex_rollout_rows,
     .terminal_record = &codex_terminal_record,
     .named_record = &codex_named_record,
     .turn_conversation = &codex_turn_conversation,
     .forget = &forget_codex},
    {.line_rows = &claude_transcript_rows,
     .terminal_record = &claude_terminal_record,
     .named_record = &claude_named_record,
     .turn_conversation = &claude_turn_conversation,
     .forget = &forget_nothing},
    {.read_database = &opencode_read, .forget = &forget_opencode},
}};

}  // namespace

// The enum value is the index, with no bounds check, so a new agent kind needs its entry at the
// matching place.
const RecordReader& record_reader(AgentKind kind) { return kReaders[static_cast<std::size_t>(kind)]; }

// Entries are told apart by address, which works because `record_reader` returns a reference into
// the same table.
void forget_other_agents(ConversationView& view, AgentKind kept) {
  for (const RecordReader& reader : kReaders)
    if (&reader != &record_reader(kept)) reader.forget(view);
}

}  // namespace corvanel::history
