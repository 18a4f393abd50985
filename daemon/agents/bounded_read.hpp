#pragma once
// Reading agents' own files without trusting them: the open never waits
// (a FIFO in a file's place has no writer to wait for), only a regular file
// is read, the type and size are those of the open descriptor, and no read
// goes past its limit. Blocking: callers in tasks use the blocking pool.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/unique_fd.hpp"
#include "core/result.hpp"

namespace corvanel::daemon {

enum class OpenFailure { none, missing, link, not_regular, unreadable };

struct OpenedFile {
  base::UniqueFd fd;
  off_t size = 0;
  OpenFailure failure = OpenFailure::none;
  int code = 0;  // errno of an unreadable file
};

// O_NONBLOCK always; O_NOFOLLOW when links are refused (a link then fails
// as `link`).
OpenedFile open_regular_file(const std::filesystem::path& path, bool refuse_links);

// Reads from the descriptor's position up to `limit` bytes, or to its end.
Result<std::string> read_up_to(int fd, std::size_t limit);

// The last `limit` bytes of a regular file (all of it when smaller), links
// followed; an error for a file that is missing, not regular or unreadable.
Result<std::string> read_file_tail(const std::filesystem::path& path, std::size_t limit);

}  // namespace corvanel::daemon
