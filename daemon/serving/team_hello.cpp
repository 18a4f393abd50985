/*
 * Admits a team member's dial in a fixed order: take the hello, check the pass, derive a lease,
 * register with the team link, wait for a renewal, and then answer. A pass, lease, registration or
 * renewal that fails refuses the dial, so no session exists before the link has spoken.
 */
#include "daemon/serving/team_hello.hpp"

#include <optional>
#include <utility>

namespace corvanel::daemon {

namespace asio = boost::asio;

asio::awaitable<Result<RelayAdmitted, net::RelayError>> team_relay_hello(const TeamDials& dials, std::string place,
                                                                         std::string conn, const Heard& heard) {
  base::Clock& clock = *dials.dialer.clock;
  auto said = co_await take_dial_hello(dials.link, dials.dialer, std::move(place), std::move(conn));
  if (!said) co_return std::move(said).error();
  DialHello hello = std::move(said.value());
  auto grant = verify_team_pass(dials.team->team, hello.accepted.remote_static, hello.accepted.payload);
  if (!grant) co_return co_await refuse_dial(hello.link);
  std::optional<Lease> lease = grant_expiry_deadline(grant->until, clock);
  if (!lease) co_return co_await refuse_dial(hello.link);
  // A member with a grant that holds: its dial no longer gives way.
  heard();
  // The sending half goes to the link with the registration; the receiving half stays here and
  // becomes the connection's grant.
  auto [lease_watch, grant_lease] = base::make_watch<std::optional<Lease>>(lease);
  TeamRegistration registration{grant->connection_id, *lease, std::move(lease_watch)};
  if (dials.team->registrations.try_send(std::move(registration)) !=
      base::BoundedSender<TeamRegistration>::TrySend::Sent) {
    co_return co_await refuse_dial(hello.link);
  }
  // The link's first renewal, or its closing the watch on a known or lapsed grant.
  std::optional<bool> renewed = co_await base::timeout(clock, kFirstLeaseWait, grant_lease.changed());
  // Up to 5 seconds may have passed, so the pass's own lease is checked again beside the one now
  // in the watch.
  if (!renewed || !*renewed || !grant_still_valid(*lease, clock) || !access_lease_valid(grant_lease, clock)) {
    co_return co_await refuse_dial(hello.link);
  }
  auto session = co_await answer_dial(std::move(hello.link), std::move(hello.accepted.state), clock);
  if (!session) co_return std::move(session).error();
  ConnectionSetup setup{.role = grant->permission, .grant = std::move(grant_lease)};
  co_return RelayAdmitted{std::move(session.value()), std::move(setup)};
}

net::RelayDial team_relay_dial(asio::any_io_executor executor, std::shared_ptr<const TeamDials> dials) {
  // The closure owns `dials`, since the coroutine it returns holds just a reference.
  auto hello = [dials](std::string place, std::string conn, const Heard& heard) {
    return team_relay_hello(*dials, std::move(place), std::move(conn), heard);
  };
  return counted_relay_dial(std::move(executor), dials->host, dials->services, *dials->dialer.clock, dials->pending,
                            std::move(hello));
}

}  // namespace corvanel::daemon
