/*
 * Passes two open descriptors over a Unix socket as SCM_RIGHTS data. hand_over sends the frame
 * with both and blocks for a one-byte answer; handed_descriptors, on the receiving end, peeks at
 * the frame and gives the pair only when the bytes, the number of descriptors and their kinds all
 * fit.
 */
#include "daemon/host/stdio_handover.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvanel::daemon {

bool can_hand_over(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

bool hand_over(int socket, int input, int output) {
  // The order matters: the receiver returns the pair as it was sent, input first.
  const int fds[2] = {input, output};
  // The buffer is read through cmsghdr pointers, so it needs that type's alignment; CMSG_SPACE
  // also counts the padding after the data.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  iovec part{const_cast<std::uint8_t*>(kHandOver.data()), kHandOver.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(header), fds, sizeof fds);
  ssize_t sent = -1;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // A local socket takes five bytes whole.
  if (sent != static_cast<ssize_t>(kHandOver.size())) return false;
  std::uint8_t answer = 0;
  ssize_t got = -1;
  do {
    got = ::read(socket, &answer, 1);
  } while (got < 0 && errno == EINTR);
  // A peer that closes without answering makes read return 0, which counts as a refusal.
  return got == 1 && answer == kHandedOver;
}

std::optional<std::pair<base::UniqueFd, base::UniqueFd>> handed_descriptors(int socket) {
  std::uint8_t first[kHandOver.size()] = {};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  iovec part{first, sizeof first};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // A peek leaves the bytes for whoever reads the connection; descriptors
  // sent with them arrive with the peek (and are dropped by the later read).
  ssize_t got = -1;
  do {
    // MSG_DONTWAIT returns at once when nothing is waiting, and MSG_CMSG_CLOEXEC keeps the
    // received descriptors from passing to programs started later.
    got = ::recvmsg(socket, &message, MSG_PEEK | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  std::vector<base::UniqueFd> fds;
  for (cmsghdr* header = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr; header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the header: on 64-bit Linux, 24 less 16 leaves 8 bytes, which is two
    // descriptors.
    std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      // Each descriptor gets an owner as soon as it is read, so every early return below closes
      // it.
      fds.emplace_back(fd);
    }
  }
  // Anything else sent along is closed with `fds`.
  if (fds.size() != 2 || (message.msg_flags & MSG_CTRUNC) != 0) return std::nullopt;
  // The length is checked first, so a frame that has only partly arrived is refused.
  if (got != static_cast<ssize_t>(kHandOver.size()) || std::memcmp(first, kHandOver.data(), sizeof first) != 0) {
    return std::nullopt;
  }
  if (!can_hand_over(fds[0].get()) || !can_hand_over(fds[1].get())) return std::nullopt;
  return std::pair{std::move(fds[0]), std::move(fds[1])};
}

}  // namespace corvanel::daemon
