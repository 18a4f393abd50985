#include "desktop/src/main/home_bodies.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/string.hpp>

#include "core/hex.hpp"
#include "daemon/host/config.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/host/settings.hpp"
#include "desktop/src/enable/agents_here.hpp"
#include "desktop/src/enable/local_host.hpp"
#include "desktop/src/main/app_folder.hpp"
#include "desktop/src/main/open_link.hpp"
#include "desktop/src/prefs/prefs.hpp"
#include "desktop/texts/ui_text.hpp"

namespace corvanel::desktop {

namespace {

Answer text_failure(const Error& error) { return Answer::failure(boost::json::string(error.message)); }

Answer done(const Result<void>& result) { return result ? Answer::success() : text_failure(result.error()); }

// A set-up command's answer: null, or the failure's JSON form.
Answer setup_answer(const Result<void, SetupError>& result) {
  return result ? Answer::success() : Answer::failure(setup_error_json(result.error()));
}

Answer offer_answer(const Result<PairOffer>& offer) {
  return offer ? Answer::success(pair_offer_json(*offer)) : text_failure(offer.error());
}

}  // namespace

Result<void> unpair_device(const daemon::HomePaths& paths, std::string_view key) {
  auto decoded = hex::decode_key(key);
  if (!decoded) return fail(std::string(ui_text(ui_language(), UiKey::not_device_key)));
  auto removed = daemon::remove_device(paths, *decoded);
  if (!removed) return removed.error();
  return {};
}

Result<void> set_awake_mode(const daemon::HomePaths& paths, records::Awake mode) {
  daemon::check_settings_file(paths);
  return daemon::save_settings(paths, mode);
}

std::optional<std::string> read_daemon_config() {
  auto config = daemon::load_config_if_present(daemon::resolve_paths());
  if (!config || !*config) return std::nullopt;
  return (*config)->host_id;
}

Answer PairingCommandBodies::pair_begin(std::string_view window) {
  return offer_answer(pairing_.start_pairing(daemon::resolve_paths(), window));
}

Answer PairingCommandBodies::pair_current(std::string_view window) {
  auto link = pairing_.current_pairing(daemon::resolve_paths(), window);
  return link ? Answer::success(boost::json::string(*link)) : Answer::success();
}

Answer PairingCommandBodies::pair_renew(std::string_view window) {
  return offer_answer(pairing_.renew_pairing(daemon::resolve_paths(), window));
}

Answer PairingCommandBodies::pair_revoke(std::string_view window, std::string url) {
  return done(pairing_.revoke_pairing(daemon::resolve_paths(), window, url));
}

Answer PairingCommandBodies::pair_end(std::string_view window) {
  pairing_.end_pairing(daemon::resolve_paths(), window);
  return Answer::success();
}

asio::awaitable<Answer> HomeCommandBodies::shell_state() {
  // The app's folder was found at start-up; without it there are no prefs.
  // Named before the wait: a temporary inside a co_await expression is
  // destroyed twice by this compiler.
  auto found = app_folder();
  std::filesystem::path folder = found ? *found : std::filesystem::path();
  boost::json::object state = co_await desktop::shell_state(s_.account, s_.seen, std::move(folder));
  co_return Answer::success(std::move(state));
}

asio::awaitable<Answer> HomeCommandBodies::enable(bool linked) {
  co_return setup_answer(co_await desktop::enable(linked, s_.account, s_.seen, s_.one, s_.clock, s_.place));
}

asio::awaitable<Answer> HomeCommandBodies::reregister() {
  co_return setup_answer(co_await desktop::reregister(s_.account, s_.seen, s_.one, s_.clock, s_.place));
}

Answer HomeCommandBodies::device_remove(std::string key) { return done(unpair_device(daemon::resolve_paths(), key)); }

Answer HomeCommandBodies::open_link(std::string url) { return done(open_link_body(url)); }

Answer HomeCommandBodies::set_awake(records::Awake mode) {
  return done(set_awake_mode(daemon::resolve_paths(), mode));
}

Answer HomeCommandBodies::local_host() {
  auto host = local_host_status(daemon::resolve_paths());
  return host ? Answer::success(boost::json::parse(serialize_local_host(*host))) : text_failure(host.error());
}

asio::awaitable<Answer> HomeCommandBodies::take_over() {
  co_return setup_answer(co_await desktop::take_over(s_.one, s_.start_job));
}

asio::awaitable<Answer> HomeCommandBodies::agents_here() {
  co_return Answer::success(agents_json(co_await desktop::agents_here()));
}

Answer HomeCommandBodies::login_item() { return Answer::success(login_item_enabled()); }

Answer HomeCommandBodies::set_login_item(bool on) { return done(desktop::set_login_item(on)); }

}  // namespace corvanel::desktop
