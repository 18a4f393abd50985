#pragma once
// The control stream's unsolicited messages: `{"ev":"terms","complete":true,
// "terms":[...]}` with the whole terminal list, and `{"ev":"local","local":
// {...}}` with this computer's own status, each kept as finished text in its
// feed of the host state.

#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace corvanel::daemon {

struct HostContext;

// This computer's status: version, relay, paired devices with whether one
// of their connections is open, keep-awake mode and whether it holds now.
// The device list is read on the blocking pool.
boost::asio::awaitable<boost::json::value> computer_status(HostContext& host);

// Stores a fresh `local` event while anyone listens; true when it changed.
boost::asio::awaitable<bool> publish_local_status(HostContext& host);

// Stores the `terms` event of a terminal list (its rows as JSON, already in
// order) that was build `build` of the terms feed (`EventFeed::start_build`),
// unless a later build was stored first.
void publish_terms(HostContext& host, boost::json::array rows, std::uint64_t build);

}  // namespace corvanel::daemon
