#pragma once
// The blocking halves of the review views: git's status and numstat output
// turned into one page of the changes list (untracked files counted from
// their content), and one page of a file's text. Both run on the blocking
// pool, read files only through bounded reads, and keep nothing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/result.hpp"

namespace corvanel::daemon::workspace {

inline constexpr std::size_t kChangesPerPage = 300;
inline constexpr std::size_t kFilePage = 200000;
inline constexpr std::uint64_t kCountedFileLimit = 1048576;
inline constexpr std::size_t kBinaryProbe = 8000;

// The status letter of a porcelain code: "?", "U", "D", "R", "A" or "M".
std::string status_letter(std::string_view code);

Result<boost::json::value> read_changes(std::string_view root, std::string_view branch, std::string_view status,
                                        std::string_view numstat, std::string_view cursor);

Result<boost::json::value> read_file_page(const std::filesystem::path& path, std::string_view cursor);

}  // namespace corvanel::daemon::workspace
