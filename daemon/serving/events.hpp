#pragma once
// The control stream's unsolicited messages: `{"ev":"terms","complete":true,
// "terms":[...]}` with the whole terminal list, and `{"ev":"local","local":
// {...}}` with this computer's own status, each kept as finished text in its
// feed of the host state.

#include <cstdint>

#include <vector>

#include <boost/json/value.hpp>

#include "daemon/serving/term_rows.hpp"

namespace corvanel::daemon {

struct HostContext;

// This computer's status: version, relay, paired devices with whether one
// of their connections is open, keep-awake mode and whether it holds now.
boost::json::value computer_status(HostContext& host);

// Stores a fresh `local` event while anyone listens; true when it changed.
bool publish_local_status(HostContext& host);

// Takes a freshly built terminal list (already in order) that was build
// `build` of the terms feed (`EventFeed::start_build`): its `terms` event is
// stored unless a later build was stored first. This computer keeps no push
// registrations, so no notifications are composed.
void check_attention(HostContext& host, const std::vector<TermRow>& rows, std::uint64_t build);

}  // namespace corvanel::daemon
