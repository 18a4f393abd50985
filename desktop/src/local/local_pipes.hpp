#pragma once
// The page's commands on pipes to this computer's daemon: local_open
// connects to attach.sock in the daemon's home folder, local_send writes a
// raw request body into one of the window's pipes (any pipe, local or
// remote). The native side adds nothing and reads nothing: the page speaks
// the session protocol to the daemon itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "desktop/src/bridge/channel.hpp"
#include "desktop/src/local/pipe_header.hpp"
#include "desktop/src/local/pipes.hpp"

namespace corvanel::desktop {

inline constexpr std::string_view kNotRunning = "Corvanel is not running";
inline constexpr std::string_view kBytesExpected = "bytes are expected";

// A new local pipe of the window, or kNotRunning when nothing accepts on
// attach.sock (no number is taken then), or kConnectionClosed when the
// window's page reloaded or closed while it connected.
boost::asio::awaitable<Result<std::uint32_t>> local_open(Pipes& pipes, std::string window, ChannelPtr bytes);

// The body of local_send: `body` is none when the call carried JSON.
// Errors in the order checked: kNoPipeNamed, kBytesExpected,
// kConnectionClosed, the write's text.
boost::asio::awaitable<Result<void>> local_send(Pipes& pipes, std::string window, std::optional<std::string> pipe_header,
                                                std::optional<std::string> body);

}  // namespace corvanel::desktop
