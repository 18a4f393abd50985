#pragma once
// The agent's live state beside the chat rows: its settings snapshot, the
// question it asks, what it is doing and its turn in progress. Each value
// goes to the device only when it differs from the one last sent on the
// stream; this holds the last sent values and decides. Pure: the chat
// stream's task gathers a pass's facts and sends the pages made here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "daemon/agents/agent_driver.hpp"
#include "daemon/agents/agent_record.hpp"
#include "daemon/agents/question.hpp"
#include "daemon/agents/status_map.hpp"
#include "daemon/context/agent_typing.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/history/chat_row.hpp"
#include "daemon/history/conversation_state.hpp"
#include "daemon/history/conversation_view.hpp"

namespace corvanel::daemon {

// The snapshot of a conversation's settings: the stored record's when it is
// for this conversation, then what the records and the screen tell.
AgentSnapshot build_agent_snapshot(const TermAgentRecord& stored, const history::ConversationHint& hint,
                                   const history::ConversationState& state, std::string_view screen);

// Names in the snapshot the conversation a page may change while it runs,
// for the agents whose settings change live; `kept` is the conversation
// the agent holds now.
void add_live_target(std::string_view term, const history::ConversationHint& kept, std::string_view screen,
                     AgentSnapshot& snapshot);

bool snapshot_differs(const AgentSnapshot& a, const AgentSnapshot& b);

// Keeps the terminal's model-menu record in step with the menu on the
// screen: the same menu keeps its id, any change gets a new one, no menu
// removes the record. A new menu with a question also keeps the models it
// offers, as the driver reads them, for `models` (stored at `now`). Fills the
// snapshot's menu part and menu id. `new_id` makes an id; the caller holds
// the records' lock.
void update_model_menu_record(TerminalRecord& record, const AgentDriver& driver, const LiveConversation& live,
                              std::optional<ModelMenu> menu, const std::optional<Question>& question,
                              AgentSnapshot& snapshot, const std::function<std::string()>& new_id,
                              std::chrono::steady_clock::time_point now);

// What one refresh pass found.
struct AgentPass {
  // None when no conversation runs or Codex is updating itself.
  std::optional<AgentKind> agent;
  bool updating = false;
  std::optional<std::string> screen;
  std::optional<Question> question;
  AgentSnapshot snapshot;
  TermStatus status;
  const history::ConversationState* conversation = nullptr;
  bool fresh = false;
  std::size_t pending = 0;
  // What the agent's records say it is doing; empty when nothing.
  std::string record_doing;
  std::uint64_t now_ms = 0;
  base::Clock::time_point now;
};

class AgentStatePages {
 public:
  // Puts the fresh-pass prefix into the first page of `outbox` and appends
  // the doing, turn, question and settings pages that changed. True when
  // the question changed.
  bool pass(AgentPass pass, std::vector<std::string>& outbox);
  const std::optional<Question>& last_question() const { return last_question_; }
  // A reset or a `none` page: the next doing and turn are sent again.
  void forget_sent();

 private:
  bool turn_on(const AgentPass& pass);
  std::string doing_text(const AgentPass& pass, bool on);
  history::Turn build_turn(const AgentPass& pass, bool on);
  bool turn_is_news(const history::Turn& turn, std::chrono::steady_clock::time_point now) const;

  struct SentTurn {
    history::Turn turn;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Question> last_question_;
  AgentSnapshot last_snapshot_;
  std::optional<std::string> last_doing_;
  std::optional<std::chrono::steady_clock::time_point> doing_hold_since_;
  std::optional<SentTurn> last_turn_;
  std::optional<std::uint64_t> turn_since_;
  std::optional<std::chrono::steady_clock::time_point> turn_grace_since_;
  bool first_pass_ = true;
};

}  // namespace corvanel::daemon
