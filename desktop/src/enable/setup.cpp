/*
 * Registers this computer with the account service, brings its daemon up, and reports the state of
 * both to the shell. enable and reregister share one course: take the single-run guard, prepare
 * the home, obtain a configuration from register_host, write it, then hand the guard to
 * start_daemon_and_wait. They differ over an existing config.json, which enable keeps and
 * reregister backs up and replaces. The writing steps run on the blocking pool through file_step
 * and carry their own copies of what they need. shell_state sets nothing up; it combines the
 * sign-in, the disk and the daemon's last seen status.
 */
#include "desktop/src/enable/setup.hpp"

#include <system_error>
#include <utility>

#include <boost/json/serialize.hpp>

#include "base/blocking.hpp"
#include "base/files.hpp"
#include "daemon/records/codec.hpp"
#include "daemon/requests/dispatch.hpp"
#include "desktop/src/account/records.hpp"
#include "desktop/src/enable/daemon_service.hpp"
#include "desktop/src/enable/local_host.hpp"
#include "desktop/src/enable/pool_step.hpp"
#include "desktop/src/enable/programs.hpp"
#include "desktop/src/enable/versions.hpp"
#include "desktop/src/prefs/prefs.hpp"

namespace corvanel::desktop {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using daemon::Config;

constexpr std::string_view kAlreadyConfigured = "This computer has already been configured.";
constexpr std::string_view kTeamComputer = "A team computer cannot be registered as a personal computer.";

SetupError copy_error(std::string why) { return SetupError{SetupError::Copy{std::move(why)}}; }

// Does not follow links, so a dangling one counts as present. A path that cannot be examined
// counts as absent, and enable then relies on write_new_file to refuse a taken name.
bool file_exists(const fs::path& path) {
  std::error_code failed;
  return fs::symlink_status(path, failed).type() != fs::file_type::not_found && !failed;
}

// A blocking step on the pool, its exception a copy failure.
template <class F>
asio::awaitable<Result<void, SetupError>> file_step(F step) {
  return on_pool(std::move(step), copy_error);
}

// The configuration, read as the set-up needs it: unreadable is a copy
// failure, a team computer is refused.
Result<std::optional<Config>, SetupError> personal_config(const daemon::HomePaths& paths) {
  auto config = daemon::load_config_if_present(paths);
  if (!config) return copy_error(config.error().message);
  if (*config && (*config)->team_id) return copy_error(std::string(kTeamComputer));
  return std::move(*config);
}

// The job holds copies of both arguments and so does not depend on the coroutine that made it.
StartServiceJob service_start(const daemon::HomePaths& paths, const daemon::ServiceWaits& waits) {
  return [paths, waits] { return install_service(paths, waits); };
}

}  // namespace

// Asks the service for a new host and turns its answer into a Config; nothing is written here, so
// the callers decide what happens to an existing file.
asio::awaitable<Result<Config, SetupError>> register_host(Account& account, bool linked) {
  auto email = co_await account.account_email();
  // The address itself is not sent; its absence shows that nobody is signed in, and the request is
  // spared.
  if (!email) co_return SetupError{SetupError::NeedSignIn{}};
  boost::json::object body;
  body["linked"] = linked;
  body["name"] = co_await daemon::host_display_name();
  auto answer = co_await account.signed_in_request("POST", "/v1/hosts", boost::json::value(std::move(body)));
  if (!answer) co_return SetupError{SetupError::Service{answer.error()}};
  const boost::json::object* fields = answer->if_object();
  // Stays null both when the answer is no object and when it has no such field, so `[]` and `{}`
  // are each reported as a missing `setup`, while `{"setup": []}` is an invalid type.
  const boost::json::value* setup = fields != nullptr ? fields->if_contains("setup") : nullptr;
  // An object only: the record reader would also take the positional form.
  auto read = setup == nullptr ? AccountResult<HostSetup>(bad_reply_error("missing field `setup`"))
              : !setup->is_object()
                  ? AccountResult<HostSetup>(bad_reply_error("invalid type: expected struct HostSetup at `setup`"))
                  : read_answer<HostSetup>(*setup);
  if (!read) co_return SetupError{SetupError::Service{read.error()}};
  // `direct` does not come from the service and keeps its default; reregister carries the old
  // value over.
  co_return Config{.relay = std::move(read->relay),
                   .host_id = std::move(read->hostId),
                   .host_token = std::move(read->hostToken),
                   .dial_token = std::move(read->dialToken),
                   .account_key = std::move(read->accountKey)};
}

// Can be run again after a failure: a config.json already written skips the registration, so a
// daemon that did not start is retried without registering a second host.
asio::awaitable<Result<void, SetupError>> enable(bool linked, Account& account,
                                                 base::WatchReceiver<device::Seen> seen, OneAtATime& one,
                                                 base::Clock& clock, SetupPlace place) {
  // Taken before the first await, so a second run is turned away before it touches the disk. It is
  // moved into start_daemon_and_wait at the end, which keeps the run exclusive while the daemon
  // comes up.
  auto guard = one.take();
  if (!guard) co_return SetupError{SetupError::Busy{}};
  if (!place.source) co_return place.source.error();
  const daemon::HomePaths paths = daemon::resolve_paths();
  // Given a name before it is awaited, as on_pool asks of capturing lambdas; the other steps here
  // do the same.
  auto prepare = [source = *place.source, paths] { return prepare_daemon_home(source, paths); };
  if (auto prepared = co_await file_step(std::move(prepare)); !prepared) co_return prepared;

  if (!file_exists(paths.file("config.json"))) {
    auto config = co_await register_host(account, linked);
    if (!config) co_return std::move(config).error();
    // Only where none has appeared meanwhile: one written by another hand is kept.
    auto write = [paths, text = records::write_pretty(*config)]() -> Result<void, SetupError> {
      // The file holds the host's tokens, hence 0600. An error and a name already taken are told
      // apart: the first has its own text, the second is a false value.
      auto written = base::write_new_file(paths.file("config.json"), text, 0600);
      if (!written) return copy_error(written.error().message);
      if (!*written) return copy_error(std::string(kAlreadyConfigured));
      return {};
    };
    if (auto written = co_await file_step(std::move(write)); !written) co_return written;
  }
  auto settings = [paths]() -> Result<void, SetupError> {
    const std::string text = records::write_pretty(records::Settings{.awake = records::Awake::working});
    auto written = base::write_new_file(paths.file("settings.json"), text, 0600);
    // Only an error counts. A false value means settings.json was already there, and the user's
    // settings are kept without complaint.
    if (!written) return copy_error(written.error().message);
    return {};
  };
  if (auto written = co_await file_step(std::move(settings)); !written) co_return written;
  co_return co_await start_daemon_and_wait(std::move(seen), paths, service_start(paths, place.waits),
                                           std::move(*guard), clock, place.budget);
}

// Replaces the registration of a personal computer while keeping its linked and direct choices.
// The old configuration stays in place until the service has answered and a backup is written.
asio::awaitable<Result<void, SetupError>> reregister(Account& account, base::WatchReceiver<device::Seen> seen,
                                                     OneAtATime& one, base::Clock& clock, SetupPlace place) {
  auto guard = one.take();
  if (!guard) co_return SetupError{SetupError::Busy{}};
  if (!place.source) co_return place.source.error();
  const daemon::HomePaths paths = daemon::resolve_paths();
  auto prepare = [source = *place.source, paths] { return prepare_daemon_home(source, paths); };
  if (auto prepared = co_await file_step(std::move(prepare)); !prepared) co_return prepared;

  // Read before the service is asked, so a team computer is refused without creating a host there.
  auto before = personal_config(paths);
  if (!before) co_return std::move(before).error();
  // An account key in the old configuration is what marks it as linked. With no configuration both
  // flags are false.
  const bool linked = *before && (*before)->account_key.has_value();
  const bool direct = *before && (*before)->direct;
  auto config = co_await register_host(account, linked);
  if (!config) co_return std::move(config).error();
  config->direct = direct;

  // Whole seconds name the backup: 1700000123456 ms gives config.json.before-1700000123.
  const std::uint64_t seconds = base::wall_ms(clock) / 1000;
  auto replace = [paths, config = *config, seconds]() -> Result<void, SetupError> {
    // Read again: the file may have changed while the service answered.
    auto now = personal_config(paths);
    if (!now) return std::move(now).error();
    // Without a file there is nothing to save. When there is one, a failed backup ends the step
    // before save_config can overwrite the sole copy.
    if (*now) {
      auto saved = backup_daemon_config(paths, seconds);
      if (!saved) return copy_error(saved.error().message);
    }
    auto written = daemon::save_config(paths, config);
    if (!written) return copy_error(written.error().message);
    return {};
  };
  if (auto replaced = co_await file_step(std::move(replace)); !replaced) co_return replaced;
  co_return co_await start_daemon_and_wait(std::move(seen), paths, service_start(paths, place.waits),
                                           std::move(*guard), clock, place.budget);
}

asio::awaitable<boost::json::object> shell_state(Account& account, base::WatchReceiver<device::Seen> seen,
                                                 fs::path app_folder) {
  auto email = co_await account.account_email();
  // Carries all disk findings back from the pool in one value, so the coroutine itself reads no
  // files.
  struct OnDisk {
    bool configured = false;
    bool team = false;
    bool linked = false;
    std::optional<std::string> program;
    bool ours = false;
    bool skipped = false;
  };
  auto look = [app_folder = std::move(app_folder)] {
    const daemon::HomePaths paths = daemon::resolve_paths();
    OnDisk disk;
    // Judged by presence alone: a config.json that cannot be parsed still counts as configured,
    // with team and linked left false.
    disk.configured = file_exists(paths.file("config.json"));
    if (auto config = daemon::load_config_if_present(paths); config && *config) {
      disk.team = (*config)->team_id.has_value();
      disk.linked = (*config)->account_key.has_value();
    }
    disk.program = installed_service_program(paths);
    disk.ours = disk.program && is_our_corvaneld(paths, *disk.program);
    // An empty folder name means there are no preferences to read, and the sign-in counts as not
    // skipped.
    disk.skipped = !app_folder.empty() && read_prefs(app_folder).skipped_sign_in;
    return disk;
  };
  const OnDisk disk = co_await base::run_blocking(std::move(look));
  // Borrowed after the disk was read, so the status is as fresh as possible, and copied so that it
  // cannot change during the tests below.
  const device::Seen now = seen.borrow();
  // Stays "leave" when no local daemon is seen or its version is not older. With 1.3 bundled and
  // 1.2 running, our own copy gives "now" and a service running another program gives "ask"; an
  // unreadable daemon gives "ask" whoever installed it.
  std::string update = "leave";
  if (std::holds_alternative<device::LocalUnreadable>(now.local)) {
    update = "ask";
  } else if (const auto* local = std::get_if<device::Local>(&now.local);
             local != nullptr && version_is_newer(kBundledVersion, local->version)) {
    update = disk.ours ? "now" : "ask";
  }
  boost::json::object state;
  // Nothing on Linux runs from a disk image or a translocated copy.
  state["place"] = "ok";
  state["signedIn"] = email ? boost::json::value(*email) : boost::json::value(nullptr);
  state["configured"] = disk.configured;
  state["team"] = disk.team;
  state["linked"] = disk.linked;
  // No readable service program is "none"; otherwise the path decides between this home's
  // bin/corvaneld and some other program.
  state["service"] = !disk.program ? "none" : disk.ours ? "ours" : "elsewhere";
  state["skipped"] = disk.skipped;
  state["bundled"] = kBundledVersion;
  state["update"] = update;
  co_return state;
}

}  // namespace corvanel::desktop
