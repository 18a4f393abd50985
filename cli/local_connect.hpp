#pragma once
// A blocking connection to one of the daemon's sockets in the home folder,
// with a one-second send time-out, for the commands that run without an
// asynchronous runtime: the hook command.

#include <filesystem>
#include <string_view>

#include "base/unique_fd.hpp"
#include "core/result.hpp"

namespace corvanel::cli {

// Owns a connected socket; closes it when dropped.
class LocalConnection {
 public:
  // Connects and sets the send time-out; the system's text on failure.
  static Result<LocalConnection> open(const std::filesystem::path& path);

  // Sends every byte, repeating interrupted and partial sends; a send that
  // takes nothing, a time-out or a closed peer fails.
  Result<void> send_all(std::string_view bytes);

 private:
  explicit LocalConnection(int fd) : fd_(fd) {}
  base::UniqueFd fd_;
};

}  // namespace corvanel::cli
