#pragma once
// The terminal list as the `list` operation and the `terms` event carry it:
// the registry joined with tmux and the agents' states, after the upkeep
// that brings states no hook reports up to date (never for a team viewer,
// who only watches).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent_io/term_rows.hpp"
#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

boost::asio::awaitable<SessionResult<std::vector<TermRow>>> list_terminals(HostContext& host,
                                                                           bool viewer);

// Builds the list anew and hands it to check_attention; a failed list is
// dropped. Gives whether the list was built.
boost::asio::awaitable<bool> refresh_attention(HostContext& host);

// The list publisher: refreshes the list each time `list_wanted` is raised,
// so the layers below ask for a list without calling up into this one.
boost::asio::awaitable<void> publish_wanted_lists(std::shared_ptr<HostContext> host);

// Publishes the list (build `build` of the terms feed) as the `terms`
// event and, on a computer that sends notifications, hands each terminal
// that newly needs attention to the push notifications.
boost::asio::awaitable<void> check_attention(HostContext& host, std::vector<TermRow> rows, std::uint64_t build);

// One terminal's state for the attention check.
struct AttentionEntry {
  std::string key;
  std::string state;
  std::uint64_t stamp = 0;
};

// The entries that newly need attention since the states the records last
// announced, which are then replaced by the given entries; the first call
// only learns them. The caller holds the records' lock.
std::vector<AttentionEntry> take_new_since_last(TerminalRecords& records, const std::vector<AttentionEntry>& entries);

}  // namespace corvanel::daemon
