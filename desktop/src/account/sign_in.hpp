#pragma once
// The sign-in commands: a one-time code mailed to an address, the sign-in
// with it (the session comes from the reply's cookie), the sign-out, the
// check of the saved session against the service and the signed-in address.
// Account errors go to the page as their JSON form; sign_out fails only
// with the text of a failed disconnection of the account's computers.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "desktop/src/account/account.hpp"

namespace corvanel::desktop {

// Unicode white space off both ends.
std::string trim_white_space(std::string_view text);

boost::asio::awaitable<AccountResult<void>> send_code(Account& account, std::string email);
// The address now signed in.
boost::asio::awaitable<AccountResult<std::string>> sign_in(Account& account, std::string email, std::string code);
boost::asio::awaitable<Result<void>> sign_out(Account& account);
boost::asio::awaitable<AccountResult<void>> account_check(Account& account);
boost::asio::awaitable<std::optional<std::string>> account_state(Account& account);

}  // namespace corvanel::desktop
