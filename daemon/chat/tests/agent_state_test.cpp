// The agent-state pages of the chat stream, pass by pass on a made-up clock.
#include "daemon/chat/agent_state.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "daemon/history/conversation_state.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Runs one `AgentStatePages` through successive passes, with the conversation and the clock kept
// between them. A test moves time by adding to `elapsed_` before it calls `run`, which sets the
// pass's conversation and both of its times itself, so what a test puts in those fields is
// overwritten.
class Passes : public ::testing::Test {
 protected:
  // One pass of a Claude Code conversation; the pages it queued.
  std::vector<std::string> run(AgentPass pass) {
    pass.conversation = &state_;
    pass.now = start_ + elapsed_;
    pass.now_ms = 1'000'000 + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count());
    std::vector<std::string> outbox;
    pages_.pass(std::move(pass), outbox);
    return outbox;
  }
  AgentPass claude(std::string screen = "idle\n") {
    AgentPass pass;
    pass.agent = AgentKind::claude;
    pass.screen = std::move(screen);
    return pass;
  }

  history::ConversationState state_ = history::new_conversation_state();
  AgentStatePages pages_;
  base::Clock::time_point start_{};
  std::chrono::milliseconds elapsed_{0};
};


TEST_F(Passes, TheFirstPassSendsTheTurnOffAndLaterPassesOnlyChanges) {
  EXPECT_EQ(run(claude()), (std::vector<std::string>{R"({"doing":""})", R"({"turn":{"on":false,"secs":0}})"}));
  elapsed_ += 700ms;
  EXPECT_TRUE(run(claude()).empty());
  // After a reset the turn goes again.
  pages_.forget_sent();
  elapsed_ += 700ms;
  EXPECT_EQ(run(claude()), (std::vector<std::string>{R"({"doing":""})", R"({"turn":{"on":false,"secs":0}})"}));
}

TEST_F(Passes, TheTurnStaysOnForThreeSecondsUnlessAnAnswerEndsIt) {
  AgentPass working = claude();
  working.status.state = AgentState::working;
  run(working);
  elapsed_ += 700ms;
  run(claude());  // the sign went: grace starts
  // 2 s after the sign went the turn is still held; 1.5 s more makes 3.5 s, past the limit of 3 s,
  // and the off page goes.
  elapsed_ += 2s;
  EXPECT_TRUE(run(claude()).empty()) << "still on within 3 s";
  elapsed_ += 1500ms;
  EXPECT_EQ(run(claude()), (std::vector<std::string>{R"({"turn":{"on":false,"secs":0}})"}));

  run(working);
  // The agent's row is new since the turn came on, so the next idle pass, 700 ms later, ends the
  // turn without the wait of 3 s.
  history::put_row(state_, history::text_row("a1", "agent", "Done."));
  elapsed_ += 700ms;
  EXPECT_EQ(run(claude()), (std::vector<std::string>{R"({"turn":{"on":false,"secs":0}})"})) << "an answer ends it at once";
}

TEST_F(Passes, AQuestionTurnsTheTurnOffAndItsGoingAwayIsOnePage) {
  run(claude());
  AgentPass asked = claude();
  // The status says working, which alone would turn the turn on. The question wins, and since the
  // turn was last sent as off, no turn page is due.
  asked.status.state = AgentState::working;
  asked.question = Question{.asks = "Go?", .about = "Go?", .choices = {{1, "Yes", true}, {2, "No", false}}};
  elapsed_ += 700ms;
  auto pages = run(asked);
  ASSERT_EQ(pages.size(), 1u) << "no turn page: the turn stays off while a question shows";
  EXPECT_EQ(pages[0], R"({"about":"Go?","asks":"Go?","choices":[{"label":"Yes","marked":true,"n":1},)"
                      R"({"label":"No","marked":false,"n":2}],"more":false,"settings":{}})");
  elapsed_ += 700ms;
  EXPECT_TRUE(run(asked).empty()) << "the same question again";
  elapsed_ += 700ms;
  EXPECT_EQ(run(claude()),
            (std::vector<std::string>{R"({"about":"","asks":"","choices":[],"more":false,"settings":{}})"}));
}

TEST_F(Passes, SettingsPagesOnlyForRealChanges) {
  AgentPass pass = claude();
  pass.snapshot.model = "opus";
  pass.fresh = true;
  // `run` starts with an empty outbox, so `pass` is called directly here: the reset page must
  // already be queued for a fresh pass to write the settings and the pending count into the front
  // of it instead of sending them as a page of their own.
  std::vector<std::string> outbox{R"({"reset":true,"items":[]})"};
  pass.conversation = &state_;
  pass.now_ms = 5;
  pages_.pass(pass, outbox);
  EXPECT_EQ(outbox[0], R"({"settings":{"model":"opus","observedAt":5},"history":{"pending":0},"reset":true,"items":[]})");
  // Only the time of observation moved: nothing.
  pass.fresh = false;
  pass.snapshot.observed_at.reset();
  elapsed_ += 700ms;
  EXPECT_TRUE(run(pass).empty());
  pass.snapshot.effort = "high";
  elapsed_ += 700ms;
  auto pages = run(pass);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(pages[0].starts_with(R"({"settings":{"effort":"high","model":"opus",)")) << pages[0];
}

TEST_F(Passes, SpinnerSecondsDriftOfThreeSendsTheTurnAgain) {
  // The seconds are read from the spinner's line on the screen. The status is left alone, so that
  // line is also what turns the turn on.
  auto spinning = [&](int secs) {
    AgentPass pass = claude("\u2722 Thinking\u2026 (" + std::to_string(secs) + "s \u00b7 esc to interrupt)\n");
    return pass;
  };
  auto first = run(spinning(10));
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first.back().find("\"secs\":10"), std::string::npos) << first.back();
  elapsed_ += 1s;
  EXPECT_TRUE(run(spinning(13)).empty()) << "2 s off the expected 11";
  elapsed_ += 1s;
  // The expected figure counts from the last page sent, not from the last pass: 10 s sent and 2 s
  // gone make 12, against the 15 shown. Had the quiet pass with 13 become the base, 14 would be
  // expected and no page would go.
  auto again = run(spinning(15));
  ASSERT_EQ(again.size(), 1u) << "3 s off the expected 12";
  EXPECT_NE(again[0].find("\"secs\":15"), std::string::npos) << again[0];
}

TEST_F(Passes, ADoingTextThatLeavesStaysThreeSecondsAndAnAnswerIsNotDoing) {
  AgentPass working = claude();
  working.status.state = AgentState::working;
  working.record_doing = "Reading the parser\n";
  run(working);
  // The status stays working, so that only the doing text changes. It is missing from 0.7 s on: at
  // 2.7 s it has been gone for 2 s and is held, at 4.2 s it has been gone for 3.5 s and the empty
  // text goes.
  working.record_doing.clear();
  elapsed_ += 700ms;
  EXPECT_TRUE(run(working).empty()) << "the text left: held while the turn is on";
  elapsed_ += 2s;
  EXPECT_TRUE(run(working).empty()) << "still held after 2 s";
  elapsed_ += 1500ms;
  EXPECT_EQ(run(working), (std::vector<std::string>{R"({"doing":""})"}));

  history::put_row(state_, history::text_row("a1", "agent", "All forty tests pass now."));
  // The record's text is the shown answer cut at its start. Apart from the ellipsis and the line
  // break it matches the answer's end, so it does not count as doing, and as the empty text was
  // sent last, nothing goes.
  working.record_doing = "…forty tests pass now.\n";
  elapsed_ += 700ms;
  EXPECT_TRUE(run(working).empty()) << "the end of an answer shown is no doing text";
}

// Claude Code's own word on its work is the message it holds queued.
TEST_F(Passes, ClaudeCodesQueuedMessageIsWhatItIsDoing) {
  std::string rule;
  for (int i = 0; i < 80; ++i) rule += "\u2500";
  // Two messages stand after a prompt sign, but only the second has the Queued line under it, and
  // its text alone becomes the doing. The two rules frame the input box, whose hint is not taken
  // for a message.
  AgentPass working = claude("\u276F fix the parser\n\n\u276F then the writer\n  \u23BF  Queued \u00b7 ctrl+x ctrl+s to "
                             "send now\n\n\u00b7 Puttering\u2026 (5s)\n\n" + rule +
                             "\n\u276F\u00a0Press up to edit queued messages\n" + rule + "\n");
  working.status.state = AgentState::working;
  auto pages = run(working);
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages[0], R"({"doing":"then the writer\n"})");
}

// Codex updating itself: the pass knows no agent, so its `none` page
// carries an empty snapshot, no doing or turn goes, and a question shown
// before goes away once; later update passes send nothing.
TEST_F(Passes, CodexUpdatingSendsOnlyTheEmptySnapshotAndTheQuestionGoing) {
  AgentPass codex;
  codex.agent = AgentKind::codex;
  codex.screen = "\u203a Ask Codex to do anything\n";
  codex.snapshot.model = "gpt-5";
  codex.question = Question{.asks = "Run it?", .about = "Run it?", .choices = {{1, "Yes", true}}};
  run(codex);

  AgentPass updating;
  updating.updating = true;
  updating.screen = "Updating Codex via npm install -g @openai/codex@latest\n";
  updating.fresh = true;
  updating.conversation = &state_;
  // `elapsed_` moves inside the assignment. `run` cannot be used because the outbox must already
  // hold the `none` page, into whose front the empty snapshot is written.
  updating.now = start_ + (elapsed_ += 700ms);
  std::vector<std::string> outbox{R"({"none":"codex is updating itself.","why":"updating"})"};
  // Forgetting what was sent makes doing and turn due again, yet the update pass sends neither;
  // they wait for the Codex pass at the end. The question shown before is still remembered, or its
  // going away would not be sent.
  pages_.forget_sent();
  pages_.pass(updating, outbox);
  EXPECT_EQ(outbox, (std::vector<std::string>{
                        R"({"settings":{},"history":{"pending":0},"none":"codex is updating itself.","why":"updating"})",
                        R"({"about":"","asks":"","choices":[],"more":false,"settings":{}})"}));
  updating.fresh = false;
  elapsed_ += 700ms;
  EXPECT_TRUE(run(updating).empty()) << "the update goes on";

  // Back in the conversation the doing and turn go again.
  codex.question.reset();
  elapsed_ += 700ms;
  std::vector<std::string> back = run(codex);
  // Three steps of 700 ms have passed since the first pass, hence the time 1002100. No page was
  // queued ahead of this pass, so the settings go as a page of their own, after doing and turn.
  EXPECT_EQ(back, (std::vector<std::string>{R"({"doing":""})", R"({"turn":{"on":false,"secs":0}})",
                                            R"({"settings":{"model":"gpt-5","observedAt":1002100}})"}));
}

TEST(AgentSnapshot, BuiltFromTheStoredRecordTheRecordsAndTheTerminalsAge) {
  // `since` is the terminal's start: a model that the conversation's records date before it is not
  // used.
  const history::ConversationHint claude{.session = "s1", .since = 1000, .session_current = true,
                                         .agent = AgentKind::claude};
  TermAgentRecord stored;
  stored.agent = ReportingAgent::claude;
  stored.session = "s1";
  stored.snapshot.model = "stored-model";
  stored.snapshot.permission = "plan";

  history::ConversationState state = history::new_conversation_state();
  EXPECT_EQ(build_agent_snapshot(stored, claude, state, "").model, "stored-model");
  TermAgentRecord other = stored;
  other.session = "s0";
  EXPECT_FALSE(build_agent_snapshot(other, claude, state, "").model) << "another conversation's record";

  state.settings.claude.model = "opus";
  state.settings.claude.model_at = 2000;
  state.settings.claude.used = 5000;
  state.settings.claude.usage_at = 2000;
  state.settings.claude.session = "s1";
  // The records' model, read at 2000, replaces the stored one, but they give no permission, so the
  // stored one stays: the snapshot is put together field by field.
  AgentSnapshot read = build_agent_snapshot(stored, claude, state, "");
  EXPECT_EQ(read.model, "opus");
  EXPECT_EQ(read.observed_at, 2000u);
  EXPECT_EQ(read.permission, "plan");
  EXPECT_EQ(read.context_used, 5000u);
  state.settings.claude.session = "s0";
  EXPECT_FALSE(build_agent_snapshot(stored, claude, state, "").context_used) << "a figure of another conversation";
  state.settings.claude.model_at = 500;
  EXPECT_EQ(build_agent_snapshot(stored, claude, state, "").model, "stored-model") << "older than the terminal";

  const history::ConversationHint codex{.session = "c1", .since = 1000, .agent = AgentKind::codex};
  state.settings.codex.model = "gpt-5";
  state.settings.codex.observed_at = 999;
  EXPECT_FALSE(build_agent_snapshot({}, codex, state, "").model) << "read before the terminal started";
  // The limit itself counts: 1000 is taken where 999 was not.
  state.settings.codex.observed_at = 1000;
  EXPECT_EQ(build_agent_snapshot({}, codex, state, "").model, "gpt-5");
}

TEST(ModelMenuRecord, TheSameMenuKeepsItsIdAndAnyChangeGetsANewOne) {
  int made = 0;
  // Counting ids show how often a new one was taken: a call that finds the same menu takes none,
  // so the next change gets `id2`.
  auto new_id = [&] { return "id" + std::to_string(++made); };
  TerminalRecord record;
  const AgentDriver& claude = agent_driver(AgentKind::claude);
  const auto now = std::chrono::steady_clock::now();
  LiveConversation live{.agent = AgentKind::claude, .session = "s1", .since = 5, .confirmed = true};
  const Question pick{.asks = "Select model", .choices = {{1, "Opus", true}, {2, "Sonnet", false}}};
  ModelMenu menu{.menu_effort = "high", .can_adjust_effort = true, .session_only = false};

  AgentSnapshot first;
  update_model_menu_record(record, claude, live, menu, pick, first, new_id, now);
  EXPECT_EQ(first.menu_id, "id1");
  ASSERT_TRUE(first.menu);
  EXPECT_EQ(first.menu->menu, "claude-model");
  EXPECT_EQ(first.menu->menu_effort, "high");
  EXPECT_TRUE(first.menu->can_adjust_effort);
  AgentSnapshot again;
  update_model_menu_record(record, claude, live, menu, pick, again, new_id, now);
  EXPECT_EQ(again.menu_id, "id1") << "the same menu on the screen";

  Question moved = pick;
  moved.choices[0].marked = false;
  moved.choices[1].marked = true;
  AgentSnapshot changed;
  update_model_menu_record(record, claude, live, menu, moved, changed, new_id, now);
  EXPECT_EQ(changed.menu_id, "id2") << "the question shown with it changed";

  // Without a question the flags do not count.
  AgentSnapshot bare;
  update_model_menu_record(record, claude, live, menu, std::nullopt, bare, new_id, now);
  ASSERT_TRUE(bare.menu);
  // The menu passed in still has the flag set; the missing question clears it, and the menu then
  // counts as changed and gets a third id.
  EXPECT_FALSE(bare.menu->can_adjust_effort);
  EXPECT_EQ(bare.menu_id, "id3");

  AgentSnapshot none;
  update_model_menu_record(record, claude, live, std::nullopt, pick, none, new_id, now);
  EXPECT_FALSE(record.menu);
  EXPECT_FALSE(none.menu_id);

  // Another conversation drops the session-only model list with the menu.
  record.model_list = ModelList{.session = "s0", .models = {"opus"}};
  update_model_menu_record(record, claude, live, std::nullopt, pick, none, new_id, now);
  EXPECT_FALSE(record.model_list);
}


// The models a menu offered stay for `models`: Claude Code's only from a
// menu for this session, Codex's from its model menu; a menu that stays on
// the screen keeps the list it first wrote.
TEST(ModelMenuRecord, ANewMenuKeepsTheModelsItOffers) {
  int made = 0;
  auto new_id = [&] { return "id" + std::to_string(++made); };
  const auto now = std::chrono::steady_clock::now();
  // The default choice names no model in its first line, so its model is taken from the second, up
  // to the dot: `Sonnet 4.6` becomes `claude-sonnet-4-6`, as `Opus 4.8` becomes `claude-opus-4-8`.
  const Question claude_menu{.asks = "Select model",
                             .choices = {{1, "Default (recommended)\nSonnet 4.6 \u00b7 Best for everyday tasks", true},
                                         {2, "Opus 4.8", false}}};
  LiveConversation claude{.agent = AgentKind::claude, .session = "s1", .since = 5, .confirmed = true};
  struct Case {
    const char* name;
    AgentKind agent;
    ModelMenu menu;
    Question question;
    std::vector<std::string> kept;
  } cases[] = {
      {"Claude Code, for this session", AgentKind::claude,
       ModelMenu{.can_adjust_effort = true, .session_only = true}, claude_menu,
       {"claude-sonnet-4-6", "claude-opus-4-8"}},
      {"Claude Code, the default model", AgentKind::claude, ModelMenu{}, claude_menu, {}},
      {"Codex's model menu", AgentKind::codex, ModelMenu{.menu = "model"},
       Question{.asks = "Select Model and Effort",
                .choices = {{1, "GPT-6.3-Astra\nOur most capable and intuitive model.", false},
                            {4, "GPT-6.1 Terra (current)\nEfficient model", true}}},
       {"GPT-6.3-Astra", "GPT-6.1 Terra"}},
      {"Codex's effort menu", AgentKind::codex, ModelMenu{.menu = "effort"},
       Question{.asks = "Select Reasoning Level for GPT-6.1 Terra", .choices = {{1, "Low (default)", true}}}, {}},
  };
  // Codex's names are kept as shown, the first line of the choice without its mark: `GPT-6.1 Terra
  // (current)` gives `GPT-6.1 Terra`. Each case starts from a new record, so that no list is left
  // over from the one before.
  for (const Case& c : cases) {
    TerminalRecord record;
    LiveConversation live = claude;
    live.agent = c.agent;
    AgentSnapshot snapshot;
    update_model_menu_record(record, agent_driver(c.agent), live, c.menu, c.question, snapshot, new_id, now);
    // An empty `kept` means that no list may be stored at all, which differs from storing an empty
    // one.
    if (c.kept.empty()) {
      EXPECT_FALSE(record.model_list) << c.name;
      continue;
    }
    ASSERT_TRUE(record.model_list) << c.name;
    EXPECT_EQ(record.model_list->models, c.kept) << c.name;
    EXPECT_EQ(record.model_list->agent, c.agent) << c.name;
    EXPECT_EQ(record.model_list->session, "s1") << c.name;
    // The same menu a second later keeps the list of its first sight.
    AgentSnapshot again;
    update_model_menu_record(record, agent_driver(c.agent), live, c.menu, c.question, again, new_id,
                             now + std::chrono::seconds(1));
    EXPECT_EQ(record.model_list->stored_at, now) << c.name;
  }
}

}  // namespace
}  // namespace corvanel::daemon
