#pragma once
// status.json: every terminal's agent state saved across the daemon's
// restarts. The writer replaces the file only when its text changes, and a
// snapshot taken earlier never replaces one taken later: snapshots are
// numbered under the writer's lock, and an older number is not handed to the
// file's saver once a newer one has been. The loader never fails: an
// unusable file is reported once and the statuses start over.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/agents/status_map.hpp"
#include "daemon/host/file_saver.hpp"
#include "daemon/records/status.hpp"

namespace corvanel::daemon {

using SavedEntries = std::map<std::string, records::Entry>;

// The writer's state, one per daemon, held by the host state.
class MemoryFile {
 public:
  // `last_text` is the file's content as read at start, if it was read.
  explicit MemoryFile(std::filesystem::path path, std::optional<std::string> last_text = std::nullopt);

  const std::filesystem::path& path() const { return saver_.path(); }

  // Numbers a snapshot and takes it (with `gather`) under the writer's lock,
  // then hands its text to the saver unless a later snapshot got there
  // first. Returns without waiting for the disk; see FileSaver for what is
  // written and how a failure is logged.
  void save(const std::function<SavedEntries()>& gather);

  // Returns once the saves made so far have reached the disk (or failed).
  boost::asio::awaitable<void> settled() const { return saver_.settled(); }

 private:
  FileSaver saver_;
  std::mutex mutex_;
  std::uint64_t taken_ = 0;   // snapshots numbered so far
  std::uint64_t handed_ = 0;  // the newest snapshot handed to the saver
};

// The compact text of status.json: {"v":1,"terms":{...}}, ids in byte order.
std::string agent_memory_text(const SavedEntries& entries);

struct AgentMemory {
  std::filesystem::path path;
  std::optional<std::string> bytes;  // the file as read, when it could be
  SavedEntries terms;                // empty unless the file was usable
};

// A missing or unreadable file is silent; one that does not parse logs
// "{path}: {error}; statuses start over". One of another version is moved to
// "{path}.damaged" and logs "{path}: version {v} is not one this corvaneld
// reads; statuses start over (kept as {path}.damaged)".
AgentMemory load_agent_memory(const std::filesystem::path& path);

// What is saved of a status (detail and the answer are not).
records::SavedStatus saved_status(const TermStatus& status);

// A saved status as the map holds it: a kind other than "question" or
// "permission" and a key pair not in use are dropped.
TermStatus restore_saved_status(const records::SavedStatus& saved);

}  // namespace corvanel::daemon
