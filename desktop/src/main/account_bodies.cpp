#include "desktop/src/main/account_bodies.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/string.hpp>

#include "base/blocking.hpp"
#include "base/process.hpp"
#include "desktop/src/account/sign_in.hpp"
#include "desktop/src/remote/add.hpp"
#include "desktop/src/remote/computers.hpp"

namespace corvanel::desktop {

namespace json = boost::json;

namespace {

template <class T>
Answer account_failure(const AccountResult<T>& result) {
  return Answer::failure(account_error_json(result.error()));
}

Answer text_failure(const Error& error) { return Answer::failure(json::string(error.message)); }

Answer entry_answer(const Result<MachineEntry>& entry) {
  if (!entry) return text_failure(entry.error());
  return Answer::success(json::parse(serialize_machine_entry(*entry)));
}

}  // namespace

asio::awaitable<Answer> AccountCommandBodies::account_check() {
  auto checked = co_await desktop::account_check(s_.reach.account);
  co_return checked ? Answer::success() : account_failure(checked);
}

asio::awaitable<Answer> AccountCommandBodies::account_state() {
  auto email = co_await desktop::account_state(s_.reach.account);
  co_return email ? Answer::success(json::string(*email)) : Answer::success();
}

asio::awaitable<Answer> AccountCommandBodies::send_code(std::string email) {
  auto sent = co_await desktop::send_code(s_.reach.account, std::move(email));
  co_return sent ? Answer::success() : account_failure(sent);
}

asio::awaitable<Answer> AccountCommandBodies::sign_in(std::string email, std::string code) {
  auto signed_in = co_await desktop::sign_in(s_.reach.account, std::move(email), std::move(code));
  co_return signed_in ? Answer::success(json::string(*signed_in)) : account_failure(signed_in);
}

asio::awaitable<Answer> AccountCommandBodies::sign_out() {
  auto out = co_await desktop::sign_out(s_.reach.account);
  co_return out ? Answer::success() : text_failure(out.error());
}

asio::awaitable<Answer> AccountCommandBodies::remote_list() {
  std::string entries = co_await desktop::remote_list(s_.reach.machines, s_.reach.account);
  co_return Answer::success(json::parse(entries));
}

asio::awaitable<Answer> AccountCommandBodies::remote_remove(std::string id) {
  auto removed = co_await desktop::remote_remove(s_.events, s_.reach.machines, std::move(id));
  co_return removed ? Answer::success() : text_failure(removed.error());
}

asio::awaitable<Answer> AccountCommandBodies::remote_account() {
  auto read = s_.local_host_id;
  std::optional<std::string> here = co_await base::run_blocking(std::move(read));
  auto rows = co_await desktop::remote_account(s_.reach.machines, s_.reach.account, std::move(here));
  co_return rows ? Answer::success(json::parse(*rows)) : text_failure(rows.error());
}

asio::awaitable<Answer> AccountCommandBodies::remote_take(std::string id) {
  std::string name = co_await s_.reach.device_name();
  auto taken = co_await desktop::remote_take(s_.events, s_.reach.machines, s_.reach.account, std::move(id), std::move(name));
  co_return entry_answer(taken);
}

asio::awaitable<Answer> AccountCommandBodies::remote_add(std::string code) {
  auto added = co_await desktop::remote_add(s_.reach, s_.events, std::move(code));
  co_return entry_answer(added);
}

asio::awaitable<Answer> AccountCommandBodies::remote_open(std::string window, std::string id, ChannelPtr route,
                                                          ChannelPtr bytes) {
  auto opened = co_await desktop::remote_open(s_.reach, s_.pipes, std::move(window), std::move(id), std::move(bytes),
                                              std::move(route));
  co_return opened ? Answer::success(std::move(*opened)) : text_failure(opened.error());
}

std::string account_page_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/account";
}

Answer AccountCommandBodies::open_account_page() {
  auto started = base::start_detached(
      base::ProcessSpec{.argv = {"xdg-open", account_page_url(s_.reach.account.base())}}, "/dev/null");
  return started ? Answer::success() : text_failure(started.error());
}

}  // namespace corvanel::desktop
