/*
 * Answers whether a command key may be called from a window, out of a table built at compile time.
 * permitted finds the key by binary search, then needs a grant with the local context and a window
 * pattern that matches accepts for the label. The data is constant, so no set-up or call order is
 * needed, and a key that is not in the table is refused.
 */
#include "desktop/src/config/permissions.hpp"

#include <algorithm>

namespace corvanel::desktop::permissions {
namespace {

constexpr std::array<std::string_view, 1> kAppWindows{"w-*"};
// The grant only points at kAppWindows, which therefore has to last as long as the table.
constexpr std::array<Grant, 1> kAppGrant{{{kLocal, kAppWindows}}};

constexpr std::array<Allowed, 46> kAllowed{{
    {"account_check", kAppGrant},
    {"account_state", kAppGrant},
    {"agents_here", kAppGrant},
    {"close_window", kAppGrant},
    {"device_remove", kAppGrant},
    {"enable", kAppGrant},
    {"local_close", kAppGrant},
    {"local_host", kAppGrant},
    {"local_open", kAppGrant},
    {"local_send", kAppGrant},
    {"local_start", kAppGrant},
    {"login_item", kAppGrant},
    {"new_window", kAppGrant},
    {"open_account_page", kAppGrant},
    {"open_link", kAppGrant},
    {"pair_begin", kAppGrant},
    {"pair_current", kAppGrant},
    {"pair_end", kAppGrant},
    {"pair_renew", kAppGrant},
    {"pair_revoke", kAppGrant},
    {"pick_folder", kAppGrant},
    {"plugin:event|listen", kAppGrant},
    {"plugin:event|unlisten", kAppGrant},
    {"plugin:window|internal_toggle_maximize", kAppGrant},
    {"plugin:window|start_dragging", kAppGrant},
    {"preview_open", kAppGrant},
    {"remote_account", kAppGrant},
    {"remote_add", kAppGrant},
    {"remote_list", kAppGrant},
    {"remote_open", kAppGrant},
    {"remote_remove", kAppGrant},
    {"remote_take", kAppGrant},
    {"reregister", kAppGrant},
    {"save_view", kAppGrant},
    {"send_code", kAppGrant},
    {"set_awake", kAppGrant},
    {"set_login_item", kAppGrant},
    {"shell_state", kAppGrant},
    {"sign_in", kAppGrant},
    {"sign_out", kAppGrant},
    {"skip_sign_in", kAppGrant},
    {"take_over", kAppGrant},
    {"update_check", kAppGrant},
    {"update_restart", kAppGrant},
    {"update_state", kAppGrant},
    {"window_state", kAppGrant},
}};

// Also catches a table shorter than its declared size: the empty keys filling the end would sort
// before "window_state".
static_assert(std::ranges::is_sorted(kAllowed, {}, &Allowed::key), "the keys are looked up in byte order");

}  // namespace

std::span<const Allowed> allowed() { return kAllowed; }

// Compares from the front and recurses on the rest, so the whole label must be used up, not just a
// part of it.
bool matches(std::string_view pattern, std::string_view label) {
  if (pattern.empty()) return label.empty();
  if (pattern.front() == '*') {
    // The bound includes label.size() so that '*' can take everything or nothing: "w-*" accepts
    // "w-" with skip 0 on an empty rest.
    for (std::size_t skip = 0; skip <= label.size(); ++skip) {
      if (matches(pattern.substr(1), label.substr(skip))) return true;
    }
    return false;
  }
  // The empty check comes first because front() needs at least one character.
  if (label.empty() || (pattern.front() != '?' && pattern.front() != label.front())) return false;
  return matches(pattern.substr(1), label.substr(1));
}

bool permitted(std::string_view key, std::string_view label) {
  // lower_bound gives the first key not below the one asked for, so "window_stat" lands on
  // "window_state" and the equality test must refuse it.
  auto found = std::ranges::lower_bound(kAllowed, key, {}, &Allowed::key);
  if (found == kAllowed.end() || found->key != key) return false;
  return std::ranges::any_of(found->grants, [&](const Grant& grant) {
    return grant.context == kLocal &&
           std::ranges::any_of(grant.windows, [&](std::string_view pattern) { return matches(pattern, label); });
  });
}

}  // namespace corvanel::desktop::permissions
