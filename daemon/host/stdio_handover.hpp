#pragma once
// `corvaneld stdio` gives the daemon its standard input and output over
// attach.sock, so that the daemon reads and writes them itself: copying
// them through the bridge cost a wake-up of another process on each way of
// every keystroke. The bridge sends a frame of its own (kHandOver) carrying
// both descriptors; a daemon that takes them answers kHandedOver and serves
// the connection on them for as long as the bridge's socket stays open. An
// older daemon fails that frame as a hello and closes, and the bridge
// copies as before.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/unique_fd.hpp"

namespace corvanel::daemon {

// A frame of one byte: no hello is that short.
inline constexpr std::array<std::uint8_t, 5> kHandOver{0, 0, 0, 1, 'S'};
inline constexpr std::uint8_t kHandedOver = 'S';

// Whether the descriptor is a pipe or a socket, which the daemon can wait
// on (a plain file cannot be, a terminal is left to the copying bridge).
bool can_hand_over(int fd);

// Blocking, for the bridge: sends kHandOver with `input` and `output` and
// waits for the answer; true once the daemon took them.
bool hand_over(int socket, int input, int output);

// For the daemon, once the connection is readable: the two descriptors
// when the first bytes waiting there came with them (they are then
// `kHandOver`, still unread); nothing for any other connection, whose bytes
// stay unread.
std::optional<std::pair<base::UniqueFd, base::UniqueFd>> handed_descriptors(int socket);

}  // namespace corvanel::daemon
