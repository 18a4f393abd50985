#pragma once
// Push notifications for phones that are away: their registrations in
// push.json, one short localized notification per registered phone that is
// not here (see device_presence.hpp) when an
// agent needs the person or has finished, and the relay's answers, which
// drop addresses the push service reports gone. Notifications leave as relay
// messages through the outbox that the personal relay connection drains.
//
// Every write of push.json goes through one saver, so a later list is never
// replaced by an earlier one. The registrations lock is asynchronous; a
// registration holds it until its write is done, so a failed one can be
// undone, while a notification holds it only to copy or change the list.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/mutex.hpp"
#include "core/bytes.hpp"
#include "core/result.hpp"
#include "daemon/host/device_presence.hpp"
#include "daemon/host/file_saver.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/records/home.hpp"
#include "net/relay_host.hpp"

namespace corvanel::daemon {

using records::Device;
using records::Reg;

// What the attention check reports of one terminal. No flag set: the agent
// has replied.
struct PushEvent {
  // Set when the agent waits for an approval a notification may answer.
  std::optional<std::uint64_t> ask;
  std::string term;
  std::string name;
  // The agent's name as people see it ("Claude Code"), or empty for a
  // terminal with none.
  std::string agent_name;
  std::string message;
  bool blocked = false;
  bool stopped = false;
  bool error = false;
};

// The `push` request's fields.
struct PushRequest {
  std::string token;
  std::string os;
  bool detail = false;
  std::string lang;
  std::string subscription;
};

using PushOutbox = base::Sender<net::QueuedRelayText>;

struct PushState {
  PushState(HomePaths home, bool timed, std::string name, base::Clock& time, PushOutbox sender, std::vector<Reg> loaded,
            std::optional<std::string> on_disk, std::shared_ptr<const DevicePresence> devices_here)
      : paths(std::move(home)),
        timed_entries_count(timed),
        computer(std::move(name)),
        clock(&time),
        outbox(std::move(sender)),
        regs(std::move(loaded)),
        saver(paths.file("push.json"), 0600, std::move(on_disk)),
        presence(std::move(devices_here)) {}

  HomePaths paths;
  // Whether device entries with an end of access count.
  bool timed_entries_count = false;
  // The name the daemon reports for this computer.
  std::string computer;
  base::Clock* clock;
  PushOutbox outbox;

  base::AsyncMutex regs_lock;
  std::vector<Reg> regs;  // under regs_lock, in registration order
  FileSaver saver;        // push.json's

  // The host's record of open connections.
  std::shared_ptr<const DevicePresence> presence;
};

struct LoadedPush {
  std::shared_ptr<PushState> state;
  base::Receiver<net::QueuedRelayText> outbox;
};

// Reads push.json (blocking): missing, unreadable or damaged gives an empty
// list, without a message.
LoadedPush load_push_state(HomePaths paths, bool timed_entries_count, std::string computer, base::Clock& clock,
                           std::shared_ptr<const DevicePresence> presence);

// Registers `device` (an empty token unregisters). Errors are the phone's
// texts or the failed write's; a change that could not be written is undone.
boost::asio::awaitable<Result<void>> push_register(PushState& state, const Key& device, PushRequest request);

// Queues the notifications of one event for the registered phones that are
// not online, after dropping registrations of devices no longer listed.
boost::asio::awaitable<void> push_compose(PushState& state, PushEvent event);

// One relay answer: only {"t":"pushed","sent":"gone"} with a "to" acts.
boost::asio::awaitable<void> apply_push_result(PushState& state, const boost::json::value& message);

// Drops the registrations of exactly that token and subscription.
boost::asio::awaitable<void> forget_push_target(PushState& state, std::string token, std::string subscription);

// The task that applies the relay's answers until their channel closes.
boost::asio::awaitable<void> apply_push_results(std::shared_ptr<PushState> state,
                                                base::Receiver<boost::json::value> results);

// The pure steps.

// Applies the request of `device` to the list, or fails leaving it whole.
Result<void> apply_registration(std::vector<Reg>& regs, const Key& device, const PushRequest& request);

// Keeps the registrations whose device is listed; true when any went.
bool prune_registrations(std::vector<Reg>& regs, const std::vector<Device>& devices);

// Drops the registrations of exactly that token and subscription; true when any went.
bool drop_target(std::vector<Reg>& regs, std::string_view token, std::string_view subscription);

// The address a relay answer reports gone: {"t":"pushed","sent":"gone"}
// with a text "to", and its "subscription" (empty unless a text).
struct PushTarget {
  std::string token;
  std::string subscription;
};
std::optional<PushTarget> gone_target(const boost::json::value& message);

// The relay message for one registration, as text with sorted keys.
std::string push_message(const Reg& reg, const PushEvent& event, std::string_view computer);

}  // namespace corvanel::daemon
