/*
 * Finds the programs shipped beside the application and installs them into a target folder in two
 * passes. The first pass checks and reads each source, skips those the target already holds, and
 * writes the others under temporary names; the second renames them into place. A failure in the
 * first pass therefore leaves the installed programs as they were, while one in the second can
 * leave some new and some old, which the error text spells out. The returned bool tells the caller
 * whether the service needs a new start.
 */
#include "desktop/src/enable/programs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "base/system_error.hpp"

namespace corvanel::desktop {
namespace {

namespace fs = std::filesystem;
using base::file_error;
using base::system_text;

// For calls that report failure as a negative result with errno set; an interruption by a signal
// is not a failure and the call is simply made again.
int retry(auto call) {
  int r;
  do {
    r = call();
  } while (r < 0 && errno == EINTR);
  return r;
}

// The whole file behind an open descriptor, or the errno of the failure.
Result<std::string, int> read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// A shipped program's bytes, checked on the file actually opened.
Result<std::string> read_source(const fs::path& source, std::string_view name) {
  const std::string prefix = std::string(name) + " cannot be taken from the app: ";
  // Without waiting: a FIFO in its place is refused below, not read.
  base::UniqueFd fd(retry([&] { return ::open((source / name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd.is_open()) return fail(prefix + base::system_text(errno));
  struct stat info{};
  // Asks the descriptor, not the path: a file swapped in under the same name after the open cannot
  // pass the checks for another one.
  if (::fstat(fd.get(), &info) != 0) return fail(prefix + base::system_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(prefix + "it is not a regular file");
  if (info.st_uid != ::geteuid() && info.st_uid != 0) return fail(prefix + "it belongs to another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail(prefix + "other users may change it");
  auto bytes = read_all(fd.get());
  if (!bytes) return fail(prefix + base::system_text(bytes.error()));
  return std::move(*bytes);
}

// Whether `path` is a regular file (not a link to one) of mode 0755 holding
// exactly `bytes`.
bool up_to_date(const fs::path& path, std::string_view bytes) {
  // A link at the final name fails to open here, counts as outdated and is replaced by a real
  // file.
  base::UniqueFd fd(retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }));
  if (!fd.is_open()) return false;
  struct stat info{};
  // The mask takes in the setuid, setgid and sticky bits, so 04755 does not pass for 0755.
  // Comparing sizes first saves reading a file that cannot match.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 07777) != 0755 ||
      static_cast<std::size_t>(info.st_size) != bytes.size()) {
    return false;
  }
  auto held = read_all(fd.get());
  return held && *held == bytes;
}

// Fills a temporary file and flushes it before the caller renames it; renamed unflushed, a crash
// could leave a short program under the final name. O_TRUNC reuses what an interrupted run left
// behind.
Result<void> write_copy(const fs::path& path, std::string_view bytes) {
  base::UniqueFd fd(
      retry([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666); }));
  if (!fd.is_open()) return base::file_error(path, errno);
  if (int failed = base::write_all(fd.get(), bytes); failed != 0) {
    return failed == EIO ? fail(path.string() + ": failed to write whole buffer") : base::file_error(path, failed);
  }
  // The mode given to open is cut down by the umask and ignored for an existing file, so it is set
  // explicitly, before the flush.
  if (retry([&] { return ::fchmod(fd.get(), 0755); }) != 0) return base::file_error(path, errno);
  if (retry([&] { return ::fsync(fd.get()); }) != 0) return base::file_error(path, errno);
  // Closed by hand because a late write error may show up only here.
  if (fd.close() != 0) return base::file_error(path, errno);
  return {};
}

struct Written {
  fs::path temporary;
  fs::path final_name;
  // Points into kShippedPrograms, which lives as long as the program.
  std::string_view name;
};

// Entries before `from` have already been renamed and no longer have a temporary file.
void remove_all_of(const std::vector<Written>& written, std::size_t from) {
  for (std::size_t i = from; i < written.size(); ++i) ::unlink(written[i].temporary.c_str());
}

}  // namespace

Result<fs::path, SetupError> program_folder() {
  std::error_code failed;
  // The kernel's link names the running binary itself, whatever the working directory or the
  // command line says.
  fs::path self = fs::read_symlink("/proc/self/exe", failed);
  if (failed) return SetupError{SetupError::Copy{failed.message()}};
  // The root directory is its own parent, hence the second test.
  if (!self.has_parent_path() || self.parent_path() == self) {
    return SetupError{SetupError::Copy{"the app has no folder"}};
  }
  return self.parent_path();
}

Result<bool> install_programs(const fs::path& source, const fs::path& target) {
  std::error_code made;
  fs::create_directories(target, made);
  if (made) return base::file_error(target, made);
  std::vector<Written> written;
  for (std::string_view name : kShippedPrograms) {
    // Checked even when the target is up to date, so one unfit source fails the whole install
    // before any rename.
    auto bytes = read_source(source, name);
    if (!bytes) {
      remove_all_of(written, 0);
      return std::move(bytes).error();
    }
    const fs::path final_name = target / name;
    if (up_to_date(final_name, *bytes)) continue;
    // In the target folder itself, because a rename is atomic only within one file system. The
    // fixed name lets the next run overwrite a leftover.
    const fs::path temporary = target / ("." + std::string(name) + ".new");
    // Noted before writing, so a half-written copy is removed too.
    written.push_back({temporary, final_name, name});
    if (auto copied = write_copy(temporary, *bytes); !copied) {
      remove_all_of(written, 0);
      return copied;
    }
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    // A daemon still running from the old file keeps it open and is not disturbed by the rename.
    if (::rename(written[i].temporary.c_str(), written[i].final_name.c_str()) != 0) {
      Error failed = base::file_error(written[i].final_name, errno);
      remove_all_of(written, i);
      if (i > 0) {
        std::string replaced;
        // When tmux fails after the other two, the text ends in "(already replaced: corvaneld,
        // corvanel)".
        for (std::size_t j = 0; j < i; ++j) replaced += (j > 0 ? ", " : "") + std::string(written[j].name);
        failed.message += " (already replaced: " + replaced + ")";
      }
      return failed;
    }
  }
  return !written.empty();
}

Result<void, SetupError> prepare_daemon_home(const fs::path& source, const daemon::HomePaths& paths) {
  // Comes first, as install_programs would otherwise create a missing home itself on the way to
  // bin.
  if (auto made = daemon::ensure_home_folders(paths); !made) return SetupError{SetupError::Copy{made.error().message}};
  if (auto copied = install_programs(source, paths.file("bin")); !copied) {
    return SetupError{SetupError::Copy{copied.error().message}};
  }
  return {};
}

}  // namespace corvanel::desktop
