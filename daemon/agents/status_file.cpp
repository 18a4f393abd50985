/*
 * Saves agent statuses as compact JSON and reads them back at start. A save gathers entries, turns
 * them into text and passes that to the file saver. Loading reverses this and keeps the raw bytes
 * next to the parsed entries. The last two functions convert single statuses between their
 * in-memory and saved forms.
 */
#include "daemon/agents/status_file.hpp"

#include <cstdio>
#include <utility>

#include "base/files.hpp"
#include "daemon/host/log.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::daemon {

MemoryFile::MemoryFile(std::filesystem::path path, std::optional<std::string> last_text)
    : saver_(std::move(path), 0600, std::move(last_text)) {}

void MemoryFile::save(const std::function<SavedEntries()>& gather) {
  std::uint64_t number;
  SavedEntries entries;
  {
    // Numbering and gathering share one lock, so a higher number means a later snapshot. The mutex
    // isn't recursive: `gather` must not call save on this object.
    std::lock_guard lock(mutex_);
    number = ++taken_;
    entries = gather();
  }
  std::string text = agent_memory_text(entries);
  std::lock_guard lock(mutex_);
  // The text is built unlocked, so saves can overtake each other: if snapshot 2 is handed over
  // first, snapshot 1 arrives with 1 < 2 and is dropped.
  if (number < handed_) return;
  handed_ = number;
  saver_.save(std::move(text));
}

std::string agent_memory_text(const SavedEntries& entries) {
  records::File file;
  file.terms = entries;
  return records::write_compact(file);
}

AgentMemory load_agent_memory(const std::filesystem::path& path) {
  AgentMemory memory{.path = path};
  base::TextRead read = base::read_text_file(path);
  if (read.failure == base::ReadFailure::missing || read.failure == base::ReadFailure::unreadable) return memory;
  if (read.ok()) memory.bytes = read.text;
  // Other read failures become an error result here, so they share the log line for text that
  // doesn't parse.
  auto file = read.ok() ? records::read<records::File>(read.text) : Result<records::File>(read.error);
  if (!file) {
    log_line(path.string() + ": " + file.error().message + "; statuses start over");
    return memory;
  }
  if (file->v != 1) {
    // The next save would replace what a newer corvaneld left, so it is set
    // aside the way damaged files are.
    std::string why =
        path.string() + ": version " + std::to_string(file->v) + " is not one this corvaneld reads; statuses start over";
    // After a successful move the bytes no longer describe a file at this path, so they are
    // forgotten.
    if (base::set_aside(path, std::move(why))) memory.bytes.reset();
    return memory;
  }
  memory.terms = std::move(file->terms);
  return memory;
}

records::SavedStatus saved_status(const TermStatus& status) {
  records::SavedStatus saved;
  saved.state = status.state;
  saved.kind = status.kind;
  saved.msg = status.msg;
  saved.options = status.options;
  if (status.keys) saved.keys = std::array<std::string, 2>{status.keys->allow, status.keys->deny};
  saved.updated_at = status.updated_at;
  return saved;
}

// The detail and the device's answer keep their defaults, so a restored prompt counts as
// unanswered.
TermStatus restore_saved_status(const records::SavedStatus& saved) {
  TermStatus status;
  status.state = saved.state;
  status.msg = saved.msg;
  status.options = saved.options;
  status.updated_at = saved.updated_at;
  if (saved.kind == "question" || saved.kind == "permission") status.kind = saved.kind;
  if (saved.keys) {
    // Index 0 is allow and 1 is deny, the order saved_status writes.
    PromptKeys keys{(*saved.keys)[0], (*saved.keys)[1]};
    for (const auto& known : known_prompt_keys()) {
      if (keys == known) status.keys = std::move(keys);
    }
  }
  return status;
}

}  // namespace corvanel::daemon
