#include "base/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "base/log.hpp"
#include "base/system_error.hpp"
#include "core/decimal.hpp"
#include "core/utf8.hpp"

namespace corvanel::base {
namespace {

// Temporary files are ".tmp-<pid>-<n>", so that one left by a writer that
// died can be told from one still being written.
constexpr std::string_view kTemporaryPrefix = ".tmp-";

// Whether a process of that id may still be running.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::filesystem::path folder_of(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// The helpers below give 0 or the system's error number; the callers name
// the file in the error.
int random_number(std::uint64_t& value) {
  auto* out = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = ::getrandom(out + got, sizeof value - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Flushes the folder's entries, so a rename or link survives a power loss.
// File systems that cannot flush a folder (EINVAL) are taken as they are.
// By then the new file is in place, so a failure is only logged: the write
// itself has happened.
void sync_folder(const std::filesystem::path& path) {
  auto folder = folder_of(path);
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int code = fd.get() < 0 ? errno : 0;
  while (code == 0 && ::fsync(fd.get()) != 0) {
    if (errno == EINVAL) return;
    if (errno != EINTR) code = errno;
  }
  if (code != 0) {
    log_line("cannot flush " + folder.string() + " after writing " + path.string() + ": " + system_text(code));
  }
}

// Writes a complete, flushed temporary file beside the target; errors name
// the target, the file the caller knows.
Result<std::filesystem::path> write_temporary(const std::filesystem::path& path, std::string_view bytes,
                                              unsigned mode) {
  std::uint64_t number = 0;
  if (int code = random_number(number); code != 0) return file_error(path, code);
  auto temporary = folder_of(path) / (std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" + std::to_string(number));
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777));
  if (fd.get() < 0) return file_error(path, errno);
  int code = ::fchmod(fd.get(), mode & 07777) == 0 ? 0 : errno;
  if (code == 0) code = write_all(fd.get(), bytes);
  if (code == 0) code = sync_fd(fd.get());
  if (code == 0 && fd.close() != 0) code = errno;
  if (code != 0) {
    fd.close();
    ::unlink(temporary.c_str());
    return file_error(path, code);
  }
  return temporary;
}

}  // namespace

Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  auto temporary = write_temporary(path, bytes, mode);
  if (!temporary) return std::move(temporary).error();
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temporary->c_str());
    return file_error(path, code);
  }
  sync_folder(path);
  return {};
}

Result<bool> write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  auto temporary = write_temporary(path, bytes, mode);
  if (!temporary) return std::move(temporary).error();
  // Both refuse an existing name, which makes the creation exclusive while
  // the content still appears whole. renameat2 works where hard links do
  // not; link() serves where renameat2 knows no flags.
  int code = ::renameat2(AT_FDCWD, temporary->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  if (code == EINVAL || code == ENOSYS) {
    code = ::link(temporary->c_str(), path.c_str()) == 0 ? 0 : errno;
    ::unlink(temporary->c_str());
  } else if (code != 0) {
    ::unlink(temporary->c_str());
  }
  if (code == EEXIST) return false;
  if (code != 0) return file_error(path, code);
  sync_folder(path);
  return true;
}

TextRead read_text_file(const std::filesystem::path& path, Links links) {
  TextRead read;
  auto failed = [&](ReadFailure failure, std::string reason) {
    read.text.clear();
    read.failure = failure;
    read.error = failure == ReadFailure::not_utf8 ? fail(reason) : fail(path.string() + ": " + reason);
    read.reason = std::move(reason);
    return read;
  };
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    int code = errno;
    return failed(code == ENOENT ? ReadFailure::missing : ReadFailure::unreadable, system_text(code));
  }
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return failed(ReadFailure::unreadable, system_text(errno));
  if (S_ISDIR(info.st_mode)) return failed(ReadFailure::unreadable, system_text(EISDIR));
  if (!S_ISREG(info.st_mode)) {
    failed(ReadFailure::unreadable, "not a regular file");
    read.error = fail(path.string() + " is not a regular file");
    return read;
  }
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(ReadFailure::unreadable, system_text(errno));
    if (n == 0) break;
    read.text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!utf8::is_valid(read.text)) {
    return failed(ReadFailure::not_utf8, "stream did not contain valid UTF-8");
  }
  return read;
}

void remove_interrupted_writes(const std::filesystem::path& folder) {
  std::error_code failed;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder, failed)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(kTemporaryPrefix)) continue;
    std::string_view rest = std::string_view(name).substr(kTemporaryPrefix.size());
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) continue;
    auto number = parse_decimal<std::uint32_t>(rest.substr(0, dash), INT32_MAX);
    if (!number || *number == 0) continue;
    auto writer = static_cast<pid_t>(*number);
    if (writer == ::getpid() || process_alive(writer)) continue;
    std::error_code ignored;
    if (std::filesystem::remove(entry.path(), ignored)) {
      log_line("removed " + entry.path().string() + ", left by an interrupted write");
    }
  }
}

bool set_aside(const std::filesystem::path& path, std::string why) {
  std::filesystem::path aside = path.string() + ".damaged";
  bool moved = ::rename(path.c_str(), aside.c_str()) == 0;
  if (moved) why += " (kept as " + aside.string() + ")";
  log_line(why);
  return moved;
}

void set_aside_damaged(const std::filesystem::path& path, std::string_view error, std::string_view consequence) {
  set_aside(path, path.string() + " is damaged: " + std::string(error) + "; " + std::string(consequence));
}

}  // namespace corvanel::base
