#pragma once
// FileSaver: the saves of one file made from the asynchronous threads. A
// save hands its bytes over and returns at once; the blocking pool writes
// them with write_atomic. One write of the file runs at a time and it always
// takes the newest bytes handed over, so bytes saved later are never
// replaced by bytes saved earlier, whatever order the pool runs its jobs in,
// and saves made while a write runs collapse into one. Bytes equal to what
// the file holds are not written again. A failed write is logged as "cannot
// write {path}: {error}", once until a write succeeds again.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace corvanel::daemon {

class FileSaver {
 public:
  // `on_disk` is the file's content as read at start, when it was read.
  FileSaver(std::filesystem::path path, unsigned mode, std::optional<std::string> on_disk = std::nullopt);

  const std::filesystem::path& path() const;

  // Takes the bytes for the file; never waits for the disk. Thread-safe.
  void save(std::string bytes);

  // Returns once every save made before the call has been written, or its
  // write has failed, or a later save has taken its place.
  boost::asio::awaitable<void> settled() const;

 private:
  struct State;
  // Shared with the pool job, which may outlive the saver.
  std::shared_ptr<State> state_;
};

}  // namespace corvanel::daemon
