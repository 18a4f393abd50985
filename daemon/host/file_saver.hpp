#pragma once
// FileSaver: the saves of one file made from the asynchronous threads. A
// save hands its bytes over; the blocking pool writes them with
// write_atomic. One write of the file runs at a time and it always takes the
// newest bytes handed over, so bytes saved later are never replaced by bytes
// saved earlier, whatever order the pool runs its jobs in, and saves made
// while a write runs collapse into one. "Later" is the order of the numbers
// from next_number(), taken where the bytes are made so that a copy made
// first keeps its place even when it is handed over last. Bytes equal to
// what the file holds are not written again. A failed write is logged as
// "cannot write {path}: {error}", once until a write succeeds again.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace corvanel::daemon {

class FileSaver {
 public:
  // `on_disk` is the file's content as read at start, when it was read.
  FileSaver(std::filesystem::path path, unsigned mode, std::optional<std::string> on_disk = std::nullopt);

  const std::filesystem::path& path() const;

  // The place of the next save in the order of saves. Thread-safe.
  std::uint64_t next_number();

  // Takes the bytes for the file; never waits for the disk. Thread-safe.
  void save(std::string bytes);

  // Hands over the bytes numbered `number` and waits for the first write
  // that holds them or newer ones: its failure is "cannot write {path}:
  // {error}". Bytes older than a write already made get that write's outcome.
  boost::asio::awaitable<Result<void>> write(std::uint64_t number, std::string bytes);

  // Returns once every save made before the call has been written, or its
  // write has failed, or a later save has taken its place.
  boost::asio::awaitable<void> settled() const;

 private:
  struct State;
  // Shared with the pool job, which may outlive the saver.
  std::shared_ptr<State> state_;
};

}  // namespace corvanel::daemon
