#pragma once
// HostContext: the daemon's one shared state, built once by the run and held
// by every long-lived task and connection. Each member that changes sits
// behind its own lock; nothing locks the whole. It holds neither the
// configuration, the host key nor the device list: those are read from
// their files when needed. Built with the restore of status.json.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/mutex.hpp"
#include "base/notify.hpp"
#include "base/process.hpp"
#include "base/watch.hpp"
#include "core/bytes.hpp"
#include "daemon/agents/agent_driver.hpp"
#include "daemon/agents/data_paths.hpp"
#include "daemon/agents/status_file.hpp"
#include "daemon/context/terminal_record.hpp"
#include "daemon/host/device_presence.hpp"
#include "daemon/host/event_feed.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/host/set_once.hpp"
#include "daemon/records/home.hpp"
#include "daemon/terminals/registry.hpp"
#include "daemon/terminals/viewer_sizes.hpp"
#include "net/relay_places.hpp"

namespace corvanel::daemon {

struct PushState;
struct AgentTyping;

// The keep-awake mode and its process. Linux has no keep-awake program, so
// no process is ever started here; dropping a record that holds one kills it.
struct KeepAwake {
  records::Awake mode = records::Awake::off;
  std::filesystem::path program = "/usr/bin/caffeinate";
  std::optional<base::Child> child;
};

// The home slot: the paths, and whether a configuration with an account
// key exists.
struct HomeSlot {
  HomePaths paths;
  bool account_linked = false;
};

// Delivery tasks outlive the tick that starts them and hold the host.
struct HostContext : std::enable_shared_from_this<HostContext> {
  std::shared_ptr<Sessions> sessions;
  // status.json's writer; absent only when no memory was handed in.
  std::unique_ptr<MemoryFile> memory;

  EventFeed terms_feed;
  // Raised where a terminal's state changed outside a request; the list
  // publisher waits on it and sends the list anew.
  base::Notify list_wanted;
  EventFeed local_feed;

  TerminalTable terminals;
  // Whose size each watched terminal's window gets; term streams share it.
  std::shared_ptr<ViewerSizes> viewer_sizes = std::make_shared<ViewerSizes>();
  // Open connections per device; the push state reads the same record.
  std::shared_ptr<DevicePresence> presence = std::make_shared<DevicePresence>();
  Guarded<AgentDataPaths> data_paths;
  Guarded<KeepAwake> keep_awake;
  // How long a working terminal's screen and status stay unchanged before
  // the list looks whether the agent still works.
  std::uint64_t quiet_secs = 8;

  SetOnce<HomeSlot> home;
  // Filled when config.json turns direct connections on; the loopback flag.
  SetOnce<bool> direct;
  // Filled when a relay is configured.
  SetOnce<std::shared_ptr<net::Places>> places;
  // Filled on a personal computer with a relay: it sends notifications.
  SetOnce<std::shared_ptr<PushState>> push_state;
  // The agent integrations' typing and readings; empty: the plain ones.
  std::shared_ptr<const AgentTyping> agent_typing;
  // The agents' drivers, where a test stands in for some of their readers;
  // empty: each agent's own (see agent_drivers_of).
  std::shared_ptr<const AgentDrivers> agent_drivers;
};

// Builds the one host state and restores the saved entries of terminals the
// registry still knows.
std::shared_ptr<HostContext> new_host_context(std::shared_ptr<Sessions> sessions,
                                              std::optional<AgentMemory> memory);

OpencodeState rebuild_opencode_state(const records::SavedChildren& saved);

// The terminal's size hold and send lock, from its record (made, not held).
std::shared_ptr<base::WatchSender<bool>> size_hold_for(HostContext& ctx, std::string_view term);
std::shared_ptr<base::AsyncMutex> send_lock_for(HostContext& ctx, std::string_view term);
std::shared_ptr<base::AsyncMutex> answer_lock_for(HostContext& ctx, std::string_view term);
// Erases everything kept about each terminal `gone` names by id: its record
// (status, agent facts, holds, queue) and its viewers' sizes. The one way a
// terminal's state goes; true when any record went.
bool erase_terminal_state(HostContext& ctx, const std::function<bool(std::string_view term)>& gone);

// A copy of where the agents keep their records, taken under its lock.
AgentDataPaths data_paths_of(HostContext& ctx);

// True while a keep-awake process exists and runs; an ended one is dropped.
bool reap_exited_child(KeepAwake& keep_awake);

// The mode settings.json asks for, read on the blocking pool: off while the
// home slot is empty, when nothing is set, or when the file cannot be read;
// a file that does not parse is set aside.
boost::asio::awaitable<records::Awake> read_keep_awake_mode(HostContext& ctx);

// Records the mode read for this tick.
void store_keep_awake_mode(HostContext& ctx, records::Awake mode);

// "awake" and "holding" of this computer's status.
struct KeepAwakeReport {
  records::Awake awake = records::Awake::off;
  bool holding = false;
};
KeepAwakeReport keep_awake_report(HostContext& ctx);

// sh '<path>', each ' inside written as '\''.
std::string sh_command_for(const std::filesystem::path& path);

}  // namespace corvanel::daemon
