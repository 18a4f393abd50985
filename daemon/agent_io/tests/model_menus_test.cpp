// The model-menu checks: a picker press goes ahead only on the menu last
// sent under its id, the newest Claude Code list, and the typed commands and
// choice rows that change defaults or stand for one's own answer.
#include "daemon/agent_io/model_menus.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <fstream>
#include <limits>
#include <sstream>

#include "daemon/agent_io/tests/driver_stand_ins.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/agent_snapshot_json.hpp"

namespace corvanel::daemon {
namespace {

using namespace std::chrono_literals;

// The baseline menu with both flags on and an effort set. The tests copy it and change single
// fields, so a differing outcome comes from that field alone.
const ModelMenu kMenu{.menu = "claude-model", .menu_effort = "high", .can_adjust_effort = true, .session_only = true};
const Question kQuestion{.about = "Select model", .choices = {{1, "opus", true}, {2, "sonnet", false}}};

// Builds drivers whose model menu reader ignores the screen text and gives back the value passed
// in, so a test decides what is "on screen" without drawing one. The own-answer row is set here
// for Claude and opencode only; Codex keeps the rule it already has, which the last checks on
// own-answer rows depend on.
AgentDrivers menu_drivers(std::optional<ModelMenu> shown) {
  DriverStandIns drivers;
  drivers.model_menus([shown](std::string_view, const std::optional<Question>&) { return shown; });
  for (AgentKind kind : {AgentKind::claude, AgentKind::opencode}) {
    drivers.of(kind).own_answer_row = [](std::string_view row) { return row == "Type something else"; };
  }
  return drivers.drivers;
}

// Each case starts from the matching one and changes a single input, so each refusal can be traced
// to one cause: a missing or different id, a menu that is gone or altered, or a conversation with
// another session or start.
TEST(ModelMenus, APickerPressNeedsTheMenuThatWasSent) {
  LiveConversation target{.agent = AgentKind::claude, .session = "s1", .since = 5, .confirmed = true};
  TerminalRecord record;
  // The snapshot is built by menu_snapshot from the same target, menu and question that the check
  // gets later. That is what lets the unchanged case pass.
  record.menu = SentMenu{.snapshot = menu_snapshot(target, kMenu, kQuestion), .id = "m1"};
  LiveConversation other_session = target;
  other_session.session = "s2";
  LiveConversation other_since = target;
  other_since.since = 6;
  ModelMenu moved = kMenu;
  moved.menu_effort = "low";
  const std::string changed = "the model menu changed; check the current selection";

  struct Case {
    const char* what;
    // Null stands for a terminal that has no record at all. The check must answer that with the
    // same "changed" error as a mismatch, not dereference it.
    const TerminalRecord* record;
    std::optional<ModelMenu> shown;
    LiveConversation target;
    std::string id;
    std::string error;  // empty: goes ahead
  };
  const Case cases[] = {
      {"unchanged", &record, kMenu, target, "m1", ""},
      {"an old app", &record, kMenu, target, "", "use an updated app or the terminal to change model settings"},
      {"no menu shown", &record, std::nullopt, target, "m1", changed},
      {"never sent", nullptr, kMenu, target, "m1", changed},
      {"another id", &record, kMenu, target, "m2", changed},
      {"another effort", &record, moved, target, "m1", changed},
      {"another session", &record, kMenu, other_session, "m1", changed},
      {"another start", &record, kMenu, other_since, "m1", changed},
  };
  for (const Case& c : cases) {
    auto got = check_menu_unchanged(c.record, menu_drivers(c.shown), c.target, "screen", kQuestion, c.id);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.what;
    } else {
      // An assertion rather than an expectation, because error() may be read only once the result
      // is known to be a failure.
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message, c.error) << c.what;
    }
  }
}

TEST(ModelMenus, UnconfirmedSnapshotsIgnoreTheEffortFlags) {
  LiveConversation target{.agent = AgentKind::codex, .session = "s1", .since = 5, .confirmed = false};
  TerminalRecord record;
  // Taken while the target is still unconfirmed, and not rebuilt when confirmed is switched on
  // further down.
  record.menu = SentMenu{.snapshot = menu_snapshot(target, kMenu, kQuestion), .id = "m1"};
  ModelMenu flags_off = kMenu;
  flags_off.can_adjust_effort = false;
  flags_off.session_only = false;
  // The record was made with both flags on and the screen now shows both off, yet the press goes
  // ahead: for an unconfirmed conversation the flags are no part of the comparison.
  EXPECT_TRUE(check_menu_unchanged(&record, menu_drivers(flags_off), target, "screen", kQuestion, "m1"));
  // Confirmed, the flags the screen shows count.
  target.confirmed = true;
  // This is the very menu the record was made from. Only target.confirmed has changed since, and
  // that alone makes the old snapshot stop matching, so a menu sent before confirmation cannot be
  // used after it.
  EXPECT_FALSE(check_menu_unchanged(&record, menu_drivers(kMenu), target, "screen", kQuestion, "m1"));
  EXPECT_FALSE(read_model_menu(menu_drivers(kMenu), AgentKind::opencode, "screen", kQuestion));
}

// The order of the calls matters, because looking up a list also removes stale ones from the
// records. The ages sit on both sides of the limit: 899 seconds is still good, 900 is already
// stale.
TEST(ModelMenus, TheNewestListOfTheAgentOnAnyTerminal) {
  // One fixed time is used for storing and for looking up, so the ages are exact and the limit can
  // be tested to the second.
  auto now = std::chrono::steady_clock::now();
  TerminalRecords records;
  // No agent is named in these three lists, and the lookups below treat them as Claude Code's, so
  // that is the default.
  records.of("a").model_list = ModelList{.session = "s", .stored_at = now - 899s, .models = {"old"}};
  records.of("b").model_list = ModelList{.session = "s", .stored_at = now - 10s, .models = {"new"}};
  records.of("c").model_list = ModelList{.session = "s", .stored_at = now - 900s, .models = {"stale"}};
  EXPECT_TRUE(latest_model_list(records, "opencode", now).empty());
  EXPECT_TRUE(records.of("c").model_list) << "an agent without menus prunes nothing";
  EXPECT_TRUE(latest_model_list(records, "codex", now).empty()) << "Claude Code's lists are not Codex's";
  // The Codex lookup returned nothing, yet it dropped the stale list of terminal c. Pruning goes
  // by age and not by which agent the list belongs to.
  EXPECT_FALSE(records.of("c").model_list);
  EXPECT_EQ(latest_model_list(records, "claude", now), std::vector<std::string>{"new"});
  // With the 10-second list gone, the 899-second one is the newest left and is still returned,
  // which shows that it survived the pruning.
  records.of("b").model_list.reset();
  EXPECT_EQ(latest_model_list(records, "claude", now), std::vector<std::string>{"old"});
  // At 5 seconds this list is newer than the remaining Claude one, so the next two lookups show
  // that the agent is matched before the ages are compared.
  records.of("d").model_list =
      ModelList{.agent = AgentKind::codex, .session = "t", .stored_at = now - 5s, .models = {"GPT-6-Sol"}};
  EXPECT_EQ(latest_model_list(records, "codex", now), std::vector<std::string>{"GPT-6-Sol"});
  EXPECT_EQ(latest_model_list(records, "claude", now), std::vector<std::string>{"old"}) << "though it is newer";
}

TEST(ModelMenus, DefaultsCommandsAndOwnAnswerRows) {
  // A bare "/model" changes nothing, as it needs an argument, while a bare "/effort" already
  // counts. Case and leading blanks are ignored, and the ideographic space U+3000 counts as a
  // blank both before the command and after it. The command must come first and be a whole word,
  // so "/modelx opus" and "/efforts" do not count.
  const std::pair<const char*, bool> commands[] = {
      {"/model", false},         {"/model opus", true},    {"/models opus", true}, {"  /MODEL Opus", true},
      {"/effort", true},         {"/effort high", true},   {"/modelx opus", false}, {"/efforts", false},
      {"", false},               {"\u3000/model\u3000opus", true}, {"hello /model opus", false},
  };
  for (auto [text, expected] : commands) EXPECT_EQ(is_defaults_command(text), expected) << text;

  AgentDrivers drivers = menu_drivers(std::nullopt);
  // Codex's row is judged by its first line: text after a line break is allowed, but that line
  // must match exactly, so a closing full stop is enough to refuse it.
  EXPECT_TRUE(is_own_answer_choice(drivers, AgentKind::codex, "None of the above"));
  EXPECT_TRUE(is_own_answer_choice(drivers, AgentKind::codex, "None of the above\nexplain"));
  EXPECT_FALSE(is_own_answer_choice(drivers, AgentKind::codex, "None of the above."));
  // The same text is accepted for Claude on the next line, so the rows are looked up per agent and
  // not in one shared list.
  EXPECT_FALSE(is_own_answer_choice(drivers, AgentKind::codex, "Type something else"));
  EXPECT_TRUE(is_own_answer_choice(drivers, AgentKind::claude, "Type something else"));
}

TEST(AgentSnapshotJson, SetFieldsOnlyAndTheApprovalPromptWhenTrue) {
  EXPECT_EQ(boost::json::serialize(agent_snapshot_json(AgentSnapshot{})), "{}");
  // Sets the plain fields and leaves out the menu, whose keys are checked separately at the end.
  AgentSnapshot full{.approval_prompt = true,
                     .codex_target = "t",
                     .model = "opus",
                     .effort = "high",
                     .permission = "plan",
                     .context_percent = 12,
                     .context_used = 1200,
                     .context_limit = 10000,
                     .context_updated_at = 5,
                     .context_display = "12%",
                     .context_at = 6,
                     .cost_usd = 0.5,
                     .menu_id = "m1",
                     .observed_at = 7};
  auto out = agent_snapshot_json(full);
  for (const char* key : {"approvalPrompt", "codexTarget", "model", "effort", "permission", "contextPercent",
                          "contextUsed", "contextLimit", "contextUpdatedAt", "contextDisplay", "contextAt", "costUsd",
                          "menuId", "observedAt"}) {
    EXPECT_TRUE(out.contains(key)) << key;
  }
  // The loop shows that the fourteen keys are there; the count shows that nothing else was
  // written.
  EXPECT_EQ(out.size(), 14u);
  // as_uint64 throws if the number was stored as another kind, so this checks the JSON type as
  // well as the value.
  EXPECT_EQ(out.at("contextUsed").as_uint64(), 1200u);
  full.approval_prompt = false;
  // JSON has no infinity. The cost keeps its key and becomes null, whereas an approval prompt that
  // is false loses its key.
  full.cost_usd = std::numeric_limits<double>::infinity();
  out = agent_snapshot_json(full);
  EXPECT_FALSE(out.contains("approvalPrompt"));
  EXPECT_TRUE(out.at("costUsd").is_null());

  // A menu state writes its keys into the same object; no effort, no key.
  AgentSnapshot menu{.menu = ModelMenu{.menu = "claude-model", .can_adjust_effort = true}};
  // session_only was not set, but its key is still written as false: once there is a menu, both
  // flags appear. Boost.JSON compares objects without regard to key order.
  EXPECT_EQ(agent_snapshot_json(menu),
            (boost::json::object{{"menu", "claude-model"}, {"canAdjustEffort", true}, {"sessionOnly", false}}));
  menu.menu->menu_effort = "high";
  EXPECT_EQ(agent_snapshot_json(menu).at("menuEffort").as_string(), "high");
}

TEST(ModelMenus, APickedChoiceStartsTheRecordAfresh) {
  TermAgentRecord record{.snapshot = AgentSnapshot{.model = "opus", .menu_id = "m1", .menu = ModelMenu{.menu = "x"}},
                         .context = ContextUse{.session = "old", .used = 5},
                         .session = "old",
                         .bound_at = 3,
                         .model_at = 4,
                         .started_at = 9,
                         .compacted = true,
                         .agent = ReportingAgent::claude};
  LiveConversation target{.agent = AgentKind::codex, .session = "0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"};
  // The target names a different agent and session from the record, so both must be replaced.
  reset_agent_record(record, target, 1234);
  // Fields not named here keep their defaults, so comparing whole records also proves that the
  // snapshot and the context use were emptied. bound_at, started_at and compacted survive;
  // model_at goes from 4 to the given time 1234, and menu_at gets the same time.
  TermAgentRecord want{.session = target.session,
                       .bound_at = 3,
                       .menu_at = 1234,
                       .model_at = 1234,
                       .started_at = 9,
                       .compacted = true,
                       .agent = ReportingAgent::codex};
  EXPECT_EQ(record, want);
}

TEST(ModelMenus, EachAgentsOwnMenuReader) {
  const AgentDrivers drivers = own_agent_drivers();
  const std::string codex_menu = "  Select Model and Effort\n  1. gpt-5.1-codex\n  ↑↓ choose · enter select · esc back\n";
  auto codex = read_model_menu(drivers, AgentKind::codex, codex_menu, std::nullopt);
  ASSERT_TRUE(codex);
  // Only the menu's name is filled in; no effort is read and both flags stay off.
  EXPECT_EQ(*codex, (ModelMenu{.menu = "model"}));
  EXPECT_FALSE(read_model_menu(drivers, AgentKind::opencode, codex_menu, std::nullopt));
  // The heading alone is not enough; without the line of key hints the text is not taken for an
  // open menu.
  EXPECT_FALSE(read_model_menu(drivers, AgentKind::codex, "  Select Model\n", std::nullopt)) << "no footer";
}


// Codex 0.177.4 offline: no models_cache.json, and its menu of built-in
// models drawn in two columns, the current one marked "(current)" and
// more below the eighth.
TEST(ModelMenus, CodexsRealMenuOffersTheModelsItShows) {
  // Read as binary so that the parser gets the recorded bytes unchanged. A file that cannot be
  // opened gives an empty screen, not an error of its own.
  std::ifstream in(std::string(AGENT_FIXTURES) + "/codex/screens/real-model-menu.txt", std::ios::binary);
  std::stringstream screen;
  screen << in.rdbuf();
  const AgentDrivers drivers = own_agent_drivers();
  const AgentDriver& codex = drivers.of(AgentKind::codex);
  // The question comes first, because both model_menu and menu_models work from the rows it found.
  auto question = codex.screen_question(screen.str(), "");
  ASSERT_TRUE(question);
  EXPECT_TRUE(question->shown.more);
  auto menu = codex.model_menu(screen.str(), question->shown);
  ASSERT_TRUE(menu);
  // Names only, in the order shown, without the current mark or the second column. One of them
  // contains a space, so a name cannot simply be cut at its first blank.
  EXPECT_EQ(codex.menu_models(*menu, question->shown),
            (std::vector<std::string>{"GPT-6.3-Astra", "GPT-6.2-Sol", "GPT-6.2-Astra", "GPT-6.1 Terra", "GPT-6.1-Sol",
                                      "GPT-6-Astra", "GPT-6-Sol", "GPT-6-Luna"}));
}

}  // namespace
}  // namespace corvanel::daemon
