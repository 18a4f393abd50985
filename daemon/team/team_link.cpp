#include "daemon/team/team_link.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "core/crypto.hpp"
#include "core/hex.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// The task's one inbox: the tick, a registration, a relay message, or the
// end of one of the two queues.
struct TickDue {};
struct QueueClosed {};
using TeamEvent = std::variant<TickDue, TeamRegistration, json::value, QueueClosed>;

// A bounded inbox of one: each source waits while the task is busy, so the
// registration queue keeps its own limit and late ticks are skipped.
using Inbox = base::BoundedSender<TeamEvent>;

asio::awaitable<void> forward_ticks(base::Clock& clock, Inbox inbox) {
  auto next = clock.now();
  for (;;) {
    co_await clock.sleep_until(next);
    if (!co_await inbox.send(TeamEvent{TickDue{}})) co_return;
    next += kTeamTick;
    while (next < clock.now()) next += kTeamTick;
  }
}

template <class T>
asio::awaitable<void> forward_queue(base::Receiver<T> queue, Inbox inbox) {
  for (;;) {
    std::optional<T> item = co_await queue.recv();
    if (!item) {
      (void)co_await inbox.send(TeamEvent{QueueClosed{}});
      co_return;
    }
    if (!co_await inbox.send(TeamEvent{std::move(*item)})) co_return;
  }
}

// False when the random source failed: the task ends.
bool send_checks(TeamLinkState& state, const std::vector<std::string>& ids,
                 const base::BoundedSender<net::QueuedRelayText>& outgoing, base::Clock& clock,
                 const NonceSource& nonce) {
  for (std::size_t at = 0; at < ids.size(); at += kIdsPerCheck) {
    std::vector<std::string> chunk(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                   ids.begin() + static_cast<std::ptrdiff_t>(std::min(at + kIdsPerCheck, ids.size())));
    std::optional<std::string> drawn = nonce();
    if (!drawn) return false;
    auto now = clock.now();
    // A full queue (the relay is slow) drops the check; the next tick asks again.
    net::QueuedRelayText item{now, team_check_text(chunk, *drawn)};
    if (outgoing.try_send(std::move(item)) != base::BoundedSender<net::QueuedRelayText>::TrySend::Sent) continue;
    state.checked(std::move(*drawn), std::move(chunk), now);
  }
  return true;
}

asio::awaitable<void> run_team_link(TeamLinkState state, base::Receiver<TeamRegistration> registrations,
                                    base::Receiver<json::value> incoming,
                                    base::BoundedSender<net::QueuedRelayText> outgoing, base::Clock& clock,
                                    NonceSource nonce) {
  auto executor = co_await asio::this_coro::executor;
  auto [inbox_in, inbox] = base::make_bounded_channel<TeamEvent>(1);
  base::Task ticks = base::spawn(executor, forward_ticks(clock, inbox_in));
  base::Task registered = base::spawn(executor, forward_queue(std::move(registrations), inbox_in));
  base::Task messages = base::spawn(executor, forward_queue(std::move(incoming), inbox_in));
  for (;;) {
    std::optional<TeamEvent> event = co_await inbox.recv();
    if (!event || std::holds_alternative<QueueClosed>(*event)) co_return;
    std::vector<std::string> ids;
    if (std::holds_alternative<TickDue>(*event)) {
      ids = state.tick();
    } else if (auto* registration = std::get_if<TeamRegistration>(&*event)) {
      ids = state.take_registration(std::move(*registration));
    } else {
      state.take_message(std::get<json::value>(*event));
    }
    if (!send_checks(state, ids, outgoing, clock, nonce)) co_return;
  }
}

const json::array* array_at(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value ? value->if_array() : nullptr;
}

const json::string* string_at(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value ? value->if_string() : nullptr;
}

}  // namespace

std::string team_check_text(const std::vector<std::string>& ids, const std::string& nonce) {
  json::array list;
  for (const std::string& id : ids) list.emplace_back(id);
  json::object check;
  check["ids"] = std::move(list);
  check["nonce"] = nonce;
  check["t"] = "teamCheck";
  return json::serialize(check);
}

TeamLinkState::TeamLinkState(std::string host_id, const Key& team_key, base::Clock& clock)
    : host_id_(std::move(host_id)), team_key_(team_key), clock_(&clock) {}

std::vector<std::string> TeamLinkState::take_registration(TeamRegistration registration) {
  // Dropping the registration closes its watch: the hello gives up.
  if (!grant_still_valid(registration.lease, *clock_)) return {};
  const std::string& id = registration.connection_id;
  // A grant serves one connection for as long as it is in force.
  if (seen_.contains(id) || registrations_.contains(id)) return {};
  seen_.emplace(id, registration.lease);
  registrations_.emplace(id, TeamConnectionEntry{std::move(registration.lease_watch), std::nullopt});
  return {id};
}

std::vector<std::string> TeamLinkState::tick() {
  prune_team_registrations(seen_, *clock_);
  prune_team_entries(pending_, *clock_);
  prune_team_connections(registrations_, *clock_);
  std::vector<std::string> ids;
  ids.reserve(registrations_.size());
  for (const auto& entry : registrations_) ids.push_back(entry.first);
  return ids;
}

void TeamLinkState::checked(std::string nonce, std::vector<std::string> ids, base::Clock::time_point sent_at) {
  pending_.insert_or_assign(std::move(nonce), TeamCheckEntry{sent_at, std::move(ids)});
}

void TeamLinkState::take_message(const json::value& message) {
  const json::object* object = message.if_object();
  if (object == nullptr) return;
  const json::string* kind = string_at(*object, "t");
  if (kind == nullptr || *kind != "teamAccess") return;
  const json::string* nonce = string_at(*object, "nonce");
  if (nonce == nullptr) return;
  auto found = pending_.find(std::string_view(*nonce));
  if (found == pending_.end()) return;
  TeamCheckEntry check = std::move(found->second);
  pending_.erase(found);
  if (check_too_old(check.sent_at, *clock_)) return;
  auto asked = [&check](std::string_view id) { return std::find(check.ids.begin(), check.ids.end(), id) != check.ids.end(); };

  if (const json::array* revoked = array_at(*object, "revoked")) {
    for (const json::value& element : *revoked) {
      const json::string* id = element.if_string();
      if (id == nullptr || !asked(*id)) continue;
      auto registered = registrations_.find(std::string_view(*id));
      if (registered != registrations_.end()) registrations_.erase(registered);
    }
  }
  const json::array* leases = array_at(*object, "leases");
  if (leases == nullptr) return;
  for (const json::value& element : *leases) {
    const json::object* lease = element.if_object();
    const json::string* id = lease ? string_at(*lease, "id") : nullptr;
    if (id == nullptr || !asked(*id)) continue;
    auto registered = registrations_.find(std::string_view(*id));
    if (registered == registrations_.end()) continue;
    TeamConnectionEntry& entry = registered->second;
    // A newer check's answer has renewed it already.
    if (entry.last_applied && *entry.last_applied >= check.sent_at) continue;
    std::optional<Lease> renewed;
    if (const json::string* proof = string_at(*lease, "proof")) {
      if (auto until = read_lease_proof(team_key_, host_id_, *id, *nonce, *proof)) {
        renewed = grant_expiry_deadline(*until, *clock_);
      }
    }
    std::optional<Lease> current = entry.lease_watch.borrow();
    if (renewed && current && grant_still_valid(*current, *clock_)) {
      // The first renewal always wakes the watchers: the hello waits for it
      // to serve the connection, even when it ends where the grant did.
      const bool first = !entry.last_applied;
      entry.last_applied = check.sent_at;
      if (first || renewed->until != current->until) entry.lease_watch.send(renewed);
    } else {
      // A bad proof ends the connection, and a lapsed lease is never revived.
      registrations_.erase(registered);
    }
  }
}

std::optional<std::string> random_nonce() {
  std::array<std::uint8_t, 16> bytes{};
  if (!crypto::provider().random(bytes)) return std::nullopt;
  return hex::encode(ByteView(bytes));
}

TeamLink spawn_team_link(asio::any_io_executor executor, TeamIdentity team, base::Clock& clock, NonceSource nonce) {
  auto [outgoing_in, outgoing] = base::make_bounded_channel<net::QueuedRelayText>(kTeamOutgoingLimit);
  auto [registrations_in, registrations] = base::make_bounded_channel<TeamRegistration>(kTeamRegistrationLimit);
  auto [incoming, incoming_out] = base::make_channel<json::value>();
  TeamLinkState state(team.host_id, team.team_key, clock);
  auto shared = std::make_shared<const TeamShared>(TeamShared{std::move(team), std::move(registrations_in)});
  base::Task task = base::spawn(executor, run_team_link(std::move(state), std::move(registrations),
                                                        std::move(incoming_out), std::move(outgoing_in), clock,
                                                        std::move(nonce)));
  return TeamLink{std::move(shared), std::move(outgoing), std::move(incoming), std::move(task)};
}

}  // namespace corvanel::daemon
