/*
 * Gives a watcher the visible computers and sessions to them by way of one Reach, turning a failed
 * check or dial into an empty result.
 */
#include "desktop/src/remote/kept_computers.hpp"

#include "desktop/src/account/records.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;

asio::awaitable<std::vector<VisibleMachine>> KeptComputers::visible_machines() {
  std::vector<MachineEntry> entries = co_await reach_.machines.visible_machines(reach_.account);
  std::vector<VisibleMachine> out;
  for (MachineEntry& entry : entries) out.push_back(VisibleMachine{std::move(entry.id), std::move(entry.name)});
  co_return out;
}

bool KeptComputers::is_team(std::string_view id) const { return split_machine_id(id).has_value(); }

asio::awaitable<std::optional<net::Session>> KeptComputers::connect_machine(std::string id) {
  // Renewal comes before the lookup, so the record that is dialed is the one kept after it.
  co_await renew_if_due(reach_, id);
  auto machine = co_await usable_machine(reach_, id);
  if (!machine) co_return std::nullopt;
  auto dialed = co_await dial_machine(reach_, *machine);
  if (!dialed) co_return std::nullopt;
  co_return std::move(dialed->session);
}

}  // namespace corvanel::desktop
