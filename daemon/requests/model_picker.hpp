#pragma once
// The phone's model and effort picker drives the agent's own model menu:
// each picker action becomes the arrow, Escape or "s" key the menu expects,
// pressed only after the menu on the screen is checked to be exactly the
// one the phone was shown.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string_view>

#include "daemon/context/agent_typing.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/records/request.hpp"
#include "daemon/serving/reply.hpp"

namespace corvanel::daemon {

// "model-focus", "effort-left", "effort-right", "model-cancel".
bool is_picker_key(std::string_view key);

// `apply` for a choice on the menu, else the request's picker key. The
// caller holds the terminal's send lock.
boost::asio::awaitable<OpResult> model_picker_press(std::shared_ptr<HostContext> host, records::Request request,
                                                    bool apply);

// Afresh for the conversation's agent and id, both times `now_ms`.
void reset_picker_state(std::optional<PickerState>& state, const LiveConversation& target, std::uint64_t now_ms);

}  // namespace corvanel::daemon
