/*
 * Keeps each terminal's topic up to date: from the pane title while the pane is live, otherwise
 * from the agent's stored conversations. fill_topics goes through the terminals and hands a dead
 * one without a topic to search_topic, which picks the reader for its agent from kTopicSources.
 * Stored conversations are searched once per death and up to a limit per list, with the mark kept
 * in the terminal's record.
 */
#include "daemon/agent_io/conversation_topics.hpp"

#include <array>
#include <exception>
#include <mutex>
#include <utility>

#include <boost/json.hpp>

#include "base/blocking.hpp"
#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "daemon/agent_io/input_notes.hpp"
#include "daemon/agent_io/term_rows.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/history/opencode_db.hpp"
#include "daemon/history/past_conversations.hpp"
#include "daemon/history/screen_readers.hpp"

namespace corvanel::daemon {

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr unsigned kRolloutDepth = 3;

// The name index is tried first as it saves walking the sessions folder. An entry whose name
// yields an empty title counts as none, and the rollout file is searched instead.
std::string codex_topic(const AgentDataPaths& paths, const std::string& id) {
  const fs::path& codex = paths.codex;
  auto names = history::codex_thread_names(codex, {id});
  if (auto named = names.find(id); named != names.end()) {
    std::string title = history::first_line_title(named->second);
    if (!title.empty()) return title;
  }
  std::vector<history::RecordFile> files;
  history::collect_jsonl_files(codex / "sessions", kRolloutDepth, files);
  // The leading dash makes the id match as a whole part: for id "ab12", "rollout-ab12.jsonl" fits
  // and "rollout-xab12.jsonl" does not.
  auto rollout = find_path_with_suffix(std::move(files), "-" + id + ".jsonl");
  if (!rollout) return {};
  auto entry = history::codex_conversation_entry(*rollout, 0);
  return entry ? entry->title : std::string();
}

std::string claude_topic(const AgentDataPaths& paths, const std::string& id) {
  auto transcript = history::claude_transcript_path(paths.claude, id);
  if (!transcript) return {};
  auto entry = history::claude_conversation_entry(*transcript, 0);
  return entry ? entry->title : std::string();
}

// The title of session `id`, from the newer table layout first.
boost::asio::awaitable<std::string> opencode_topic(AgentDataPaths paths, std::string id) {
  const fs::path& database = paths.opencode_db;
  std::error_code missing;
  if (!fs::exists(database, missing)) co_return std::string();
  for (const char* table : {"session_v2", "session"}) {
    // A table name cannot be a bound parameter, so it is joined in from the fixed list above; the
    // id is bound as ?1. The title is cut in the query, so a very long one is not carried over
    // whole.
    history::OpencodeQuery query{
        .sql = std::string("select substr(title, 1, 200) as title from ") + table + " where id = ?1",
        .params = {id}};
    std::vector<history::OpencodeQuery> queries;
    queries.push_back(std::move(query));
    auto answers = co_await history::query_opencode_db(database, std::move(queries));
    // A failed query, such as one on a table this database lacks, moves on to the other table. So
    // do a missing row and an empty title.
    if (answers.empty() || !answers.front() || !answers.front()->is_array()) continue;
    const json::array& rows = answers.front()->as_array();
    if (rows.empty() || !rows.front().is_object()) continue;
    const json::value* title = rows.front().as_object().if_contains("title");
    if (title == nullptr || !title->is_string()) continue;
    std::string topic = history::first_line_title(std::string_view(title->as_string()));
    if (!topic.empty()) co_return topic;
  }
  co_return std::string();
}

// Where each agent keeps its conversations' titles: in its line records,
// read on the blocking pool, or in a database read by a query.
struct TopicSource {
  std::string (*records)(const AgentDataPaths& paths, const std::string& id) = nullptr;
  boost::asio::awaitable<std::string> (*database)(AgentDataPaths paths, std::string id) = nullptr;
};

// In the order of AgentKind.
const std::array<TopicSource, 3> kTopicSources{{
    {.records = &codex_topic},
    {.records = &claude_topic},
    {.database = &opencode_topic},
}};

boost::asio::awaitable<std::string> search_topic(HostContext& host, std::string agent_word, std::string id) {
  std::optional<AgentKind> agent = agent_from_key(agent_word);
  // An unknown agent or an id of another form ends here, before the id becomes part of a file name
  // or a query.
  if (!agent || !ascii::is_simple_id(id)) co_return std::string();
  // The enum value is the index, so a new AgentKind needs its entry at the same place in the
  // table.
  const TopicSource& source = kTopicSources[static_cast<std::size_t>(*agent)];
  AgentDataPaths paths = data_paths_of(host);
  if (!source.records) co_return co_await source.database(std::move(paths), std::move(id));
  // The closure owns the paths and the id because it runs on another thread.
  auto search = [paths = std::move(paths), id = std::move(id), read = source.records] { return read(paths, id); };
  try {
    co_return co_await base::run_blocking(std::move(search));
  } catch (const std::exception&) {
  }
  co_return std::string();
}

// True for the first search since the terminal's pane was last live.
bool first_search(HostContext& host, const std::string& term) {
  std::lock_guard lock(host.terminals.mutex);
  return host.terminals.value.first_time(term, [](TerminalRecord& record) -> bool& { return record.topic_looked_up; });
}

// Clearing the mark while the pane is live allows one new search after its next death.
void pane_seen_live(HostContext& host, const std::string& term) {
  std::lock_guard lock(host.terminals.mutex);
  if (TerminalRecord* record = host.terminals.value.find(term)) record->topic_looked_up = false;
}

}  // namespace

// The first match in the given order wins. The list is taken by value so the path can be moved
// out, and names that are not valid UTF-8 are passed over.
std::optional<fs::path> find_path_with_suffix(std::vector<history::RecordFile> files, std::string_view suffix) {
  for (history::RecordFile& file : files) {
    std::string name = file.path.filename().string();
    if (utf8::is_valid(name) && name.ends_with(suffix)) return std::move(file.path);
  }
  return std::nullopt;
}

boost::asio::awaitable<void> fill_topics(HostContext& host, LiveTerminals& live) {
  std::size_t searches = 0;
  for (Term& term : live.terms) {
    LivePane pane;
    if (auto found = live.panes.find(term.id); found != live.panes.end()) pane = found->second;
    std::string topic;
    if (pane_is_live(pane)) {
      pane_seen_live(host, term.id);
      if (auto agent = running_agent(host, term, pane)) topic = history::topic_from_title(*agent, pane.title);
    } else if (term.last_topic.empty() && searches < kTopicSearchesPerList) {
      if (!first_search(host, term.id)) continue;
      std::string id = recorded_text_for(host, term);
      // The mark is already set here, so a terminal without a recorded id is not looked at again
      // until it has been live, but it does not count against the limit.
      if (id.empty()) continue;
      ++searches;
      topic = co_await search_topic(host, term.agent, std::move(id));
    }
    // An empty result never wipes a known topic, and an unchanged one is not written again.
    if (topic.empty() || topic == term.last_topic) continue;
    // Stored in the sessions first, then moved into `live`, so the list being built shows the same
    // topic; moving it first would leave nothing to store.
    co_await set_last_topic(*host.sessions, term.id, topic);
    term.last_topic = std::move(topic);
  }
}

}  // namespace corvanel::daemon
