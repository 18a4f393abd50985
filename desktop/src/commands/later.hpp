#pragma once
// The command bodies of the areas outside the command table (account,
// computers, host set-up, previews, updates, pairing, the shell's small
// actions), each area behind an interface of its own. The table reads the
// arguments before it calls a body, so the refusals the pages are promised
// hold whatever body stands behind it.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/records/home.hpp"
#include "desktop/src/bridge/call.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;

// Sign-in and the account's computers.
class AccountBodies {
 public:
  virtual ~AccountBodies() = default;
  virtual asio::awaitable<Answer> account_check() = 0;
  virtual asio::awaitable<Answer> account_state() = 0;
  virtual asio::awaitable<Answer> send_code(std::string) = 0;
  virtual asio::awaitable<Answer> sign_in(std::string, std::string) = 0;
  virtual asio::awaitable<Answer> sign_out() = 0;
  virtual Answer open_account_page() = 0;
  virtual asio::awaitable<Answer> remote_list() = 0;
  virtual asio::awaitable<Answer> remote_add(std::string) = 0;
  virtual asio::awaitable<Answer> remote_remove(std::string) = 0;
  virtual asio::awaitable<Answer> remote_account() = 0;
  virtual asio::awaitable<Answer> remote_take(std::string) = 0;
  virtual asio::awaitable<Answer> remote_open(std::string /*window*/, std::string, ChannelPtr, ChannelPtr) = 0;
};

// Setting this computer up as a host, and the shell's own small actions.
class HostBodies {
 public:
  virtual ~HostBodies() = default;
  virtual asio::awaitable<Answer> shell_state() = 0;
  virtual asio::awaitable<Answer> agents_here() = 0;
  virtual asio::awaitable<Answer> enable(bool) = 0;
  virtual asio::awaitable<Answer> reregister() = 0;
  virtual asio::awaitable<Answer> take_over() = 0;
  virtual Answer local_host() = 0;
  virtual Answer device_remove(std::string) = 0;
  virtual Answer set_awake(records::Awake) = 0;
  virtual Answer login_item() = 0;
  virtual Answer set_login_item(bool) = 0;
  virtual Answer open_link(std::string) = 0;
};

class PreviewBodies {
 public:
  virtual ~PreviewBodies() = default;
  virtual asio::awaitable<Answer> preview_open(std::string /*window*/, std::uint32_t, std::string, std::string) = 0;
};

class UpdateBodies {
 public:
  virtual ~UpdateBodies() = default;
  virtual Answer update_state() = 0;
  virtual Answer update_check() = 0;
  virtual asio::awaitable<Answer> update_restart() = 0;
};

// Phone pairing; each body knows the calling window.
class PairingBodies {
 public:
  virtual ~PairingBodies() = default;
  virtual Answer pair_begin(std::string_view) = 0;
  virtual Answer pair_current(std::string_view) = 0;
  virtual Answer pair_renew(std::string_view) = 0;
  virtual Answer pair_revoke(std::string_view, std::string) = 0;
  virtual Answer pair_end(std::string_view) = 0;
};

}  // namespace corvanel::desktop
