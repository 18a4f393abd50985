/*
 * Answers the page's requests about computers with the help of Account, which knows who is signed
 * in and what they own, and Machines, which keeps the list. Both ways of taking a computer run in
 * the same order: note the account signal, ask who is signed in, gather the record, and hand it
 * with the signal to save_machine_key, which refuses it if the account moved in between. Taking
 * and removing end in a notice to the windows when they succeed.
 */
#include "desktop/src/remote/computers.hpp"

#include <algorithm>

#include <boost/json/value.hpp>

#include "core/hex.hpp"
#include "desktop/src/account/records.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;

namespace {

constexpr const char* kSignInFirst = "sign in before adding a computer";

// The host id a row stands for: the host part of a team id, else the id.
std::string row_host_id(const std::string& id) {
  auto team = split_machine_id(id);
  return team ? team->host_id : id;
}

}  // namespace

asio::awaitable<std::string> remote_list(Machines& machines, Account& account) {
  co_return machine_entries_json(co_await machines.visible_machines(account));
}

asio::awaitable<Result<std::string>> remote_account(Machines& machines, Account& account,
                                                    std::optional<std::string> local_host_id) {
  if (!co_await account.account_email()) co_return std::string("[]");
  auto hosts = co_await account.account_me();
  if (!hosts) co_return fail(hosts.error().message);
  auto kept = co_await machines.visible_machines(account);
  std::vector<Host> rows;
  for (Host& host : *hosts) {
    // Compared by host part, so a team row for this very computer is left out too.
    bool here = local_host_id && *local_host_id == row_host_id(host.id);
    // Kept computers are matched by the whole id, so a kept personal entry does not hide a team
    // row with another id.
    bool taken = std::any_of(kept.begin(), kept.end(), [&](const MachineEntry& entry) { return entry.id == host.id; });
    if (!here && !taken) rows.push_back(std::move(host));
  }
  co_return host_rows_json(rows);
}

asio::awaitable<Result<MachineEntry>> take_machine(Machines& machines, Account& account, std::string id,
                                                   std::string device_name,
                                                   std::optional<std::string> expected_dial_token) {
  // Taken before the first await; taken later, a sign-out during the awaits would go unnoticed by
  // the save.
  AccountSubscription since = machines.account_signal();
  auto owner = co_await account.account_owner();
  if (!owner) co_return fail(kSignInFirst);
  // One key serves the computers taken with a grant; only its public half is sent, and
  // load_machine_key returns the private half for them.
  auto pair = co_await machines.app_device_key();
  if (!pair) co_return pair.error();
  auto way = co_await account.account_devices(id, hex::encode(ByteView(pair->public_key)), device_name);
  if (!way) co_return fail(way.error().message);
  Machine machine{.id = id,
                  .name = way->hostName,
                  .relays = way->relays,
                  .dialToken = way->dialToken,
                  .hostKey = way->hostKey,
                  .grant = way->grant,
                  .grantUntil = way->grantUntil,
                  .owner = *owner};
  auto saved = co_await machines.save_machine_key(std::move(machine), std::move(since), std::move(expected_dial_token));
  if (!saved) co_return saved.error();
  co_return MachineEntry{id, way->hostName};
}

namespace {

// A team computer is kept without a way: each connection asks for one.
asio::awaitable<Result<MachineEntry>> take_team_machine(Machines& machines, Account& account, std::string id) {
  AccountSubscription since = machines.account_signal();
  auto owner = co_await account.account_owner();
  if (!owner) co_return fail(kSignInFirst);
  auto hosts = co_await account.account_me();
  if (!hosts) co_return fail(hosts.error().message);
  // A row that is not linked or not ready counts as lost access, the same as no row.
  auto row = std::find_if(hosts->begin(), hosts->end(),
                          [&](const Host& host) { return host.id == id && host.linked && host.ready; });
  if (row == hosts->end()) co_return fail("team_access_lost");
  MachineEntry entry{id, row->name};
  // Without a grant, save_machine_key skips its checks against a kept record; the team id alone
  // marks this one as the account's.
  Machine machine{.id = id, .name = row->name, .owner = *owner};
  auto saved = co_await machines.save_machine_key(std::move(machine), std::move(since), std::nullopt);
  if (!saved) co_return saved.error();
  co_return entry;
}

// A computer taken is said to every window.
Result<MachineEntry> said(EventSender& events, Result<MachineEntry> taken) {
  if (taken) events.send_event_to_all("machines-changed", nullptr);
  return taken;
}

}  // namespace

asio::awaitable<Result<MachineEntry>> remote_take(EventSender& events, Machines& machines, Account& account,
                                                  std::string id, std::string device_name) {
  // Two awaits in one conditional expression lose the result's strings
  // with g++ 12: one statement each.
  if (split_machine_id(id)) co_return said(events, co_await take_team_machine(machines, account, std::move(id)));
  // No expected token: a computer already kept with a grant may be replaced, and one not yet kept
  // is added.
  co_return said(events, co_await take_machine(machines, account, std::move(id), std::move(device_name), std::nullopt));
}

asio::awaitable<Result<void>> remote_remove(EventSender& events, Machines& machines, std::string id) {
  // remove_machine sends the notice itself, so this does not go through said().
  co_return co_await machines.remove_machine(events, std::move(id));
}

}  // namespace corvanel::desktop
