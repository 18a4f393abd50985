#pragma once
// The sign-in and computers commands' bodies on the account client and the
// kept computers, answering as the pages expect: the account commands fail
// with the AccountError record, sign_out and the computers commands with a
// text.

#include <functional>
#include <optional>
#include <string>

#include "desktop/src/account/account.hpp"
#include "desktop/src/commands/later.hpp"
#include "desktop/src/local/pipes.hpp"
#include "desktop/src/remote/open.hpp"
#include "desktop/src/turn/front.hpp"
#include "desktop/src/remote/machines.hpp"

namespace corvanel::desktop {

struct AccountServices {
  // The account, the kept computers, this machine's name and the dialling.
  Reach& reach;
  EventSender& events;
  // This computer's host id in the local daemon's configuration, if any;
  // it blocks, so it runs on the blocking pool.
  std::function<std::optional<std::string>()> local_host_id;
  // The windows' pipes, remote ones among them.
  Pipes& pipes;
};

// The account service's own page: its base address without its trailing
// "/", then "/account".
std::string account_page_url(std::string_view base);

class AccountCommandBodies final : public AccountBodies {
 public:
  explicit AccountCommandBodies(AccountServices services) : s_(std::move(services)) {}

  asio::awaitable<Answer> account_check() override;
  asio::awaitable<Answer> account_state() override;
  asio::awaitable<Answer> send_code(std::string email) override;
  asio::awaitable<Answer> sign_in(std::string email, std::string code) override;
  asio::awaitable<Answer> sign_out() override;
  asio::awaitable<Answer> remote_list() override;
  asio::awaitable<Answer> remote_remove(std::string id) override;
  asio::awaitable<Answer> remote_account() override;
  asio::awaitable<Answer> remote_take(std::string id) override;
  asio::awaitable<Answer> remote_add(std::string code) override;
  asio::awaitable<Answer> remote_open(std::string window, std::string id, ChannelPtr route, ChannelPtr bytes) override;
  // The page opened by xdg-open, which is not waited for.
  Answer open_account_page() override;

 private:
  AccountServices s_;
};

}  // namespace corvanel::desktop
