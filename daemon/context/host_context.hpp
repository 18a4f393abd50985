#pragma once
// HostContext: the daemon's one shared state, built once by the run and held
// by every long-lived task and connection. Each member that changes sits
// behind its own lock; nothing locks the whole. It holds neither the
// configuration, the host key nor the device list: those are read from
// their files when needed. Built with the restore of status.json.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/mutex.hpp"
#include "base/process.hpp"
#include "base/watch.hpp"
#include "core/bytes.hpp"
#include "daemon/agents/agent_driver.hpp"
#include "daemon/agents/agent_record.hpp"
#include "daemon/agents/codex/live_threads.hpp"
#include "daemon/agents/codex/title.hpp"
#include "daemon/agents/data_paths.hpp"
#include "daemon/agents/opencode/events.hpp"
#include "daemon/agents/status_file.hpp"
#include "daemon/agents/status_map.hpp"
#include "daemon/host/event_feed.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/host/set_once.hpp"
#include "daemon/records/home.hpp"
#include "daemon/terminals/registry.hpp"
#include "net/relay_places.hpp"

namespace corvanel::history {
struct ConversationView;
}

namespace corvanel::daemon {

struct PushState;
struct QueueEntry;
struct SharedChatView;
struct AgentTyping;

// The agent a listing last saw in a terminal's pane, and when that changed
// (0 until it first changes).
struct AgentChange {
  std::optional<AgentKind> kind;
  std::uint64_t changed_at = 0;
};

// A value with the lock that guards it.
template <class T>
struct Guarded {
  mutable std::mutex mutex;
  T value{};
};

// The state last announced for a terminal and its update time.
struct AnnouncedState {
  std::string state;
  std::uint64_t updated_at = 0;
  friend bool operator==(const AnnouncedState&, const AnnouncedState&) = default;
};

// The last walk of a terminal's processes for a Claude Code session file.
struct ClaudeProcess {
  bool found = false;
  std::uint32_t pid = 0;
  std::chrono::steady_clock::time_point checked_at;
};

// What identifies the model menu a phone saw.
struct MenuSnapshot {
  ModelMenu menu;
  std::string session;
  std::optional<Question> question;
  std::uint64_t since = 0;
  AgentKind agent = AgentKind::claude;
  friend bool operator==(const MenuSnapshot&, const MenuSnapshot&) = default;
};

struct SentMenu {
  MenuSnapshot snapshot;
  std::string id;
};

// A question read whole from a screen, kept so later passes that capture
// the same screen need not enlarge the window again.
struct QuestionCache {
  std::string screen;
  std::optional<Question> question;
};

// The question a chat stream last sent and when it was first seen.
struct QuestionSeen {
  Question question;
  std::chrono::steady_clock::time_point since;
};

// The models an agent's own menu showed for one conversation: Claude Code's
// ids, Codex's names.
struct ModelList {
  AgentKind agent = AgentKind::claude;
  std::string session;
  std::chrono::steady_clock::time_point stored_at;
  std::vector<std::string> models;
};

// The phone's model picker on a terminal, for one conversation.
struct PickerState {
  AgentKind agent = AgentKind::claude;
  std::string session;
  std::uint64_t opened_at = 0;
  std::uint64_t changed_at = 0;
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

// The questions an agent's hooks reported, with when (monotonic): a form
// of several shows them one at a time, in this order.
struct RecordedAsk {
  std::vector<std::string> texts;
  std::chrono::steady_clock::time_point at;
};

// Everything kept about one terminal, made on first use and erased whole
// when the terminal goes, so a later terminal of the same id starts fresh.
struct TerminalRecord {
  // The agent that last reported from it, such as "claude"; empty before any.
  std::string reporter;
  bool codex_busy = false;
  // When an interrupt key was last typed into a busy Codex terminal.
  std::uint64_t codex_interrupted_at = 0;
  // The thread its Codex app-server last reported loaded.
  std::optional<CodexLiveThread> codex_live;
  std::optional<OpencodeState> opencode;
  // Context use and the facts its agent reports.
  TermAgentRecord agent;
  // Working, or blocked in Claude Code, when the daemon started.
  bool busy_at_start = false;
  // Absent until an attention check or a restored status has seen it.
  std::optional<AnnouncedState> announced;
  // Serialises starting the terminal and sending to it; a holder keeps it
  // after the record goes, and the next user of the id gets a fresh one.
  std::shared_ptr<base::AsyncMutex> send_lock = std::make_shared<base::AsyncMutex>();
  // True while its window is enlarged for reading a question.
  std::shared_ptr<base::WatchSender<bool>> size_hold = new_size_hold();
  // Held by a full question read from before the window grows until after
  // it is restored, and by answers typed into the agent.
  std::shared_ptr<base::AsyncMutex> answer_lock = std::make_shared<base::AsyncMutex>();
  // Absent until a listing has seen its pane.
  std::optional<AgentChange> running;
  // The model menu last sent to phones with its id, and the models the
  // agent's menu last showed; both go when a Claude session starts or ends.
  std::optional<SentMenu> menu;
  std::optional<ModelList> model_list;
  std::optional<ClaudeProcess> claude_process;
  std::optional<QuestionCache> question_cache;
  std::optional<QuestionSeen> question_seen;
  // When a request last typed text into it (monotonic): the question read
  // whole stands for a moment after, while the typing changes its screen.
  std::optional<std::chrono::steady_clock::time_point> question_typed_at;
  // When a viewer last typed into it through a terminal stream (monotonic).
  std::optional<std::chrono::steady_clock::time_point> typed_at;
  // Its message queue, made on first use; a delivery in flight keeps it.
  std::shared_ptr<QueueEntry> queue;
  // Examined once while its pane stays dead after Codex ended.
  bool respawn_examined = false;
  // Codex's title read into its state; gone while the terminal has no pane.
  std::optional<CodexTitleWatch> codex_title;
  // Its agent state is to be confirmed from the screen.
  bool screen_check = false;
  // The last search for the conversation its Codex runs (monotonic).
  std::optional<base::Clock::time_point> session_lookup_at;
  // Its records were searched for a topic since its pane was last live.
  bool topic_looked_up = false;
  // The phone's model picker, started afresh by each "apply".
  std::optional<PickerState> picker;
  std::optional<RecordedAsk> recorded_ask;
  // The conversation view the terminal list reads the chat preview
  // through, so a list reads only what the agent wrote since the last one;
  // taken out while a read runs.
  std::shared_ptr<history::ConversationView> chat_view;
  // The view its chat streams share, while any is open.
  std::weak_ptr<SharedChatView> shared_chat;

  static std::shared_ptr<base::WatchSender<bool>> new_size_hold();
};

inline void forget_model_menu(TerminalRecord& record) {
  record.menu.reset();
  record.model_list.reset();
}

// The records by terminal id. Locked after the registry's table where both
// are held.
struct TerminalRecords {
  std::map<std::string, TerminalRecord, std::less<>> by_id;
  // False until the announced states form a baseline for attention checks.
  bool announced_baseline = false;

  TerminalRecord& of(std::string_view term);
  TerminalRecord* find(std::string_view term);
  void erase(std::string_view term);
  // Raises the terminal's `flag`; true when it was not raised yet.
  bool first_time(std::string_view term, bool TerminalRecord::*flag);
};

// The keep-awake mode and its process. Linux has no keep-awake program, so
// no process is ever started here; dropping a record that holds one kills it.
struct KeepAwake {
  records::Awake mode = records::Awake::off;
  std::filesystem::path program = "/usr/bin/caffeinate";
  std::optional<base::Child> child;
};

// The home slot: the paths, and whether a configuration with an account
// key exists.
struct HomeSlot {
  HomePaths paths;
  bool account_linked = false;
};

// Delivery tasks outlive the tick that starts them and hold the host.
struct HostContext : std::enable_shared_from_this<HostContext> {
  std::shared_ptr<Sessions> sessions;
  std::shared_ptr<StatusMap> statuses;
  // status.json's writer; absent only when no memory was handed in.
  std::unique_ptr<MemoryFile> memory;

  EventFeed terms_feed;
  EventFeed local_feed;

  Guarded<TerminalRecords> terminals;
  // Open connections per device key.
  Guarded<std::map<Key, int>> live_connections;
  Guarded<AgentDataPaths> data_paths;
  Guarded<KeepAwake> keep_awake;
  // How long a working terminal's screen and status stay unchanged before
  // the list looks whether the agent still works.
  std::uint64_t quiet_secs = 8;

  SetOnce<HomeSlot> home;
  // Filled when config.json turns direct connections on; the loopback flag.
  SetOnce<bool> direct;
  // Filled when a relay is configured.
  SetOnce<std::shared_ptr<net::Places>> places;
  // Filled on a personal computer with a relay: it sends notifications.
  SetOnce<std::shared_ptr<PushState>> push_state;
  // The agent integrations' typing and readings; empty: the plain ones.
  std::shared_ptr<const AgentTyping> agent_typing;
  // The agents' drivers, where a test stands in for some of their readers;
  // empty: each agent's own (see agent_drivers_of).
  std::shared_ptr<const AgentDrivers> agent_drivers;
};

// Builds the one host state and restores the saved entries of terminals the
// registry still knows.
std::shared_ptr<HostContext> new_host_context(std::shared_ptr<Sessions> sessions, std::shared_ptr<StatusMap> statuses,
                                              std::optional<AgentMemory> memory);

OpencodeState rebuild_opencode_state(const records::SavedChildren& saved);

// The terminal's size hold and send lock, from its record (made, not held).
std::shared_ptr<base::WatchSender<bool>> size_hold_for(HostContext& ctx, std::string_view term);
std::shared_ptr<base::AsyncMutex> send_lock_for(HostContext& ctx, std::string_view term);
std::shared_ptr<base::AsyncMutex> answer_lock_for(HostContext& ctx, std::string_view term);
// A copy of where the agents keep their records, taken under its lock.
AgentDataPaths data_paths_of(HostContext& ctx);

// True while a keep-awake process exists and runs; an ended one is dropped.
bool reap_exited_child(KeepAwake& keep_awake);

// The mode settings.json asks for, read on the blocking pool: off while the
// home slot is empty, when nothing is set, or when the file cannot be read;
// a file that does not parse is set aside.
boost::asio::awaitable<records::Awake> read_keep_awake_mode(HostContext& ctx);

// Records the mode read for this tick.
void store_keep_awake_mode(HostContext& ctx, records::Awake mode);

// "awake" and "holding" of this computer's status.
struct KeepAwakeReport {
  records::Awake awake = records::Awake::off;
  bool holding = false;
};
KeepAwakeReport keep_awake_report(HostContext& ctx);

// sh '<path>', each ' inside written as '\''.
std::string sh_command_for(const std::filesystem::path& path);

}  // namespace corvanel::daemon
