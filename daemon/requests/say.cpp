/*
 * Types one message into a terminal's agent, one sender at a time under the send lock. A message
 * with an id reserves a receipt first; the outcome then decides whether that receipt is committed,
 * given up or left reserved. Messages without an id skip the receipt steps.
 */
#include "daemon/requests/say.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include <boost/json/object.hpp>

#include "daemon/agent_io/paste_typing.hpp"
#include "daemon/agent_io/receipts.hpp"
#include "daemon/agent_io/window_hold.hpp"
#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

json::value sent_reply() { return json::object{{"sent", true}}; }
json::value unsure_reply() { return json::object{{"sent", false}, {"why", "unsure"}}; }

// An error, a value that is not an object, or an object whose `sent` is missing or not true all
// count as unsent.
bool says_sent(const OpResult& outcome) {
  if (!outcome || !outcome->is_object()) return false;
  const json::value* sent = outcome->as_object().if_contains("sent");
  return sent != nullptr && *sent == true;
}

}  // namespace

asio::awaitable<OpResult> say_to_terminal(records::Request request, std::shared_ptr<HostContext> host) {
  HostContext& ctx = *host;
  std::shared_ptr<base::AsyncMutex> lock = send_lock_for(ctx, request.term);
  base::AsyncMutex::Guard held = co_await lock->lock();
  std::optional<Receipt> receipt;
  if (!request.once.empty()) {
    if (!find_terminal(*ctx.sessions, request.term)) co_return fail("the terminal was closed");
    receipt = receipt_for(ctx.sessions->home(), request.term, request.once, request.text);
    auto reserved = co_await reserve_receipt(*receipt);
    if (!reserved) co_return std::move(reserved).error();
    // The same message was confirmed earlier, so success is reported without typing.
    if (*reserved == ReceiptState::committed) co_return sent_reply();
    if (*reserved == ReceiptState::taken) co_return unsure_reply();
  }
  // A question on the screen is read whole, and its answer lock held, until
  // the typing is over: the window must not shrink under the answer.
  std::optional<WindowHold> question = co_await read_choice_question(host, request.term);
  // Shared with the typing call, so that a failure after typing began can be told from one before
  // it.
  auto typed = std::make_shared<std::atomic<bool>>(false);
  OpResult outcome =
      co_await agent_typing_of(ctx).send_to_agent(host, request.term, request.text, ReadyToType(), typed);
  question.reset();
  bool sent = says_sent(outcome);
  if (typed->load() && !sent) outcome = unsure_reply();
  if (receipt) {
    // Typed but unconfirmed keeps its reservation: a retry answers unsure.
    if (sent) {
      auto committed = co_await commit_receipt(*receipt);
      if (!committed) outcome = unsure_reply();
    } else if (!typed->load()) {
      // Nothing was typed, so a retry may start anew.
      co_await abandon_receipt(*receipt);
    }
  }
  co_return outcome;
}

}  // namespace corvanel::daemon
