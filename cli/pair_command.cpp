#include "cli/pair_command.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "cli/output.hpp"
#include "cli/qr_drawing.hpp"
#include "core/decimal.hpp"
#include "daemon/host/config.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/host/host_key.hpp"
#include "daemon/host/local_connect.hpp"
#include "daemon/host/pending_pairing.hpp"
#include "base/system_error.hpp"

namespace corvanel::cli {
namespace {

constexpr std::uint64_t kDefaultTtl = 600;
constexpr auto kPoll = std::chrono::milliseconds(250);
constexpr auto kGrace = std::chrono::seconds(2);

// Ctrl-C, and the signals that end a process from outside, are taken as
// requests to withdraw the code; they stay blocked for the command's life so
// none is lost between writing the code and waiting.
class HeldSignals {
 public:
  HeldSignals() {
    sigemptyset(&set_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, signal);
    sigprocmask(SIG_BLOCK, &set_, &previous_);
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

  // Waits up to `limit`; true when one of the signals came.
  bool wait(std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec pause{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      int got = sigtimedwait(&set_, nullptr, &pause);
      if (got > 0) return true;
      if (errno == EAGAIN) return false;
      if (errno != EINTR) return true;  // watching for Ctrl-C failed: withdraw
    }
  }

 private:
  sigset_t set_{};
  sigset_t previous_{};
};

std::optional<std::string> option_after(const std::vector<std::string>& args, std::string_view name) {
  auto found = std::find(args.begin(), args.end(), name);
  if (found == args.end() || found + 1 == args.end()) return std::nullopt;
  return *(found + 1);
}

Result<void> pair_wait(const daemon::HomePaths& paths, const std::vector<std::string>& known,
                       const pairing::Secret& secret, const HeldSignals& signals) {
  std::optional<std::chrono::steady_clock::time_point> grace_start;
  for (;;) {
    if (signals.wait(kPoll)) {
      daemon::withdraw_pairing(paths, secret);
      return fail("cancelled; the code no longer works");
    }
    if (daemon::pairing_still_open(paths, secret)) continue;
    auto devices = daemon::load_devices(paths);
    if (!devices) return fail(devices.error().message);
    const daemon::Device* newest = nullptr;
    for (const auto& device : *devices) {
      if (std::find(known.begin(), known.end(), device.public_key) == known.end()) newest = &device;
    }
    if (newest) {
      return write_stdout("paired: " + newest->name + " (key " + newest->public_key + ")\nNot you? `corvanel device remove " +
                          newest->public_key + "`\n");
    }
    // The daemon removes the code before it lists the device.
    auto now = std::chrono::steady_clock::now();
    if (!grace_start) grace_start = now;
    if (now - *grace_start < kGrace) continue;
    daemon::withdraw_pairing(paths, secret);
    return fail("the code expired before a device used it; run `corvanel pair` again");
  }
}

Result<void> show_code(const std::string& code, bool qr, std::uint64_t ttl) {
  if (qr) {
    auto modules = encode_qr(code);
    if (!modules) return modules.error();
    auto shown = write_stdout("\n" + draw_qr(*modules) + "\nScan this with the app. Or paste the line below where it asks for a code:\n");
    if (!shown) return shown;
  }
  auto shown = write_stdout(code + "\n");
  write_stderr("Waiting for a device. The code works once and for " + ttl_text(ttl) + "; Ctrl-C withdraws it.\n");
  return shown;
}

}  // namespace

std::optional<std::uint64_t> parse_ttl(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto value = parse_decimal<std::uint64_t>(text, 3600);
  if (!value || *value < 10) return std::nullopt;
  return value;
}

std::string ttl_text(std::uint64_t seconds) {
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + " minutes";
  return std::to_string(seconds) + " seconds";
}

Result<void> pair_command(const std::vector<std::string>& args) {
  auto paths = daemon::resolve_paths();
  auto config = daemon::load_config_if_present(paths);
  if (!config) return config.error();
  if (!*config) {
    return fail(
        "this computer is not set up yet. Sign in to your Corvanel account in a browser, add this computer there, "
        "and run here the command it shows (`corvaneld init \u2026`). Then run `corvanel pair` again");
  }
  if (!daemon::daemon_answers(paths.home)) return fail("corvaneld is not running; start it first (`corvaneld`)");
  std::uint64_t ttl = kDefaultTtl;
  if (auto value = option_after(args, "--ttl")) {
    auto parsed = parse_ttl(*value);
    if (!parsed) return fail("--ttl is a number of seconds between 10 and 3600");
    ttl = *parsed;
  }
  auto host_key = daemon::load_host_key(paths);
  if (!host_key) return host_key.error();
  auto devices = daemon::load_devices(paths);
  if (!devices) return fail(devices.error().message);
  std::vector<std::string> known;
  for (const auto& device : *devices) known.push_back(device.public_key);

  HeldSignals signals;
  auto offer = daemon::write_pending_pairing(paths, **config, host_key->public_key, ttl);
  if (!offer) return offer.error();
  bool qr = ::isatty(STDOUT_FILENO) == 1 && std::find(args.begin(), args.end(), "--no-qr") == args.end();
  auto shown = show_code(pairing::format_pairing_uri(*offer), qr, ttl);
  Result<void> outcome = shown ? pair_wait(paths, known, offer->secret, signals) : shown;
  // Whatever went wrong after the code was written, it must not stay usable.
  if (!outcome) daemon::withdraw_pairing(paths, offer->secret);
  return outcome;
}

}  // namespace corvanel::cli
