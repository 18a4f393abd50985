#pragma once
// The requests that act on what an agent shows: `asks` reads the pending
// permission prompt, `answer` allows or denies it, `choose` moves the
// agent's highlight to one option and confirms it, `press` sends one named
// key. Each answer is checked against everything the phone last saw, and
// nothing is typed when they disagree.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/context/host_context.hpp"
#include "daemon/records/request.hpp"
#include "daemon/serving/reply.hpp"
#include "daemon/terminals/lifecycle.hpp"

namespace corvanel::daemon {

boost::asio::awaitable<OpResult> asks_op(records::Request request, std::shared_ptr<HostContext> host, bool viewer);
boost::asio::awaitable<OpResult> answer_op(records::Request request, std::shared_ptr<HostContext> host, bool viewer);
boost::asio::awaitable<OpResult> choose_op(records::Request request, std::shared_ptr<HostContext> host);
boost::asio::awaitable<OpResult> press_op(records::Request request, std::shared_ptr<HostContext> host);

// Valid UTF-8 of width at most 300: a four-byte character counts 2, every
// other character 1.
bool short_prompt(std::string_view text);

std::optional<LivePane> take_live_pane(PaneMap& panes, std::string_view term);

// The terminal's picker state, removed.
std::optional<PickerState> remove_picker_state(HostContext& host, std::string_view term);

// A hook's question that is not the one shown, or was reported under 0.6 s
// ago (the screen may not show all of it yet); none recorded is not stale.
bool ask_is_stale(const std::optional<RecordedAsk>& recorded, std::string_view text,
                  std::chrono::steady_clock::time_point now);

}  // namespace corvanel::daemon
