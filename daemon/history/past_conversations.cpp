/*
 * Builds one page of past conversations from record files on disk and a session database. The
 * files are walked newest first inside a blocking job, database entries are added to the same
 * list, and the merged list is then sorted and cut. Paging rests on a single order of time, agent
 * word and id: the cursor is the sort key of a page's last entry, and the next call takes only
 * entries strictly after that key. The comparison used for sorting and the one used for the cursor
 * must therefore stay in step.
 */
#include "daemon/history/past_conversations.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include <boost/json.hpp>

#include "base/blocking.hpp"
#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "daemon/history/claude_reader.hpp"
#include "daemon/history/conversation_state.hpp"
#include "daemon/history/json_get.hpp"
#include "daemon/history/record_files.hpp"

namespace corvanel::history {
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

bool is_agent_word(std::string_view word) { return daemon::agent_from_key(word).has_value(); }

// stat follows links, so a link to a folder counts; an empty path or a failed stat counts as no
// folder.
bool is_folder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Mirrors entry_before against a bare position. After (100, "claude", "b") come (100, "codex",
// "a") and anything older than 100, but not the entry at the position itself, so a page never
// starts by repeating it.
bool after_position(const HistoryEntry& entry, const HistoryPosition& position) {
  if (entry.at != position.at) return entry.at < position.at;
  return std::tie(entry.agent, entry.id) > std::tie(position.agent, position.id);
}

// No list lets each word through, while an empty list lets none through.
bool includes(const std::optional<std::vector<std::string>>& agents, std::string_view word) {
  return !agents || std::find(agents->begin(), agents->end(), word) != agents->end();
}

}  // namespace

bool entry_before(const HistoryEntry& a, const HistoryEntry& b) {
  if (a.at != b.at) return a.at > b.at;
  return std::tie(a.agent, a.id) < std::tie(b.agent, b.id);
}

json::value history_entries_to_value(const std::vector<HistoryEntry>& entries) {
  json::array out;
  for (const auto& e : entries) {
    out.push_back(json::object{{"agent", e.agent}, {"at", e.at}, {"cwd", e.cwd}, {"id", e.id}, {"title", e.title}});
  }
  return out;
}

// An entry of time 100 gives [100,"codex","abc"]. parse_history_cursor reads the parts by place,
// so both must keep this order.
std::string history_cursor(const HistoryEntry& entry) {
  return json::serialize(json::array{entry.at, json::value(entry.agent), json::value(entry.id)});
}

// The text comes back from the caller, so its shape, agent word and id are checked again; whatever
// does not fit gives nothing rather than a guess at a position.
std::optional<HistoryPosition> parse_history_cursor(std::string_view text) {
  boost::system::error_code error;
  json::value value = json::parse(text, error);
  if (error || !value.is_array()) return std::nullopt;
  const auto& parts = value.get_array();
  if (parts.size() != 3) return std::nullopt;
  auto at = whole_number(&parts[0]);
  if (!at || !parts[1].is_string() || !parts[2].is_string()) return std::nullopt;
  std::string_view agent = text_of(&parts[1]);
  std::string_view id = text_of(&parts[2]);
  if (!is_agent_word(agent) || !ascii::is_simple_id(id)) return std::nullopt;
  return HistoryPosition{*at, std::string(agent), std::string(id)};
}

// Needs session_meta as the first line kept and a user message after it; a record whose origin is
// not a person gives no entry.
std::optional<HistoryEntry> codex_conversation_entry(const fs::path& path, std::uint64_t modified) {
  auto lines = read_marked_lines(path, 60, {"\"session_meta\"", "\"item_completed\""});
  if (lines.empty() || str(lines.front(), "type") != "session_meta") return std::nullopt;
  const json::value* meta = member(lines.front(), "payload");
  if (meta == nullptr || codex_origin(*meta) == CodexOrigin::not_a_person) return std::nullopt;
  std::string title;
  bool found = false;
  for (const auto& line : lines) {
    const json::value* item = at_path(line, {"payload", "item"});
    if (item == nullptr || str(*item, "type") != "UserMessage") continue;
    const json::value* content = member(*item, "content");
    title = first_line_title(content != nullptr ? content_text(*content) : std::string());
    found = true;
    // The first user message alone decides the title. If it gives an empty one, the record is
    // dropped below and no later message is tried.
    break;
  }
  std::string_view id = str(*meta, "id");
  if (!found || !ascii::is_simple_id(id) || title.empty()) return std::nullopt;
  return HistoryEntry{"codex", std::string(id), std::string(str(*meta, "cwd")), std::move(title), modified};
}

std::optional<HistoryEntry> claude_conversation_entry(const fs::path& path, std::uint64_t modified) {
  const std::string id = path.stem().string();
  // The id is the file's name, so a name that cannot be an id is turned away before the file is
  // read.
  if (!utf8::is_valid(id) || !ascii::is_simple_id(id)) return std::nullopt;
  auto lines = read_marked_lines(path, 120, {"\"type\":\"user\""});
  ConversationState state = new_conversation_state();
  // Runs the lines through the same reader that makes chat rows, so the title comes from what that
  // reader takes as a user row.
  for (const auto& line : lines) claude_transcript_rows(line, state);
  auto user = std::find_if(state.rows.begin(), state.rows.end(), [](const ChatRow& r) { return r.kind == "user"; });
  if (user == state.rows.end()) return std::nullopt;
  std::string cwd;
  for (const auto& line : lines) {
    std::string_view at = str(line, "cwd");
    if (!at.empty()) {
      cwd = std::string(at);
      break;
    }
  }
  if (cwd.empty()) return std::nullopt;
  std::string title = first_line_title(user->text);
  if (title.empty()) return std::nullopt;
  return HistoryEntry{"claude", id, std::move(cwd), std::move(title), modified};
}

std::vector<HistoryEntry> recent_record_files(const fs::path& folder, unsigned depth, const EntryMaker& maker,
                                              bool by_name, const std::optional<HistoryPosition>& position,
                                              std::size_t limit) {
  std::vector<RecordFile> files;
  collect_jsonl_files(folder, depth, files);
  // The early stop in the loop holds only because times never rise from here on.
  std::stable_sort(files.begin(), files.end(),
                   [](const RecordFile& a, const RecordFile& b) { return a.modified > b.modified; });
  std::set<std::string> ids;
  std::vector<HistoryEntry> out;
  for (const auto& file : files) {
    // The newest file of a conversation wins, on every page: an older copy
    // that falls after the cursor is not listed a second time.
    if (by_name && !ids.insert(file.path.stem().string()).second) continue;
    // Files newer than the cursor are passed over unread. One of equal time must still be read,
    // since agent and id decide its side.
    if (position && file.modified > position->at) continue;
    // Files that tie with the last entry are still read, because their order depends on the id.
    // With limit 2 and times 9, 7, 7, 5 the second 7 is taken and the walk stops at 5, so the
    // result may exceed the limit and the caller cuts it.
    if (!out.empty() && out.size() >= limit && file.modified < out.back().at) break;
    auto entry = maker(file.path, file.modified);
    if (!entry) continue;
    if (position && !after_position(*entry, *position)) continue;
    // A conversation whose folder is gone is left out and does not count toward the limit.
    if (!is_folder(entry->cwd)) continue;
    // Here the id stands inside the record, so a repeat shows only after reading; the first one to
    // get this far is the newer.
    if (!by_name && !ids.insert(entry->id).second) continue;
    out.push_back(std::move(*entry));
  }
  return out;
}

boost::asio::awaitable<std::vector<HistoryEntry>> list_history_entries(daemon::AgentDataPaths paths, std::size_t limit,
                                                                     std::optional<std::vector<std::string>> agents,
                                                                     std::optional<HistoryPosition> position) {
  const bool codex = includes(agents, "codex"), claude = includes(agents, "claude");
  // The job captures copies of what it needs, and paths itself stays here for the database step
  // after the wait.
  auto walk = [codex, claude, codex_folder = paths.codex, claude_folder = paths.claude, position, limit] {
    std::vector<HistoryEntry> found;
    if (codex) found = recent_record_files(codex_folder / "sessions", 3, codex_conversation_entry, false, position, limit);
    if (claude) {
      auto more = recent_record_files(claude_folder / "projects", 1, claude_conversation_entry, true, position, limit);
      found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return found;
  };
  std::vector<HistoryEntry> entries = co_await base::run_blocking(std::move(walk));
  struct stat st {};
  if (includes(agents, "opencode") && ::stat(paths.opencode_db.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    co_await opencode_conversations(paths.opencode_db, limit, position, entries);
  }
  std::stable_sort(entries.begin(), entries.end(), entry_before);
  // Cut only after the merge: each file walk may bring a full limit of its own, and the newest of
  // them all must win.
  if (entries.size() > limit) entries.resize(limit);
  co_return entries;
}

boost::asio::awaitable<Result<json::value>> conversation_history(daemon::AgentDataPaths paths,
                                                                 std::vector<std::string> agents, std::string cursor) {
  std::optional<HistoryPosition> position;
  if (!cursor.empty()) {
    position = parse_history_cursor(cursor);
    if (!position) co_return fail(kInvalidCursor);
  }
  // Asks for one entry more than a page, 41 for 40. If 41 come, the last is dropped and the cursor
  // names the 40th; if exactly 40 come, next stays null and no empty page follows.
  std::vector<HistoryEntry> entries =
      co_await list_history_entries(std::move(paths), kHistoryPage + 1, std::move(agents), std::move(position));
  json::value next = nullptr;
  if (entries.size() > kHistoryPage) {
    entries.resize(kHistoryPage);
    next = json::value(history_cursor(entries.back()));
  }
  co_return json::value(json::object{{"items", history_entries_to_value(entries)}, {"next", std::move(next)}});
}

}  // namespace corvanel::history
