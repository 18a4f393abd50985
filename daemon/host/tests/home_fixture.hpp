#pragma once
// What the host tests share: a temporary home folder removed at the end,
// standard error captured into a file, a scoped umask, scoped environment
// variables, and a FIFO in a file's place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>

#include "base/unique_fd.hpp"
#include "daemon/host/paths.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanel::daemon::testing {

using corvanel::testing::TempFolder;

class TempHome {
 public:
  TempHome() {
    paths_.home = root_.path() / "home";
    paths_.tmux_socket = "corvanel-test";
  }

  const std::filesystem::path& root() const { return root_.path(); }
  const HomePaths& paths() const { return paths_; }
  std::filesystem::path file(const std::string& name) const { return paths_.home / name; }

 private:
  TempFolder root_{"corvanel-host"};
  HomePaths paths_;
};

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return 0xFFFF;
  return info.st_mode & 07777;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A FIFO made at a path, with no writer. Code that opens it for reading
// and waits would wait for ever; so that such a test still ends, from
// `limit` on a writer keeps opening and closing it until the FIFO goes,
// which ends any wait in open() or read().
class FifoInPlace {
 public:
  explicit FifoInPlace(std::filesystem::path path, std::chrono::seconds limit = std::chrono::seconds(20))
      : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) std::abort();
    releaser_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      std::chrono::milliseconds wait = limit;
      while (!done_.wait_for(lock, wait, [this] { return finished_; })) {
        // Succeeds only while a reader has it open, which it then frees.
        int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        wait = std::chrono::milliseconds(50);
      }
    });
  }
  FifoInPlace(const FifoInPlace&) = delete;
  FifoInPlace& operator=(const FifoInPlace&) = delete;
  ~FifoInPlace() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    releaser_.join();
  }

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread releaser_;
};

// Sets (or, given nothing, unsets) one variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Sends fd 2 to a file until text() or the destructor puts it back. Reading
// needs no new descriptor, so it works while descriptors are exhausted.
class CapturedStderr {
 public:
  CapturedStderr() {
    char name[] = "/tmp/corvanel-stderr-XXXXXX";
    file_.reset(::mkstemp(name));
    if (!file_.is_open()) std::abort();
    ::unlink(name);
    saved_.reset(::dup(STDERR_FILENO));
    ::dup2(file_.get(), STDERR_FILENO);
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  ~CapturedStderr() { restore(); }

  // What was written so far; capture goes on.
  std::string so_far() const {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::pread(file_.get(), buffer, sizeof buffer, static_cast<off_t>(out.size()))) > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  std::string text() {
    restore();
    return so_far();
  }

 private:
  void restore() {
    if (saved_.is_open()) {
      ::dup2(saved_.get(), STDERR_FILENO);
      saved_.reset();
    }
  }
  base::UniqueFd file_;
  base::UniqueFd saved_;
};

}  // namespace corvanel::daemon::testing
