#pragma once
// `corvanel join '<code>' [--name <device name>] [--profile <file>]`: uses a
// pairing code from this machine as the phone app does, through the relay
// with the code's claim, and remembers the computer in a client profile.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/relay_way.hpp"
#include "core/pairing.hpp"
#include "core/result.hpp"

namespace corvanel::cli {

// The hostname program's answer, trimmed and without its trailing ".local"
// parts; "corvanel cli" when that leaves nothing.
std::string device_name_of_host(std::string_view hostname_output);

// The computer's name from the data of its hello reply, ready to be shown
// here: its "host" text without control characters, else "the computer".
std::string computer_name(const boost::json::value& hello_data);

// Dials with the claim and says hello; the computer's name.
boost::asio::awaitable<Result<std::string>> join_handshake(const RelayWay& way, const pairing::Claim& claim);

Result<void> join_command(const std::vector<std::string>& args);

}  // namespace corvanel::cli
