#pragma once
// `corvaneld stdio`: joins standard input and output to the local daemon,
// so that anything that can run a program here (ssh user@host corvaneld
// stdio) becomes a device connection. It starts the daemon in the
// background when nothing answers, writes one greeting line with the
// computer's public key; then it hands standard input and output to the
// daemon when both are pipes or sockets (stdio_handover.hpp) and waits
// while the daemon serves them, else copies bytes both ways until either
// side ends.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "core/result.hpp"
#include "core/bytes.hpp"
#include "daemon/host/paths.hpp"

namespace corvanel::daemon {

// The greeting: {"corvanel":1,"hostKey":"<64 hex digits>"} and a line feed.
std::string stdio_greeting(const Key& host_public);

// Connects (starting the daemon when needed) and greets; then hands over or
// copies until the connection ends, and gives success. Fails with "the daemon did not
// start; see {log}" after 40 seconds without an answer, and with "this
// computer has no key yet; start corvaneld first" when keys/host.json is
// missing (the key is only read here, never made).
boost::asio::awaitable<Result<void>> stdio_attach(HomePaths paths, base::Clock& clock);

// Starts `corvaneld run` through the login shell in a process group of its
// own, its output appended to logs/corvaneld.log, and returns as soon as
// the child exists. The shell is login_shell(): an empty or relative SHELL
// runs /bin/sh.
Result<void> start_daemon_background(const HomePaths& paths);

}  // namespace corvanel::daemon
