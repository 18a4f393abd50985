#pragma once
// The git changes view of a terminal's folder: the list of changed files,
// the diff of one path and the text of one file, each in pages. git runs as
// its own program from an argument vector (paths after "--", never through a
// shell) under a time limit, with no prompts, no optional locks, no
// file-system monitor and no external diff or text conversion programs.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "core/result.hpp"

namespace corvanel::daemon::workspace {

inline constexpr std::size_t kDiffPage = 48000;
inline constexpr std::string_view kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// Which git and how long one run may take; tests change both.
struct GitTool {
  std::string program = "git";
  std::chrono::milliseconds limit{10000};
};

struct GitRun {
  std::string stdout_bytes;
  bool success = false;
  int exit_code = -1;  // -1 when ended by a signal
};

// git -c core.quotepath=off -c core.fsmonitor=false -C <folder>
// --literal-pathspecs <args...>; "git took too long", "git is not installed
// on the computer" or "git: {}".
boost::asio::awaitable<Result<GitRun>> run_git(GitTool tool, std::string folder, std::vector<std::string> args);

struct RepoBase {
  std::string top;
  std::string base;  // "HEAD", or the empty tree before the first commit
};

boost::asio::awaitable<Result<RepoBase>> repo_base(GitTool tool, std::string folder);

// Where the view never reads: the daemon's own home folder.
struct ReviewPlaces {
  GitTool git;
  std::filesystem::path daemon_home;
};

boost::asio::awaitable<Result<boost::json::value>> git_changes(ReviewPlaces places, std::string folder,
                                                               std::string cursor);
boost::asio::awaitable<Result<boost::json::value>> file_diff(ReviewPlaces places, std::string folder,
                                                             std::string path, std::string cursor);
boost::asio::awaitable<Result<boost::json::value>> read_folder_file(ReviewPlaces places, std::string folder,
                                                                    std::string path, std::string cursor);

// A relative path of plain names only (doubled, trailing and inner "."
// separators ignored, a leading "." refused); its components joined by "/".
std::optional<std::string> plain_relative_path(std::string_view path);

}  // namespace corvanel::daemon::workspace
