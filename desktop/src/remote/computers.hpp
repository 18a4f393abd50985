#pragma once
// The account's computers as the page sees them: the kept ones it may list,
// the account's others it may take, taking one (with a fresh way from the
// account service for a personal computer) and forgetting one.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/src/account/account.hpp"
#include "desktop/src/turn/front.hpp"
#include "desktop/src/remote/machines.hpp"

namespace corvanel::desktop {

// The visible kept computers as a JSON array of entries.
boost::asio::awaitable<std::string> remote_list(Machines& machines, Account& account);

// The account's computers as a JSON array of rows, without this computer
// (`local_host_id`, from the daemon's configuration) and the kept ones;
// "[]" without asking when nobody is signed in. Fails with the account
// error's message.
boost::asio::awaitable<Result<std::string>> remote_account(Machines& machines, Account& account,
                                                           std::optional<std::string> local_host_id);

// Keeps a personal computer of the account with a fresh way to it, this
// desktop's key registered under `device_name`. With an expected dial token
// it renews a kept computer and stores only while that one is unchanged.
boost::asio::awaitable<Result<MachineEntry>> take_machine(Machines& machines, Account& account, std::string id,
                                                          std::string device_name,
                                                          std::optional<std::string> expected_dial_token);

// take_machine for a personal computer; a team computer is kept without a
// way, which every connection asks for afresh. "machines-changed" follows.
boost::asio::awaitable<Result<MachineEntry>> remote_take(EventSender& events, Machines& machines, Account& account,
                                                         std::string id, std::string device_name);

boost::asio::awaitable<Result<void>> remote_remove(EventSender& events, Machines& machines, std::string id);

}  // namespace corvanel::desktop
