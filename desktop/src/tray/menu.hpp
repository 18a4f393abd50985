#pragma once
// The tray's menu model: what the icon looks like and what its menu holds,
// worked out from scratch from the daemon's Seen, whether config.json
// exists, the language, the update state and this computer's name. Pure;
// the tray applies a model (tray.hpp) and the refresh task rebuilds one on
// every change and every 2 s.

#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/update/state.hpp"
#include "desktop/texts/ui_text.hpp"
#include "device/local_daemon_view.hpp"

namespace corvanel::desktop {

enum class TrayLook { Plain, Attention, Dimmed };

// None: a plain item; the other two: a check item.
enum class TrayCheck { None, Unchecked, Checked };

struct TrayEntry {
  std::string id;
  // Shown as it is: no mnemonics.
  std::string text;
  // Not empty: a submenu.
  std::vector<TrayEntry> children;
  bool enabled = true;
  TrayCheck check = TrayCheck::None;
  friend bool operator==(const TrayEntry&, const TrayEntry&) = default;
};

struct TrayModel {
  TrayLook look = TrayLook::Plain;
  std::vector<TrayEntry> entries;
  friend bool operator==(const TrayModel&, const TrayModel&) = default;
};

struct TrayInputs {
  const device::Seen& seen;
  bool configured = false;
  UiLang lang = UiLang::en;
  const UpdateState& update;
  // This computer's name, before the labels of its own waiting terminals.
  std::string_view host;
};

TrayModel tray_model(const TrayInputs& in);

// Where a menu built for `before` must change to show `after`: nothing,
// the entries (found by id) whose own text, enabled flag or check changed,
// or, when the ids or their nesting differ, a menu built afresh.
struct TrayMenuChange {
  bool rebuild = false;
  std::vector<TrayEntry> changed;
  friend bool operator==(const TrayMenuChange&, const TrayMenuChange&) = default;
};
TrayMenuChange tray_menu_change(const std::vector<TrayEntry>& before, const std::vector<TrayEntry>& after);

}  // namespace corvanel::desktop
