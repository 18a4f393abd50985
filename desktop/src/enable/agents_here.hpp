#pragma once
// Which coding agents this computer has, as the person's login shell finds
// them: the daemon's own probe (the shell prints only its PATH; the programs
// are looked up here), so no name or value of the person's ever enters the
// script the shell runs.

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>

namespace corvanel::desktop {

using namespace std::chrono_literals;

// The agents found, in probe order; none when the shell could not be
// started, did not end within `limit` (its whole group is killed then) or
// printed no PATH line. The shell is SHELL when it is an absolute path in
// valid text, else /bin/sh.
boost::asio::awaitable<std::vector<std::string>> agents_here(std::chrono::milliseconds limit = 20s);

// ["claude","codex"]: the names as a JSON array of strings.
boost::json::array agents_json(const std::vector<std::string>& names);

}  // namespace corvanel::desktop
