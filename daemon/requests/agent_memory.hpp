#pragma once
// Keeping every terminal's agent records: status.json is written from the
// status map and the per-terminal tables, and a terminal that goes takes
// all its records with it.

#include <string_view>

namespace corvanel::daemon {

struct HostContext;

// Snapshots every terminal's records into status.json; failures are logged
// by the writer.
void save_agent_memory(HostContext& host);

// Drops the terminal's status and every table entry kept for it, then saves.
void forget_terminal(HostContext& host, std::string_view term);

}  // namespace corvanel::daemon
