/*
 * Builds the whole tray menu and the icon's look from one snapshot of inputs, and works out how to
 * bring an existing menu up to date. tray_model first sorts the daemon into one of three states,
 * which help decide the status line, the look and whether the keep-awake entries are enabled.
 * tray_menu_change compares two entry lists and asks either for a rebuild or for in-place updates
 * keyed by id. Nothing is kept between calls, so the caller supplies both lists.
 */
#include "desktop/src/tray/menu.hpp"

#include <unicode/utf8.h>

namespace corvanel::desktop {
namespace {

enum class DaemonState { NotRunning, Older, Running };

// Running is the one state that leaves local non-null; it points into seen, so seen must outlive
// its use.
DaemonState daemon_state(const device::Seen& seen, const device::Local*& local) {
  local = std::get_if<device::Local>(&seen.local);
  if (std::holds_alternative<device::LocalAbsent>(seen.local)) return DaemonState::NotRunning;
  // A daemon whose status does not read is one from before that status; one
  // whose status reads runs, whatever version it names.
  if (local == nullptr) return DaemonState::Older;
  return DaemonState::Running;
}

// The first 60 scalar values, and "…" when there were more.
std::string cut_reason(std::string_view text) {
  constexpr int kMost = 60;
  int32_t at = 0;
  const auto size = static_cast<int32_t>(text.size());
  for (int count = 0; at < size; ++count) {
    // Reached only when a 61st value exists, so a text of exactly 60 comes back whole. U8_NEXT has
    // moved past complete characters, so the cut never splits one.
    if (count == kMost) return std::string(text.substr(0, static_cast<std::size_t>(at))) + "…";
    UChar32 c;
    U8_NEXT(text.data(), at, size, c);
  }
  return std::string(text);
}

// The order matters: an older daemon is reported even when nothing is configured, and local is
// read only after Older and NotRunning have returned, when it is non-null.
std::string status_text(DaemonState state, const device::Local* local, bool configured, UiLang lang) {
  if (state == DaemonState::Older) return std::string(ui_text(lang, UiKey::status_old_service));
  if (!configured) return std::string(ui_text(lang, UiKey::status_not_set_up));
  if (state == DaemonState::NotRunning) return std::string(ui_text(lang, UiKey::status_not_running));
  if (local->relay.removed) return std::string(ui_text(lang, UiKey::status_removed));
  if (local->relay.connected) return std::string(ui_text(lang, UiKey::status_connected));
  if (local->relay.error.empty()) return std::string(ui_text(lang, UiKey::status_connecting));
  return ui_text(lang, UiKey::status_not_connected, "why", cut_reason(local->relay.error));
}

TrayEntry item(std::string id, std::string_view text, bool enabled = true) {
  return TrayEntry{.id = std::move(id), .text = std::string(text), .enabled = enabled};
}

void compare(const std::vector<TrayEntry>& before, const std::vector<TrayEntry>& after, TrayMenuChange& change) {
  if (before.size() != after.size()) {
    change.rebuild = true;
    return;
  }
  for (std::size_t i = 0; i < before.size() && !change.rebuild; ++i) {
    const TrayEntry& a = before[i];
    const TrayEntry& b = after[i];
    // A plain item and a check item are different widgets.
    if (a.id != b.id || a.children.empty() != b.children.empty() ||
        (a.check == TrayCheck::None) != (b.check == TrayCheck::None)) {
      change.rebuild = true;
      return;
    }
    if (a.text != b.text || a.enabled != b.enabled || a.check != b.check) {
      // The recorded entry carries no children; their own changes are added by the recursive call
      // below.
      change.changed.push_back(TrayEntry{.id = b.id, .text = b.text, .enabled = b.enabled, .check = b.check});
    }
    compare(a.children, b.children, change);
  }
}

}  // namespace

TrayModel tray_model(const TrayInputs& in) {
  const device::Local* local = nullptr;
  const DaemonState state = daemon_state(in.seen, local);
  const bool running = state == DaemonState::Running;
  const UiLang lang = in.lang;
  TrayModel model;
  if (!in.seen.attention.empty()) {
    model.look = TrayLook::Attention;
  } else if (state == DaemonState::NotRunning || (running && in.configured && !local->relay.connected)) {
    // An older daemon, or a running one that is not configured, keeps the plain look.
    model.look = TrayLook::Dimmed;
  }

  model.entries.push_back(item("status", status_text(state, local, in.configured, lang), false));
  if (const auto waiting = in.seen.attention.size(); waiting > 0) {
    TrayEntry menu = waiting == 1 ? item("waiting", ui_text(lang, UiKey::one_agent_waits))
                                  : item("waiting", ui_text(lang, UiKey::agents_wait, "n", std::to_string(waiting)));
    for (const auto& term : in.seen.attention) {
      std::string text = term.id.starts_with("remote:") ? term.name : std::string(in.host) + " · " + term.name;
      // tray_menu_event strips this prefix and looks the rest up among the ids waiting at the
      // click.
      menu.children.push_back(item("go:" + term.id, text));
    }
    model.entries.push_back(std::move(menu));
  }
  model.entries.push_back(item("open", ui_text(lang, UiKey::open_app)));
  model.entries.push_back(item("add-phone", ui_text(lang, UiKey::pair_device)));

  TrayEntry awake = item("awake", ui_text(lang, UiKey::keep_awake), running);
  struct Mode {
    records::Awake mode;
    const char* id;
    UiKey key;
  };
  const Mode modes[] = {{records::Awake::off, "awake-off", UiKey::awake_off},
                        {records::Awake::working, "awake-working", UiKey::awake_working},
                        {records::Awake::plugged, "awake-plugged", UiKey::awake_plugged}};
  for (const auto& [mode, id, key] : modes) {
    TrayEntry check = item(id, ui_text(lang, key), running);
    // Without a running daemon the entries are Unchecked, not None, so they stay check items and
    // its start or stop needs no rebuild on their account.
    check.check = running && local->awake == mode ? TrayCheck::Checked : TrayCheck::Unchecked;
    awake.children.push_back(std::move(check));
  }
  model.entries.push_back(std::move(awake));

  const auto* ready = std::get_if<update::Ready>(&in.update);
  // Both forms share one id, so a version becoming ready is an in-place text change.
  model.entries.push_back(ready != nullptr
                              ? item("update", ui_text(lang, UiKey::restart_to_update, "version", ready->version))
                              : item("update", ui_text(lang, UiKey::check_updates)));
  model.entries.push_back(item("quit", ui_text(lang, UiKey::stop_and_quit)));
  return model;
}

TrayMenuChange tray_menu_change(const std::vector<TrayEntry>& before, const std::vector<TrayEntry>& after) {
  TrayMenuChange change;
  compare(before, after, change);
  // Changes may be collected before a mismatch is found: going from one waiting agent to two
  // records the parent's new text, then the child count differs and forces a rebuild.
  if (change.rebuild) change.changed.clear();
  return change;
}

}  // namespace corvanel::desktop
