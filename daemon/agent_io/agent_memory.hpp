#pragma once
// Keeping every terminal's agent records: status.json is written from the
// terminals' records, and a terminal that goes takes its record with it.

#include <string_view>

namespace corvanel::daemon {

struct HostContext;

// Snapshots every terminal's records into status.json; failures are logged
// by the writer.
void save_agent_memory(HostContext& host);

// Drops the terminal's record, then saves.
void forget_terminal(HostContext& host, std::string_view term);

// Drops the record of every terminal the registry no longer
// names, then saves if any went.
void forget_unlisted_terminals(HostContext& host);

}  // namespace corvanel::daemon
