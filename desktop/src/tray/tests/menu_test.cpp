/*
 * Builds tray models from hand-made Seen and update values and checks their look, texts, ids and
 * check marks, then checks what tray_menu_change reports between two such models. The helpers make
 * a running daemon's state, look entries up by id at any depth and squeeze the keep-awake submenu
 * into a short string. Expected texts are mostly literal English; the German test takes its texts
 * from ui_text.
 */
#include "desktop/src/tray/menu.hpp"

#include <gtest/gtest.h>

namespace corvanel::desktop {
namespace {

using device::AttentionTerm;
using device::Local;
using device::Seen;

// The relay is always marked configured here; whether the computer counts as set up comes from
// TrayInputs::configured instead.
Local running(bool connected, std::string error = "", bool removed = false,
              records::Awake awake = records::Awake::off, std::string version = "0.1.4") {
  Local local;
  local.version = std::move(version);
  local.relay = device::Relay{.configured = true, .connected = connected, .error = std::move(error), .removed = removed};
  local.awake = awake;
  return local;
}

// Depth first, an entry before its children. The pointer leads into `entries`, so the model must
// outlive its use.
const TrayEntry* find(const std::vector<TrayEntry>& entries, std::string_view id) {
  for (const auto& e : entries) {
    if (e.id == id) return &e;
    if (const auto* inner = find(e.children, id)) return inner;
  }
  return nullptr;
}

// "-" disabled and unchecked, "o" enabled and unchecked, "x" enabled and checked.
std::string awake_marks(const TrayModel& model) {
  std::string out;
  const TrayEntry* awake = find(model.entries, "awake");
  out += awake->enabled ? "on:" : "off:";
  for (const auto& c : awake->children) {
    // "!" stands for disabled yet checked. No expected string contains it, so an entry in that
    // state fails its row. A connected daemon with the mode off reads "on:xoo".
    out += !c.enabled ? (c.check == TrayCheck::Checked ? "!" : "-") : c.check == TrayCheck::Checked ? "x" : "o";
  }
  return out;
}

TEST(TrayModel, LookStatusAwakeAndUpdateOverEveryState) {
  const std::string sixty(60, 'e');
  struct Case {
    const char* name;
    Seen seen;
    bool configured;
    UpdateState update;
    TrayLook look;
    std::string status;
    // As awake_marks writes it.
    std::string awake;
    std::string update_text;
  };
  // The rows also fix which state wins when several hold. "Not set up" comes before "not running",
  // a removed computer shows that instead of its error "gone", and a waiting agent turns the look
  // to Attention even where the daemon's absence alone gives Dimmed.
  const Case cases[] = {
      {"not running, set up", Seen{{}, device::LocalAbsent{}}, true, update::Idle{}, TrayLook::Dimmed,
       "Corvanel is not running", "off:---", "Check for Updates…"},
      {"not running, not set up", Seen{{}, device::LocalAbsent{}}, false, update::Idle{}, TrayLook::Dimmed,
       "Not set up", "off:---", "Check for Updates…"},
      {"running, not set up", Seen{{}, running(false)}, false, update::Idle{}, TrayLook::Plain, "Not set up",
       "on:xoo", "Check for Updates…"},
      {"connected", Seen{{}, running(true, "", false, records::Awake::working)}, true, update::Idle{},
       TrayLook::Plain, "Devices can connect", "on:oxo", "Check for Updates…"},
      {"connecting", Seen{{}, running(false, "", false, records::Awake::plugged)}, true, update::Checking{},
       TrayLook::Dimmed, "Connecting…", "on:oox", "Check for Updates…"},
      {"removed", Seen{{}, running(false, "gone", true)}, true, update::Off{"TestHome"}, TrayLook::Dimmed,
       "Removed from your account", "on:xoo", "Check for Updates…"},
      {"error of 60 shows whole", Seen{{}, running(false, sixty)}, true, update::Failed{"x"}, TrayLook::Dimmed,
       "Not connected: " + sixty, "on:xoo", "Check for Updates…"},
      // 61 scalar values, the last ones two bytes each: cut by characters.
      {"error of 61 is cut", Seen{{}, running(false, std::string(59, 'e') + "éé")}, true,
       update::Downloading{"0.2.0", 5, 10}, TrayLook::Dimmed, "Not connected: " + std::string(59, 'e') + "é…",
       "on:xoo", "Check for Updates…"},
      // An older daemon whose status reads runs: only an unreadable status is "older".
      {"older version, set up", Seen{{}, running(false, "", false, records::Awake::working, "0.1.3")}, true,
       update::Ready{"0.2.0"}, TrayLook::Dimmed, "Connecting…", "on:oxo", "Restart to Update (0.2.0)"},
      {"older version, not set up", Seen{{}, running(false, "", false, records::Awake::off, "0.1.3")}, false,
       update::Idle{}, TrayLook::Plain, "Not set up", "on:xoo", "Check for Updates…"},
      {"unreadable status", Seen{{}, device::LocalUnreadable{}}, true, update::Idle{}, TrayLook::Plain,
       "The service is an older version", "off:---", "Check for Updates…"},
      {"newer daemon runs", Seen{{}, running(true, "", false, records::Awake::off, "0.2.0")}, true, update::Idle{},
       TrayLook::Plain, "Devices can connect", "on:xoo", "Check for Updates…"},
      {"an agent waits, daemon gone", Seen{{{"t1", "a"}}, device::LocalAbsent{}}, true, update::Idle{},
       TrayLook::Attention, "Corvanel is not running", "off:---", "Check for Updates…"},
      {"an agent waits, connected", Seen{{{"t1", "a"}}, running(true)}, true, update::Idle{}, TrayLook::Attention,
       "Devices can connect", "on:xoo", "Check for Updates…"},
  };
  for (const auto& c : cases) {
    // No language is given, so the default UiLang::en applies and the literal texts above match.
    const TrayModel model =
        tray_model(TrayInputs{.seen = c.seen, .configured = c.configured, .update = c.update, .host = "studio"});
    EXPECT_EQ(model.look, c.look) << c.name;
    ASSERT_FALSE(model.entries.empty());
    EXPECT_EQ(model.entries[0].id, "status");
    EXPECT_FALSE(model.entries[0].enabled) << c.name;
    EXPECT_EQ(model.entries[0].text, c.status) << c.name;
    EXPECT_EQ(awake_marks(model), c.awake) << c.name;
    EXPECT_EQ(find(model.entries, "update")->text, c.update_text) << c.name;
  }
}

TEST(TrayModel, WaitingSubmenuCountsAndNamesTheTerminals) {
  const UpdateState idle = update::Idle{};
  auto model_of = [&](std::vector<AttentionTerm> terms) {
    // TrayInputs keeps a reference to Seen, so it needs a named object that lives through the
    // call.
    const Seen seen{std::move(terms), running(true)};
    return tray_model(TrayInputs{.seen = seen, .configured = true, .update = idle, .host = "studio"});
  };
  // Nobody waiting means no submenu at all, not an empty one.
  EXPECT_EQ(find(model_of({}).entries, "waiting"), nullptr);

  // Labels go to the menu as they are: it shows no mnemonics.
  const TrayModel one = model_of({{"%3", "Tom & Jerry"}});
  // An ASSERT, since the lines below rely on index 1 being the submenu.
  ASSERT_EQ(one.entries[1].id, "waiting");
  EXPECT_EQ(one.entries[1].text, "1 agent needs you");
  // Whole entries are compared, so this also requires no children and no check mark on the item.
  EXPECT_EQ(one.entries[1].children,
            (std::vector<TrayEntry>{{.id = "go:%3", .text = "studio · Tom & Jerry", .enabled = true}}));

  // The terminal with the "remote:" id keeps its bare label "b", while the two local ones get the
  // host name in front. The items stay in the order given.
  const TrayModel three = model_of({{"%1", "a"}, {"remote:pc:%2", "b"}, {"%9", "c"}});
  EXPECT_EQ(three.entries[1].text, "3 agents need you");
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& c : three.entries[1].children) items.emplace_back(c.id, c.text);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"go:%1", "studio · a"}, {"go:remote:pc:%2", "b"}, {"go:%9", "studio · c"}}));
}

TEST(TrayModel, TopLevelOrderAndTextsInTheChosenLanguage) {
  // One waiting terminal, so that the optional "waiting" entry takes its place in the order too.
  const Seen seen{{{"%1", "a"}}, running(true)};
  const UpdateState idle = update::Idle{};
  const TrayModel model =
      tray_model(TrayInputs{.seen = seen, .configured = true, .lang = UiLang::de, .update = idle, .host = "h"});
  std::vector<std::string> ids;
  for (const auto& e : model.entries) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"status", "waiting", "open", "add-phone", "awake", "update", "quit"}));
  // Looked up rather than spelled out, so rewording a translation does not break this test.
  EXPECT_EQ(model.entries[0].text, ui_text(UiLang::de, UiKey::status_connected));
  EXPECT_EQ(model.entries.back().text, ui_text(UiLang::de, UiKey::stop_and_quit));
  std::vector<std::string> awake;
  // Index 4 is "awake" in the order checked above.
  for (const auto& c : model.entries[4].children) awake.push_back(c.id);
  EXPECT_EQ(awake, (std::vector<std::string>{"awake-off", "awake-working", "awake-plugged"}));
}

TEST(TrayMenuChange, OnlyWhatChangedIsReapplied) {
  const UpdateState idle = update::Idle{};
  const UpdateState ready = update::Ready{"0.3.0"};
  auto build = [&](const Seen& seen, const UpdateState& update) {
    return tray_model(TrayInputs{.seen = seen, .configured = true, .update = update, .host = "h"}).entries;
  };
  const Seen connected{{}, running(true)};
  // The starting point for the comparisons: connected, mode off, nobody waiting, no update ready.
  const auto base = build(connected, idle);
  EXPECT_EQ(tray_menu_change(base, build(connected, idle)), TrayMenuChange{});

  // One item: that item alone.
  const auto after_update = build(connected, ready);
  // The entry comes with its new values, ready to be applied over the old item.
  EXPECT_EQ(tray_menu_change(base, after_update),
            (TrayMenuChange{false, {{.id = "update", .text = "Restart to Update (0.3.0)", .enabled = true}}}));

  // The keep-awake mode: the two checks that moved, nothing else.
  const auto plugged = build(Seen{{}, running(true, "", false, records::Awake::plugged)}, idle);
  std::vector<std::string> changed;
  for (const auto& e : tray_menu_change(base, plugged).changed) changed.push_back(e.id);
  EXPECT_EQ(changed, (std::vector<std::string>{"awake-off", "awake-plugged"}));

  // A daemon that stops: the status, the submenu and its three items.
  changed.clear();
  // The list is flat, a parent before its children. All three modes appear because each goes from
  // enabled to disabled, and "awake-off" also loses its check.
  for (const auto& e : tray_menu_change(base, build(Seen{{}, device::LocalAbsent{}}, idle)).changed) {
    changed.push_back(e.id);
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"status", "awake", "awake-off", "awake-working", "awake-plugged"}));

  // A waiting agent adds a submenu; another terminal changes its items.
  const auto one = build(Seen{{{"%1", "a"}}, running(true)}, idle);
  EXPECT_TRUE(tray_menu_change(base, one).rebuild);
  // Same number of items, same label "a", but the id goes from "go:%1" to "go:%2". Entries are
  // matched by id, so this cannot be a change in place.
  EXPECT_TRUE(tray_menu_change(one, build(Seen{{{"%2", "a"}}, running(true)}, idle)).rebuild);
  // Losing the submenu counts just as gaining it does.
  EXPECT_TRUE(tray_menu_change(one, base).rebuild);
  // With a rebuild the list stays empty: the new menu is made from the whole model.
  EXPECT_TRUE(tray_menu_change(base, one).changed.empty());
}

}  // namespace
}  // namespace corvanel::desktop
