/*
 * Keeps the single offer in open_ in step with the secret in pairing.json, with mutex_ held
 * wherever open_ is touched. Starting and renewing both go through make_pair_offer, which writes a
 * new secret and returns two halves: one the caller stores in open_, one for the page. The list of
 * windows decides who may read or revoke the link, and the offer is withdrawn when the last of
 * them leaves.
 */
#include "desktop/src/phones/pairing.hpp"

#include <algorithm>
#include <chrono>

#include <boost/json/object.hpp>

#include "daemon/host/config.hpp"
#include "daemon/host/host_key.hpp"
#include "daemon/host/pending_pairing.hpp"
#include "desktop/src/phones/pairing_qr.hpp"
#include "desktop/texts/ui_text.hpp"

namespace corvanel::desktop {

namespace {

// A window that asks again keeps its first place.
void join(std::vector<std::string>& windows, std::string_view window) {
  if (std::find(windows.begin(), windows.end(), window) == windows.end()) windows.emplace_back(window);
}

// A configuration that cannot be read, or one of a team computer, ends the
// body; none goes on.
Result<std::optional<daemon::Config>> personal_config(const daemon::HomePaths& paths) {
  auto config = daemon::load_config_if_present(paths);
  if (!config) return config.error();
  // An empty optional passes through as a success: make_pair_offer turns it into the not-enabled
  // text, current_pairing into no link.
  if (*config && (*config)->team_id) return fail(std::string(kTeamNotPaired));
  return config;
}

}  // namespace

boost::json::value pair_offer_json(const PairOffer& offer) {
  // A boost::json::object keeps insertion order, so these assignments fix the order of the keys.
  boost::json::object out;
  out["url"] = offer.url;
  out["svg"] = offer.svg;
  out["until"] = offer.until;
  return out;
}

std::uint64_t wall_clock_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A negative count cast to unsigned would wrap to a huge time and make every offer look expired.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

Result<std::pair<OpenOffer, PairOffer>> Pairing::make_pair_offer(const daemon::HomePaths& paths,
                                                                 std::vector<std::string> windows) {
  // renew_pairing makes no check of its own and relies on this one. The function leaves open_
  // alone; its callers hold the lock and store the result.
  auto config = personal_config(paths);
  if (!config) return config.error();
  if (!*config) return fail(std::string(ui_text(ui_language(), UiKey::not_enabled)));
  auto key = daemon::load_host_key(paths);
  if (!key) return key.error();
  auto offer = daemon::write_pending_pairing(paths, **config, key->public_key, kPairSeconds);
  if (!offer) return offer.error();
  std::uint64_t now = now_ms_();
  std::string link = pairing::format_pairing_uri(*offer);
  auto svg = pairing_qr_svg(link);
  if (!svg) {
    // Nobody could read the secret just written: it goes at once.
    daemon::withdraw_pairing(paths, offer->secret);
    return svg.error();
  }
  // Integer division drops the milliseconds before the lifetime is added: 1234567 becomes 1234000,
  // and until is 1834000.
  std::uint64_t until = now / 1000 * 1000 + kPairSeconds * 1000;
  return std::pair{OpenOffer{std::move(*offer), std::move(windows), until},
                   PairOffer{std::move(link), std::move(*svg), until}};
}

Result<PairOffer> Pairing::start_pairing(const daemon::HomePaths& paths, std::string_view window) {
  auto config = personal_config(paths);
  if (!config) return config.error();
  std::lock_guard lock(mutex_);
  // Added to the clock rather than subtracted from until, which could wrap below zero. With until
  // at 1834000 the offer is reused up to 1773999; at 1774000, with exactly 60 s left, a new one is
  // made.
  std::uint64_t limit = now_ms_() + kPairReuseLeftMs;
  if (open_ && limit < open_->until && daemon::pairing_still_open(paths, open_->offer.secret)) {
    join(open_->windows, window);
    std::string link = pairing::format_pairing_uri(open_->offer);
    auto svg = pairing_qr_svg(link);
    if (!svg) return svg.error();
    return PairOffer{std::move(link), std::move(*svg), open_->until};
  }
  // The old secret stays: the new one written over it replaces it.
  std::vector<std::string> windows = open_ ? std::move(open_->windows) : std::vector<std::string>{};
  // Cleared before the attempt, so a failure below leaves no open offer. On success the earlier
  // windows are carried over and still count in end_pairing.
  open_.reset();
  join(windows, window);
  auto made = make_pair_offer(paths, std::move(windows));
  if (!made) return made.error();
  open_ = std::move(made->first);
  return std::move(made->second);
}

std::optional<std::string> Pairing::current_pairing(const daemon::HomePaths& paths, std::string_view window) {
  auto config = personal_config(paths);
  if (!config || !*config) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Only looks the window up and never joins it: a window that has not started or renewed the
  // offer gets no link, even while one is open.
  if (!open_ || std::find(open_->windows.begin(), open_->windows.end(), window) == open_->windows.end()) {
    return std::nullopt;
  }
  // The reuse margin does not apply here: a window that already shows the link keeps it until the
  // last millisecond before until.
  if (now_ms_() >= open_->until || !daemon::pairing_still_open(paths, open_->offer.secret)) return std::nullopt;
  return pairing::format_pairing_uri(open_->offer);
}

Result<PairOffer> Pairing::renew_pairing(const daemon::HomePaths& paths, std::string_view window) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> windows;
  if (open_) {
    // Withdrawn before the new one is written, so the old link stops at once.
    daemon::withdraw_pairing(paths, open_->offer.secret);
    windows = std::move(open_->windows);
    open_.reset();
  }
  // The asking window need not have shown the old offer; it joins behind those that did.
  join(windows, window);
  auto made = make_pair_offer(paths, std::move(windows));
  if (!made) return made.error();
  open_ = std::move(made->first);
  return std::move(made->second);
}

Result<void> Pairing::revoke_pairing(const daemon::HomePaths& paths, std::string_view window, std::string_view url) {
  std::lock_guard lock(mutex_);
  // Having nothing to revoke counts as success, so a repeated request is no error.
  if (!open_ || std::find(open_->windows.begin(), open_->windows.end(), window) == open_->windows.end()) return {};
  // A page asking about an offer that has since been replaced changes nothing.
  if (pairing::format_pairing_uri(open_->offer) != url) return {};
  daemon::withdraw_pairing(paths, open_->offer.secret);
  // The file is read back to decide the outcome. On failure open_ stays as it is, so the page can
  // try again with the same link.
  if (daemon::pairing_still_open(paths, open_->offer.secret)) {
    return fail(std::string(ui_text(ui_language(), UiKey::revoke_failed)));
  }
  open_.reset();
  return {};
}

void Pairing::end_pairing(const daemon::HomePaths& paths, std::string_view window) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  // The list is never empty while an offer is open, since both makers join the caller first.
  // Erasing an unknown label therefore leaves it non-empty, and such a window cannot withdraw the
  // offer.
  std::erase(open_->windows, window);
  if (!open_->windows.empty()) return;
  daemon::withdraw_pairing(paths, open_->offer.secret);
  open_.reset();
}

std::optional<OpenOffer> Pairing::open_offer() {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so its fields belong together.
  return open_;
}

}  // namespace corvanel::desktop
