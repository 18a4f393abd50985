#include "daemon/agent_io/paste_typing.hpp"

#include <boost/json/object.hpp>

#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/agent_send.hpp"
#include "daemon/agent_io/codex/live_lookup.hpp"
#include "daemon/agent_io/live_conversation.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

asio::awaitable<Result<std::optional<LiveConversation>>> record_conversation(std::shared_ptr<HostContext> host,
                                                                             std::string term) {
  auto found = find_terminal(*host->sessions, term);
  if (!found) co_return fail("the terminal was closed");
  std::optional<AgentKind> agent = agent_from_key(found->agent);
  if (!agent) co_return std::optional<LiveConversation>();
  LiveConversation live;
  live.agent = *agent;
  live.cwd = found->cwd;
  live.session = recorded_session(driver_of(*host, *agent), *found);
  live.topic = found->last_topic;
  live.since = found->created_at;
  co_return std::optional<LiveConversation>(std::move(live));
}

asio::awaitable<Result<json::value>> paste_and_enter(std::shared_ptr<HostContext> host, std::string term,
                                                     std::string text, ReadyToType ready,
                                                     std::shared_ptr<std::atomic<bool>> typed) {
  if (!find_terminal(*host->sessions, term)) co_return fail("the terminal was closed");
  if (ready) {
    bool takes = co_await ready();
    if (!takes) co_return json::value(json::object{{"sent", false}, {"why", "check"}});
  }
  typed->store(true);
  auto pasted = co_await tmux::paste_text(*host->sessions, term, std::move(text));
  if (!pasted) co_return to_error(pasted.error());
  std::vector<std::string> enter{"Enter"};
  auto pressed = co_await tmux::send_keys(*host->sessions, term, std::move(enter));
  if (!pressed) co_return to_error(pressed.error());
  co_return json::value(json::object{{"sent", true}});
}

asio::awaitable<bool> screen_readable(std::shared_ptr<HostContext> host, std::string term, AgentKind) {
  auto screen = co_await capture_with_cursor(*host->sessions, term);
  co_return screen.ok();
}

// Without the Codex history reader nothing confirms the conversation.
asio::awaitable<bool> unconfirmed(std::shared_ptr<HostContext>, std::string, records::Target) { co_return false; }

}  // namespace

AgentTyping plain_agent_typing() {
  return AgentTyping{
      .current_conversation = record_conversation,
      .send_to_agent = paste_and_enter,
      .input_is_free = screen_readable,
      .message_in_conversation = unconfirmed,
      .forget_codex_live = forget_codex_live,
  };
}

const AgentTyping& agent_typing_of(HostContext& host) {
  static const AgentTyping aware = agent_typing();
  return host.agent_typing ? *host.agent_typing : aware;
}

}  // namespace corvanel::daemon
