#pragma once
// Files a device sends over an `upload` stream, kept in the home folder's
// "uploads" under "<milliseconds>-<safe name>" and answered with their full
// path. Nothing partial stays behind: a file whose upload did not complete
// is removed, whatever ended it. Uploads older than a week are pruned at the
// next upload.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/semaphore.hpp"
#include "net/session.hpp"

namespace corvanel::daemon::workspace {

inline constexpr std::uint64_t kUploadLimit = 26214400;
inline constexpr std::chrono::seconds kUploadStall{30};
inline constexpr std::chrono::seconds kUploadAge{604800};

// Appends each character of `text`: letters and digits of any script, "-",
// "." and "_" as they are, anything else as "_".
void push_safe_name(std::string& out, std::string_view text);

// The last part of the proposed name, made safe, without leading dots, its
// last 80 characters, "file" when nothing is left.
std::string upload_file_name(std::string_view proposed);

// Removes every entry (not folders) last modified more than a week before
// `now`; every failure is ignored.
void prune_uploads(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

// Receives one upload. `slot` (the connection's permit for it, if any) is
// let go before the device can see the upload end: its reset, its answer or
// its partial file gone; so a device that saw one end may start the next.
boost::asio::awaitable<void> receive_upload(net::SessionStream stream, std::filesystem::path folder,
                                            std::string name, std::uint64_t size, base::Clock& clock,
                                            std::optional<base::Semaphore::Permit> slot = std::nullopt);

}  // namespace corvanel::daemon::workspace
