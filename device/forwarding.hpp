#pragma once
// Joins a desktop window's page to a computer stream by stream: every
// stream the page opens on its session is opened with the same opening
// payload on the computer's session, and the two are forwarded both ways
// until one side ends it, the end mirrored on the other. Terminal and chat
// views are counted while they are forwarded.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/watch.hpp"
#include "core/bytes.hpp"
#include "net/session.hpp"

namespace corvanel::device {

struct ViewCounts {
  std::uint64_t active = 0;  // term and chat streams forwarded now
  std::uint64_t rises = 0;   // times active went from 0 to 1
  friend bool operator==(const ViewCounts&, const ViewCounts&) = default;
};
// Owned by the window; the forwarding changes it and its watchers see each change.
using ViewCount = std::shared_ptr<base::WatchSender<ViewCounts>>;

inline constexpr const char* kNotSupported = "not supported";

// An opening payload that is a JSON object of kind "term" or "chat".
bool is_view_stream(ByteView payload);

// Runs until either session has no more incoming streams. Streams the
// computer opens are reset with "not supported". Each pair runs on as a
// task of its own and ends with its streams.
boost::asio::awaitable<void> forward_stream(net::Session& page, net::Session& computer, ViewCount views);

// One direction of a pair: nothing when the source ended cleanly, else the
// reason to reset the destination with. Each message is acknowledged on the
// source only once the destination took it.
boost::asio::awaitable<std::optional<std::string>> forward_direction(net::SessionStream& source,
                                                                     net::SessionStream& destination);

}  // namespace corvanel::device
