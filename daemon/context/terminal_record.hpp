#pragma once
// The one record per terminal: everything the daemon keeps about a terminal
// (its agent status, its agent's facts, its locks and holds, its queue),
// made on first use and erased whole when the terminal goes. The status
// functions below take the table's lock for their own work only.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/mutex.hpp"
#include "base/watch.hpp"
#include "daemon/agents/agent_record.hpp"
#include "daemon/agents/claude/driver.hpp"
#include "daemon/agents/codex/driver.hpp"
#include "daemon/agents/opencode/events.hpp"
#include "daemon/agents/question.hpp"
#include "daemon/agents/status_map.hpp"

namespace corvanel::history {
struct ConversationView;
}

namespace corvanel::daemon {

struct QueueEntry;
struct SharedChatView;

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
  // Its agent status; absent until one is stored or restored.
  std::optional<TermStatus> status;
  // The agent that last reported from it, such as "claude"; empty before any.
  std::string reporter;
  // Each agent's own part, by its driver's types.
  ClaudeTermState claude;
  CodexTermState codex;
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
  std::optional<QuestionCache> question_cache;
  std::optional<QuestionSeen> question_seen;
  // When a request last typed text into it (monotonic): the question read
  // whole stands for a moment after, while the typing changes its screen.
  std::optional<std::chrono::steady_clock::time_point> question_typed_at;
  // When a viewer last typed into it through a terminal stream (monotonic).
  std::optional<std::chrono::steady_clock::time_point> typed_at;
  // Its message queue, made on first use; a delivery in flight keeps it.
  std::shared_ptr<QueueEntry> queue;
  // Its agent state is to be confirmed from the screen.
  bool screen_check = false;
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
  // Raises the terminal's `flag`; true when it was not raised yet.
  bool first_time(std::string_view term, bool& (*flag)(TerminalRecord&));
};

using TerminalTable = Guarded<TerminalRecords>;

// The stored status, or the default one for a terminal without any.
TermStatus terminal_status(TerminalTable& table, std::string_view term);

// Stores the status by the rules of `store_status`; true when written.
bool set_terminal_status(TerminalTable& table, std::string_view term, TermStatus status, bool force);

// Nothing, or a soft update while blocked: false. Otherwise true when the
// stored status changed.
bool store_status_unless_blocked(TerminalTable& table, std::string_view term, std::optional<StatusUpdate> update);

// See `record_answer`, `mark_answer_sent` and `acknowledge_finished`.
std::optional<TermStatus> record_status_answer(TerminalTable& table, std::string_view term, const TermStatus& seen,
                                               const std::optional<std::string>& approval);
bool mark_status_answer_sent(TerminalTable& table, std::string_view term, std::uint64_t updated_at,
                             std::string_view approval);
bool acknowledge_finished_status(TerminalTable& table, std::string_view term);

// Puts a status in unchanged (the restore at start).
void insert_terminal_status(TerminalTable& table, std::string_view term, TermStatus status);

// The terminals that have a status, by id.
std::map<std::string, TermStatus> snapshot_statuses(TerminalTable& table);

}  // namespace corvanel::daemon
