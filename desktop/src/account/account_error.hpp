#pragma once
// AccountError: how every account-service call fails, and the JSON form the
// page receives from a command that fails with it. The four errors this side
// makes itself carry their message in the person's language.

#include <cstdint>
#include <string>

#include <boost/json/fwd.hpp>

#include "core/result.hpp"

namespace corvanel::desktop {

struct AccountError {
  std::string code;
  std::string message;
  std::uint16_t status = 0;

  friend bool operator==(const AccountError&, const AccountError&) = default;
};

template <class T>
using AccountResult = Result<T, AccountError>;

// {"code": ..., "message": ..., "status": n}, in this order.
boost::json::value account_error_json(const AccountError& error);

AccountError unreachable_error();
AccountError signed_out_error();
AccountError session_changed_error();
AccountError no_session_error();
AccountError keychain_error();
// A successful reply whose body does not have the expected shape.
AccountError bad_reply_error(std::string reader_message);

// The error of a reply outside 200 to 299: code from "error", else "code",
// else the status in digits; message from "message", else empty.
AccountError read_error_body(std::uint16_t status, const boost::json::value& body);

}  // namespace corvanel::desktop
