#pragma once
// Typing a message into the agent of a terminal and telling whether it took
// it, from nothing but the agent's screen: the agent must be running, free
// of questions and menus, its input box readable and empty (or holding
// Claude Code's grey suggestion only); after the paste the box must show the
// text and change once Enter is pressed. A text that answers a question
// through its free-text row is judged the same way from the whole screen.
// Anything else answers a reason, never "sent". Also the agent-aware set of
// the queue's readings.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "core/result.hpp"
#include "daemon/agents/status_map.hpp"
#include "daemon/context/agent_typing.hpp"
#include "daemon/records/queue.hpp"

namespace corvanel::daemon {

struct HostContext;

// When a viewer last typed into the terminal, as read at one moment.
using TypedSnapshot = std::optional<std::chrono::steady_clock::time_point>;

TypedSnapshot typed_snapshot(HostContext& host, std::string_view term);
// Nobody typed into the terminal since `seen` was taken.
bool no_typing_since(HostContext& host, std::string_view term, const TypedSnapshot& seen);
// A viewer's keystroke reached the terminal now.
void mark_typed(HostContext& host, std::string_view term);

// {"sent": false, "why": reason}.
boost::json::value sent_reply_with_reason(std::string_view why);

// What one look at the screen after the paste shows.
struct OutcomeView {
  // None when the screen shows no input box.
  std::optional<std::string> box;
  // A question, or a Codex menu; only looked for before the first Enter.
  bool asks = false;
  bool update_notice = false;
  // Claude Code still takes the paste in.
  bool pasting = false;
};

struct OutcomeStep {
  enum class Kind { wait, press_enter, answer };
  Kind kind = Kind::wait;
  // For an answer: empty for sent, else the reason.
  std::string why;
};

// Whether a pasted message went in, judged pass by pass from the input box
// before and after Enter. Pure: the caller captures, presses and sleeps.
class DeliveryWatch {
 public:
  using Clock = std::chrono::steady_clock;
  DeliveryWatch(AgentKind agent, std::string before, std::string message, Clock::time_point start);

  // 30 s since the paste: the caller answers "stuck" without looking again.
  bool expired(Clock::time_point now) const;
  bool entered() const { return presses_ > 0; }
  OutcomeStep step(const OutcomeView& view, Clock::time_point now);
  // Enter went out at `now`.
  void pressed(Clock::time_point now);

 private:
  OutcomeStep wait(const std::string& box);

  AgentKind agent_;
  std::string before_;
  std::string message_;
  Clock::time_point start_;
  bool suggestion_ = false;
  Clock::time_point last_press_{};
  int presses_ = 0;
  std::optional<std::string> after_enter_;
  std::string previous_;
  // The box to keep as after-Enter once the press the step asked for is made.
  std::optional<std::string> ready_box_;
};

boost::asio::awaitable<Result<boost::json::value>> send_to_agent(std::shared_ptr<HostContext> host, std::string term,
                                                                 std::string text, ReadyToType ready,
                                                                 std::shared_ptr<std::atomic<bool>> typed);

// The agent-aware readings: the live conversation, the typing above, the
// queue's input test by agent and the Codex history check.
AgentTyping agent_typing();

}  // namespace corvanel::daemon
