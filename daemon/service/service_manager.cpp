/*
 * Installs, removes and queries a start-at-login entry by running the command-line tool of its
 * service manager. An install checks the program, writes the entry, stops the daemon that runs
 * now, has the new one started and waits until it answers on the home folder's socket. The path of
 * the stopped program is carried along so that start_again can bring it back when a later step
 * fails. Commands whose result is cast to void may fail in normal use, for instance because
 * nothing was loaded, and do not end the operation.
 */
#include "daemon/service/service_manager.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/process.hpp"
#include "core/utf8.hpp"
#include "base/files.hpp"
#include "daemon/host/local_connect.hpp"
#include "base/system_error.hpp"
#include "daemon/service/daemon_stop.hpp"

namespace corvanel::daemon {
namespace {

constexpr std::string_view kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr auto kPoll = 100ms;

// Polls every 100 ms on the monotonic clock; whether `done` came true.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // `done` is asked before the clock is read, so even a zero limit tests it once. A slow `done`
  // can overrun the limit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

std::vector<std::string> query_command(const ServiceFile& service, const std::string& target) {
  switch (service.kind) {
    case ServiceKind::launchd:
      return {"launchctl", "print", target};
    case ServiceKind::systemd:
      return {"systemctl", "--user", "is-enabled", service.name};
    case ServiceKind::registry:
      return {"reg", "query", std::string(kRunKey), "/v", service.name};
  }
  return {};
}

// Judges by the exit status alone; a tool that cannot be run counts as "not known". The target is
// passed in so that polling does not look up the user id each time.
bool query_with(const ServiceFile& service, const std::string& target) {
  auto ran = run_captured(query_command(service, target));
  return ran && ran->success;
}

void remove_desktop_owner(const HomePaths& paths) {
  std::error_code ignored;
  std::filesystem::remove(paths.file("desktop-owner"), ignored);
}

// What the install says when its start failed after the old daemon was
// stopped: that one is started again, as it was started by hand.
Error start_again(Error error, const std::optional<std::filesystem::path>& stopped) {
  if (!stopped) return error;
  auto ran = run_captured({stopped->string(), "start"});
  if (ran && ran->success) return error;
  return fail(error.message + "; the daemon that was running could not be started again: " +
              (ran ? ran->text : ran.error().message));
}

// Reads the program back from the rendered text, so the path tested is the one the entry will
// start and not merely the one it was built from.
Result<void> check_program(const ServiceFile& service) {
  auto program = service_program(service.text);
  if (!program) return fail("no program to start");
  if (::access(program->c_str(), X_OK) != 0) return fail(*program + ": " + base::system_text(errno));
  return {};
}

Result<void> write_entry(const ServiceFile& service) {
  std::error_code code;
  std::filesystem::create_directories(service.path.parent_path(), code);
  if (code) return base::file_error(service.path.parent_path(), code);
  return base::write_atomic(service.path, service.text, 0644);
}

// Each returns the error that ends the install; the old daemon has been
// started again by then.
Result<void> install_launchd(const ServiceFile& service, const HomePaths& paths, const ServiceWaits& waits) {
  auto target = launchd_target(service);
  if (!target) return std::move(target).error();
  if (auto written = write_entry(service); !written) return written;
  // launchd refuses to load a label that is still loaded, so the old job is unloaded first. The
  // unload may finish after bootout returns, hence the wait; if it runs out, the bootstrap below
  // reports the failure.
  if (query_with(service, target->target)) {
    auto unloaded = run_captured({"launchctl", "bootout", target->target});
    (void)unloaded;
    wait_until([&] { return !query_with(service, target->target); }, waits.unload);
  }
  // Ends a daemon that still runs outside launchd, such as one started by hand. From here on,
  // errors go through start_again.
  auto stopped = stop_running_daemon(paths, waits.stop);
  // A label marked as disabled would not load, so the mark is cleared before bootstrap.
  auto enabled = run_captured({"launchctl", "enable", target->target});
  (void)enabled;
  auto loaded = run_captured({"launchctl", "bootstrap", target->domain, service.path.string()});
  if (!loaded) return start_again(std::move(loaded).error(), stopped);
  if (!loaded->success) {
    return start_again(fail("launchctl could not load " + service.path.string() + ": " + loaded->text), stopped);
  }
  return {};
}

Result<void> install_systemd(const ServiceFile& service, const HomePaths& paths, const ServiceWaits& waits) {
  if (auto written = write_entry(service); !written) return written;
  auto stopped = stop_running_daemon(paths, waits.stop);
  // systemd keeps units in memory and sees the new text only after a reload. This is also the
  // first call that shows whether the user's systemd can be reached.
  auto reloaded = run_captured({"systemctl", "--user", "daemon-reload"});
  if (!reloaded) return start_again(std::move(reloaded).error(), stopped);
  if (!reloaded->success) return start_again(fail("systemctl --user is not usable here: " + reloaded->text), stopped);
  // enable --now leaves an active unit running as it is, so it is stopped first to make the new
  // text take effect.
  auto halted = run_captured({"systemctl", "--user", "stop", service.name});
  (void)halted;
  auto started = run_captured({"systemctl", "--user", "enable", "--now", service.name});
  if (!started) return start_again(std::move(started).error(), stopped);
  if (!started->success) {
    return start_again(fail("systemctl could not start " + service.name + ": " + started->text), stopped);
  }
  return {};
}

Result<void> install_registry(const ServiceFile& service, const HomePaths& paths, const ServiceWaits& waits) {
  if (auto written = write_entry(service); !written) return written;
  auto stopped = stop_running_daemon(paths, waits.stop);
  remove_desktop_owner(paths);
  auto added =
      run_captured({"reg", "add", std::string(kRunKey), "/v", service.name, "/t", "REG_SZ", "/d", service.text, "/f"});
  if (!added) return start_again(std::move(added).error(), stopped);
  if (!added->success) {
    return start_again(fail("the entry to start at login could not be written: " + added->text), stopped);
  }
  // The Run value acts only at the next login, so the daemon is started here for the current
  // session.
  auto program = service_program(service.text);
  if (!program) return start_again(fail("no program to start"), stopped);
  base::ProcessSpec start{.argv = {*program, "start"}};
  auto ran = base::run_process_blocking(start);
  if (!ran) return start_again(std::move(ran).error(), stopped);
  if (!ran->success()) return start_again(fail("the daemon could not be started"), stopped);
  return {};
}

}  // namespace

// An error means the command could not be run; a command that ran and failed comes back with
// `success` false. Callers therefore test both.
Result<CommandOutput> run_captured(const std::vector<std::string>& argv) {
  auto ran = base::run_process_blocking(base::ProcessSpec{.argv = argv});
  if (!ran) return std::move(ran).error();
  std::string text = utf8::decode_lossy(ran->stdout_bytes + ran->stderr_bytes);
  return CommandOutput{ran->success(), std::string(utf8::trim(text))};
}

Result<void> service_install(const ServiceFile& service, const HomePaths& paths, const ServiceWaits& waits) {
  if (auto made = ensure_home_folders(paths); !made) return made;
  // The entry must start a program before anything that runs is touched.
  if (auto checked = check_program(service); !checked) return checked;
  Result<void> started;
  switch (service.kind) {
    case ServiceKind::launchd:
      started = install_launchd(service, paths, waits);
      break;
    case ServiceKind::systemd:
      started = install_systemd(service, paths, waits);
      break;
    case ServiceKind::registry:
      started = install_registry(service, paths, waits);
      break;
  }
  if (!started) return started;
  // The manager accepting the entry does not prove that the daemon works, so the install counts as
  // done only once the socket answers. On a timeout the entry stays in place.
  if (wait_until([&] { return daemon_answers(paths.home); }, waits.come_up)) return {};
  return fail("installed, but the daemon did not come up; see " + log_file_path(paths).string());
}

Result<bool> service_uninstall(const ServiceFile& service, const HomePaths& paths, const ServiceWaits& waits) {
  std::error_code code;
  // Taken before anything is removed, since this is the value returned. The file or the manager's
  // knowledge is enough on its own.
  bool installed = std::filesystem::exists(service.path, code) || service_query(service);
  switch (service.kind) {
    case ServiceKind::registry: {
      auto removed = run_captured({"reg", "delete", std::string(kRunKey), "/v", service.name, "/f"});
      (void)removed;
      // No manager supervises a Run entry, so the daemon is signalled here; disable --now and
      // bootout do that in the other cases.
      stop_running_daemon(paths, waits.stop);
      remove_desktop_owner(paths);
      break;
    }
    case ServiceKind::systemd: {
      auto removed = run_captured({"systemctl", "--user", "disable", "--now", service.name});
      (void)removed;
      break;
    }
    case ServiceKind::launchd: {
      auto target = launchd_target(service);
      if (!target) return std::move(target).error();
      auto unloaded = run_captured({"launchctl", "bootout", target->target});
      (void)unloaded;
      wait_until([&] { return !query_with(service, target->target); }, waits.unload);
      break;
    }
  }
  // A missing file is no error: the entry may have been known to the manager alone.
  if (!std::filesystem::remove(service.path, code) && code && code != std::errc::no_such_file_or_directory) {
    return base::file_error(service.path, code);
  }
  if (service.kind == ServiceKind::systemd) {
    auto reloaded = run_captured({"systemctl", "--user", "daemon-reload"});
    (void)reloaded;
  }
  wait_until([&] { return !daemon_answers(paths.home); }, waits.stop);
  return installed;
}

bool service_query(const ServiceFile& service) {
  std::string target;
  if (service.kind == ServiceKind::launchd) {
    auto found = launchd_target(service);
    if (!found) return false;
    target = found->target;
  }
  return query_with(service, target);
}

// The three answers are found independently and may differ: a daemon started by hand shows as
// running while the entry is not installed.
std::string service_status_text(const ServiceFile& service, const HomePaths& paths) {
  std::error_code code;
  bool installed = std::filesystem::exists(service.path, code);
  std::string text = "start at login: " + (installed ? "installed (" + service.path.string() + ")" : "not installed");
  text += "\nknown to the service manager: " + std::string(service_query(service) ? "yes" : "no");
  text += "\ndaemon: " + std::string(daemon_answers(paths.home) ? "running" : "not running");
  text += "\nlog: " + log_file_path(paths).string();
  return text;
}

// For user id 501 the domain is gui/501, which bootstrap takes, and the target is gui/501/
// followed by the label, which the other launchctl calls take.
Result<LaunchdTarget> launchd_target(const ServiceFile& service) {
  auto ran = run_captured({"id", "-u"});
  if (!ran || !ran->success || ran->text.empty()) return fail("cannot tell the user id");
  std::string domain = "gui/" + ran->text;
  return LaunchdTarget{domain, domain + "/" + service.name};
}

std::optional<std::string> linger_advice(const ServiceFile& service) {
  if (service.kind != ServiceKind::systemd) return std::nullopt;
  const char* user_variable = std::getenv("USER");
  std::string user = user_variable ? user_variable : "";
  auto ran = run_captured({"loginctl", "show-user", user, "--property=Linger"});
  // Only a clear "yes" suppresses the advice; when loginctl fails or is absent, the advice is
  // given.
  if (ran && ran->text.find("Linger=yes") != std::string::npos) return std::nullopt;
  return "To keep it running while you are logged out, run once: sudo loginctl enable-linger " + user;
}

}  // namespace corvanel::daemon
