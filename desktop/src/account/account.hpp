#pragma once
// Account: the one client of the account service. It sends every request
// with the fixed headers and, for signed-in calls, the saved session's
// cookie; it keeps that session in the secret store (one entry per service
// address) and in memory, and forgets it when the service refuses it.
//
// The session cache is read from the store once per run; a store that
// cannot be reached or is locked is asked again next time rather than taken
// for "signed out". Replies are judged under the account lock against the
// session saved at that moment, so a reply to a session that was replaced
// meanwhile is never taken as the new session's.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "base/mutex.hpp"
#include "daemon/records/fields.hpp"
#include "desktop/src/account/account_error.hpp"
#include "desktop/src/account/address.hpp"
#include "desktop/src/account/http_client.hpp"
#include "desktop/src/account/records.hpp"
#include "desktop/src/account/secret_store.hpp"

namespace corvanel::desktop {

// The application's identifier: the service name of its secret-store entries.
inline constexpr const char* kAppId = "com.corvanel.linux";
inline constexpr const char* kDefaultAccountUrl = "https://account.corvanel.com";

// CORVANEL_ACCOUNT_URL when it is an https address, or an http one to a
// loopback host; any other value is said on standard error and the default
// address is used. Trailing "/" removed.
std::string account_base_url();

struct SavedSession {
  std::string email;
  std::string cookie;  // name=value, sent back as it is

  friend bool operator==(const SavedSession&, const SavedSession&) = default;
  static constexpr std::string_view record_name = "SavedSession";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("email", &SavedSession::email), field("cookie", &SavedSession::cookie)};
  }
};

struct AccountReply {
  std::uint16_t status = 0;
  HeaderList headers;
  boost::json::value body;  // null when the body is not JSON
};

// The session cookie of one Set-Cookie value: the secure name first, then
// the plain one; nothing when neither is there with a value.
std::optional<std::string> parse_session_cookie(std::string_view header);

class Account {
 public:
  // What the session hook runs: the account's computers are disconnected.
  using AccountChanged = std::function<boost::asio::awaitable<Result<void>>()>;

  Account(std::string base, std::shared_ptr<SecretStore> store);

  const std::string& base() const { return base_; }
  // Set once, at start-up, before any request.
  void set_account_changed(AccountChanged changed) { changed_ = std::move(changed); }
  // Disconnects the account's computers; nothing when no hook is set.
  boost::asio::awaitable<Result<void>> account_changed();
  // The same, with a failure written to standard error.
  boost::asio::awaitable<void> run_session_hook();

  // Any status; unreachable when nothing complete came back in time.
  boost::asio::awaitable<AccountResult<AccountReply>> account_request(std::string method, std::string path,
                                                                      std::optional<std::string> cookie,
                                                                      std::optional<boost::json::value> body);
  // Without the session's checks; a status outside 200 to 299 is the error body's error.
  boost::asio::awaitable<AccountResult<AccountReply>> public_request(std::string method, std::string path,
                                                                     std::optional<std::string> cookie,
                                                                     std::optional<boost::json::value> body);
  boost::asio::awaitable<AccountResult<boost::json::value>> send_with_session(SavedSession session, std::string method,
                                                                              std::string path,
                                                                              std::optional<boost::json::value> body);
  boost::asio::awaitable<AccountResult<boost::json::value>> signed_in_request(std::string method, std::string path,
                                                                              std::optional<boost::json::value> body);

  boost::asio::awaitable<std::optional<SavedSession>> saved_session();
  boost::asio::awaitable<std::optional<std::string>> account_email();
  // base, a line feed and the e-mail: what kept computers record as their owner.
  boost::asio::awaitable<std::optional<std::string>> account_owner();

  boost::asio::awaitable<AccountResult<std::vector<Host>>> account_me();
  // Registers the device key under the name, then asks for a way to the computer.
  boost::asio::awaitable<AccountResult<Way>> account_devices(std::string id, std::string key, std::string device_name);

  // For the sign-in commands, which change the session under the account lock.
  base::AsyncMutex& account_lock() { return lock_; }
  void set_cached(std::optional<SavedSession> session);
  // False when the store refused it (said on standard error).
  boost::asio::awaitable<bool> store_session_entry(SavedSession session);
  boost::asio::awaitable<void> forget_session_entry();

 private:
  std::string base_;
  std::shared_ptr<SecretStore> store_;
  std::shared_ptr<const HttpClient> client_;
  AccountChanged changed_;
  base::AsyncMutex lock_;

  std::mutex cache_mutex_;
  bool loaded_ = false;
  std::optional<SavedSession> cached_;
};

}  // namespace corvanel::desktop
