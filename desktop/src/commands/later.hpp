#pragma once
// The bodies that later work builds (account, computers, host set-up,
// previews, updates, pairing, the shell's small actions), each area behind
// an interface of its own. Until an area lands, its bodies answer the one
// fixed text kNotYet; the arguments are read first all the same, so the
// refusals the pages are promised hold already.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/records/home.hpp"
#include "desktop/src/bridge/call.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;

inline constexpr std::string_view kNotYet = "not available yet";

inline Answer not_yet() { return Answer::failure(boost::json::string(kNotYet)); }

// Sign-in and the account's computers.
class AccountBodies {
 public:
  virtual ~AccountBodies() = default;
  virtual asio::awaitable<Answer> account_check() { co_return not_yet(); }
  virtual asio::awaitable<Answer> account_state() { co_return not_yet(); }
  virtual asio::awaitable<Answer> send_code(std::string) { co_return not_yet(); }
  virtual asio::awaitable<Answer> sign_in(std::string, std::string) { co_return not_yet(); }
  virtual asio::awaitable<Answer> sign_out() { co_return not_yet(); }
  virtual Answer open_account_page() { return not_yet(); }
  virtual asio::awaitable<Answer> remote_list() { co_return not_yet(); }
  virtual asio::awaitable<Answer> remote_add(std::string) { co_return not_yet(); }
  virtual asio::awaitable<Answer> remote_remove(std::string) { co_return not_yet(); }
  virtual asio::awaitable<Answer> remote_account() { co_return not_yet(); }
  virtual asio::awaitable<Answer> remote_take(std::string) { co_return not_yet(); }
  virtual asio::awaitable<Answer> remote_open(std::string /*window*/, std::string, ChannelPtr, ChannelPtr) {
    co_return not_yet();
  }
};

// Setting this computer up as a host, and the shell's own small actions.
class HostBodies {
 public:
  virtual ~HostBodies() = default;
  virtual asio::awaitable<Answer> shell_state() { co_return not_yet(); }
  virtual asio::awaitable<Answer> agents_here() { co_return not_yet(); }
  virtual asio::awaitable<Answer> enable(bool) { co_return not_yet(); }
  virtual asio::awaitable<Answer> reregister() { co_return not_yet(); }
  virtual asio::awaitable<Answer> take_over() { co_return not_yet(); }
  virtual Answer local_host() { return not_yet(); }
  virtual Answer device_remove(std::string) { return not_yet(); }
  virtual Answer set_awake(records::Awake) { return not_yet(); }
  virtual Answer login_item() { return not_yet(); }
  virtual Answer set_login_item(bool) { return not_yet(); }
  virtual Answer open_link(std::string) { return not_yet(); }
};

class PreviewBodies {
 public:
  virtual ~PreviewBodies() = default;
  virtual asio::awaitable<Answer> preview_open(std::string /*window*/, std::uint32_t, std::string, std::string) {
    co_return not_yet();
  }
};

class UpdateBodies {
 public:
  virtual ~UpdateBodies() = default;
  virtual Answer update_state() { return not_yet(); }
  virtual Answer update_check() { return not_yet(); }
  virtual asio::awaitable<Answer> update_restart() { co_return not_yet(); }
};

// Phone pairing; each body knows the calling window.
class PairingBodies {
 public:
  virtual ~PairingBodies() = default;
  virtual Answer pair_begin(std::string_view) { return not_yet(); }
  virtual Answer pair_current(std::string_view) { return not_yet(); }
  virtual Answer pair_renew(std::string_view) { return not_yet(); }
  virtual Answer pair_revoke(std::string_view, std::string) { return not_yet(); }
  virtual Answer pair_end(std::string_view) { return not_yet(); }
};

}  // namespace corvanel::desktop
