#pragma once
// A terminal's message queue: messages a phone lines up for the agent's
// conversation while the agent is busy, saved in <home>/queue-<hex>.json and
// typed in one by one once the agent is free. Each terminal's QueueEntry
// sits in its record; whoever reads or changes the queue holds the entry's
// lock for the whole read-change-save step.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "base/clock.hpp"
#include "base/mutex.hpp"
#include "core/bytes.hpp"
#include "core/result.hpp"
#include "daemon/context/agent_typing.hpp"
#include "daemon/records/queue.hpp"
#include "daemon/records/request.hpp"

namespace corvanel::daemon {

struct HostContext;

// The saved form may not pass 4 MiB less 1024 bytes.
inline constexpr std::size_t kMaxQueueFile = 4193280;

inline constexpr std::string_view kQueueChanged = "queue changed; check the latest list";
inline constexpr std::string_view kCheckQueueFirst = "check the terminal before sending again";

// An agent status stamp and a moment on the monotonic clock.
struct StatusMark {
  std::uint64_t status_stamp = 0;
  base::Clock::time_point at{};
};

struct QueueList {
  records::List list;
  // Neither is saved. When the last message was confirmed, and the status
  // stamp just before it: the next one waits for a sign of life.
  std::optional<StatusMark> sent_mark;
  // When a delivery first found the screen not yet free under this status:
  // an agent redraws a moment after its hook says it is done.
  std::optional<StatusMark> screen_wait;
};

struct QueueEntry {
  std::filesystem::path path;
  base::AsyncMutex mutex;
  // Guarded by `mutex`; empty until loaded, and again once dropped.
  std::optional<QueueList> slot;
};

// The path of a Codex terminal's session server socket; none for a
// terminal that is not a Codex one.
std::optional<std::filesystem::path> codex_live_socket(HostContext& host, std::string_view term);

// The terminal's entry, made on first use.
std::shared_ptr<QueueEntry> queue_registry_entry(HostContext& host, std::string_view term);

// Locks the entry and loads its list when it holds none.
boost::asio::awaitable<Result<base::AsyncMutex::Guard>> load_queue(std::shared_ptr<QueueEntry> entry);

// Under the entry's lock: a new revision, the file written, then the list
// taken as the entry's.
boost::asio::awaitable<Result<void>> save_queue(std::shared_ptr<QueueEntry> entry, QueueList list);

// Whether the queue holds anything or is sending; true when it cannot tell.
boost::asio::awaitable<Result<bool>> open_queue(HostContext& host, std::string term);

// Forgets the queue and deletes its file; never fails.
boost::asio::awaitable<void> drop_queue(HostContext& host, std::string term);

// The rules, apart from files and tmux.

// The index of the item with this id.
std::optional<std::size_t> find_item(const records::List& list, std::string_view id);

// A saved list as it comes back after a restart.
void normalise_loaded(records::List& list);

// Applies an action other than `list` to a copy of the list.
Result<void> queue_request(QueueList& copy, const records::Request& request,
                           const std::optional<records::Target>& target);

// "" or a JSON array of strings with nothing but white space after it.
Result<std::vector<std::string>> parse_attachments(std::string_view paths);

Result<void> check_queue_text(std::string_view text, std::size_t attachments);

// Blocking: every path is a regular file directly in `uploads`.
bool attachments_in_uploads(const records::Item& item, const std::filesystem::path& uploads);

// Each path as one POSIX shell word.
std::vector<std::string> shell_quote_words(const std::vector<std::string>& paths);

// The attachments as shell words, a space, the text; trimmed.
std::string queued_message_text(const records::Item& item);

// The list as devices see it: items with id, paths (as shell words) and text.
boost::json::value queue_answer(const records::List& list);

// The file's bytes, keys in the saved order.
std::string queue_file_text(const records::List& list);

records::Target queue_target(const LiveConversation& conversation, const std::optional<Key>& device);

// 16 random bytes as 32 lower-case hexadecimal digits.
Result<std::string> random_hex_id();

}  // namespace corvanel::daemon
