// The opencode event machine as tables: a run of events, each with the
// status it must give (or none), over one terminal's state.
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "daemon/agents/opencode/events.hpp"
#include "daemon/records/streams.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

// The status a step must give, compared field by field in check(). The defaults count too: a Want
// built from state and message alone still demands that the event machine gives no kind and no
// options.
struct Want {
  AgentState state;
  std::string msg;
  std::optional<std::string> kind = std::nullopt;
  std::vector<std::string> options = {};
};

// The event is JSON text, parsed just before it is fed in. An empty status is itself a demand:
// opencode_event must then return nothing, which is not the same as a status with an empty
// message.
struct Step {
  std::string event;
  std::optional<Want> status;
};

// The steps share one OpencodeState, so what a step must give depends on the events before it;
// moving or inserting one can change the later ones. The name appears in failure messages with the
// step's index, counted from 0.
struct EventRun {
  std::string name;
  std::vector<Step> steps;
};

Want working(std::string msg = {}) { return {AgentState::working, std::move(msg)}; }
Want done(std::string msg = {}) { return {AgentState::done, std::move(msg)}; }
// Takes no message because idle must come without one, even when a reply text was collected: the
// "opencode 2 turn" run receives "finished" and still ends in a bare idle, since a form was
// cancelled on the way.
Want idle() { return {AgentState::idle, {}}; }
Want error(std::string msg) { return {AgentState::error, std::move(msg)}; }
// An open question counts as blocked, and its options are the labels in the order they were asked.
Want question(std::string msg, std::vector<std::string> options = {}) {
  return {AgentState::blocked, std::move(msg), "question", std::move(options)};
}
// Options stay empty here, so a permission that came back with choices would fail in check().
Want permission(std::string msg) { return {AgentState::blocked, std::move(msg), "permission"}; }

// opencode 1 events carry "properties", opencode 2 events "data".
std::string one(std::string type, std::string props) {
  // The props text is spliced in as it stands and must be a whole JSON value; otherwise
  // json::parse throws and the test fails there.
  return R"({"type":")" + type + R"(","properties":)" + props + "}";
}
std::string two(std::string type, std::string data) { return R"({"type":")" + type + R"(","data":)" + data + "}"; }

std::string busy(std::string sid = "s1") { return one("session.status", R"({"sessionID":")" + sid + R"(","status":{"type":"busy"}})"); }
// Ends an opencode 1 turn. The event is the same each time, but the status depends on what the
// state remembers: done after a plain turn, idle after an abort or a refusal, the error again
// after a failure, and nothing for a child session.
std::string idle_event(std::string sid = "s1") { return one("session.idle", R"({"sessionID":")" + sid + R"("})"); }
// Makes a message id known as the assistant's. It gives no status by itself, but texts sent under
// the same id by text_part() can then become the message of done.
std::string assistant(std::string id) {
  return one("message.updated", R"({"sessionID":"s1","info":{"id":")" + id + R"(","role":"assistant"}})");
}
// The text lands unescaped between JSON quotes, so a caller writes \\n in C++ to get the JSON
// escape \n. A kind other than "text", such as "tool", builds a part whose text must not become
// the reply.
std::string text_part(std::string id, std::string text, std::string kind = "text") {
  return one("message.part.updated",
             R"({"sessionID":"s1","part":{"type":")" + kind + R"(","messageID":")" + id + R"(","text":")" + text + R"("}})");
}
// The middle option has no label, and the runs expect just A and B: such an entry is skipped and
// does not end the list.
std::string ask(std::string id, std::string question = "Pick one") {
  return one("question.asked", R"({"id":")" + id + R"(","sessionID":"s1","questions":[{"question":")" + question +
                                   R"(","options":[{"label":"A"},{"nolabel":1},{"label":"B"}]}]})");
}
// With the default command the expected message is "bash: ls -la": the permission's name, a colon,
// then the command.
std::string permit(std::string id, std::string command = "ls -la") {
  return one("permission.asked", R"({"id":")" + id + R"(","sessionID":"s1","permission":"bash","metadata":{"command":")" +
                                     command + R"("}})");
}

// Feeds one run through the machine, changing the caller's state as it goes. A failed ASSERT
// leaves this function but not the test, so the remaining steps of the run are dropped while the
// caller's loop goes on to the next run.
void check(const EventRun& run, OpencodeState& state) {
  for (std::size_t i = 0; i < run.steps.size(); ++i) {
    const Step& step = run.steps[i];
    auto got = opencode_event(state, json::parse(step.event));
    std::string where = run.name + " step " + std::to_string(i) + ": " + step.event;
    // Presence is settled first and fatally, because the lines below read both optionals.
    ASSERT_EQ(got.has_value(), step.status.has_value()) << where;
    if (!got) continue;
    EXPECT_EQ(got->state, step.status->state) << where;
    EXPECT_EQ(got->msg, step.status->msg) << where;
    EXPECT_EQ(got->kind, step.status->kind) << where;
    EXPECT_EQ(got->options, step.status->options) << where;
    // A permission must bring the keys that answer it in the terminal: Return to allow, Escape to
    // deny.
    if (got->kind == "permission") {
      ASSERT_TRUE(got->keys) << where;
      EXPECT_EQ(got->keys->allow, "\r");
      EXPECT_EQ(got->keys->deny, "\x1b");
    } else {
      // Statuses of another kind must carry no keys, questions included: their answer is a choice
      // among options, not a fixed key.
      EXPECT_FALSE(got->keys) << where;
    }
  }
}

// Each run tells one rule of the machine. An abort gives no status when it arrives; it turns the
// next idle event into idle instead of done, until a new start clears it. An error is repeated on
// idle and replaced by a later error. A retry whose attempt is absent, negative or not whole
// counts as attempt 0.
TEST(OpencodeEvents, Turns) {
  // One character over the limit of 200. The reply expected below is 199 r's and the ellipsis, so
  // the cut text is again 200 characters long, though more in bytes, as the ellipsis takes three
  // in UTF-8.
  std::string long_reply(201, 'r');
  // Prompts queue: q1 is shown, p1 gives no status until q1 is answered, and then becomes the
  // status. A child session's turn events are dropped, but its permission joins the same queue, so
  // p8 of c1 shows once p9 is answered. In permission texts, an empty "permission" falls back to
  // "action", the command ends at its first line break, and an empty "patterns" list still keeps
  // "resources" from being used.
  std::vector<EventRun> runs = {
      {"retry with attempt",
       {{busy(), working()},
        {one("session.status", R"({"sessionID":"s1","status":{"type":"retry","attempt":3,"message":"rate limited"}})"),
         working("Retrying (attempt 3): rate limited")},
        {one("session.status", R"({"sessionID":"s1","status":{"type":"retry","message":"m"}})"),
         working("Retrying (attempt 0): m")},
        {one("session.status", R"({"sessionID":"s1","status":{"type":"retry","attempt":-2,"message":"m"}})"),
         working("Retrying (attempt 0): m")},
        {one("session.status", R"({"sessionID":"s1","status":{"type":"retry","attempt":1.5,"message":"m"}})"),
         working("Retrying (attempt 0): m")},
        {one("session.status", R"({"sessionID":"s1","status":{"type":"compacting"}})"), std::nullopt}}},
      {"abort then idle is idle, busy clears it",
       {{busy(), working()},
        {one("session.error", R"({"sessionID":"s1","error":{"name":"MessageAbortedError"}})"), std::nullopt},
        {idle_event(), idle()},
        {busy(), working()},
        {assistant("m1"), std::nullopt},
        {text_part("m1", "all done"), std::nullopt},
        {idle_event(), done("all done")}}},
      {"an error stays until the next start",
       {{busy(), working()},
        {one("session.error", R"({"sessionID":"s1","error":{"name":"ProviderAuthError","data":{}}})"),
         error("ProviderAuthError")},
        {idle_event(), error("ProviderAuthError")},
        {one("session.error", R"({"sessionID":"s1","error":{"name":"X","data":{"message":"no key"}}})"),
         error("no key")},
        {busy(), working()},
        {idle_event(), done()}}},
      {"a second prompt waits behind the first",
       {{busy(), working()},
        {ask("q1"), question("Pick one", {"A", "B"})},
        {permit("p1"), std::nullopt},
        {one("question.replied", R"({"sessionID":"s1","requestID":"q1"})"), permission("bash: ls -la")},
        {one("permission.replied", R"({"sessionID":"s1","requestID":"p1","reply":"once"})"), working()}}},
      {"a rejected permission refuses every open prompt",
       {{busy(), working()},
        {ask("q1"), question("Pick one", {"A", "B"})},
        {permit("p1"), std::nullopt},
        {one("permission.replied", R"({"sessionID":"s1","requestID":"p1","reply":"reject"})"), working()},
        {idle_event(), idle()}}},
      {"a question refused, and one without questions",
       {{busy(), working()},
        {one("question.asked", R"({"id":"q2","sessionID":"s1","questions":[]})"), question("")},
        {one("question.rejected", R"({"sessionID":"s1","requestID":"q2"})"), working()},
        {idle_event(), idle()}}},
      {"child sessions",
       {{one("session.created", R"({"sessionID":"c1","info":{"id":"c1","parentID":"s1"}})"), std::nullopt},
        {one("session.created", R"({"sessionID":"c2","parentID":"s1","info":{"id":"c2"}})"), std::nullopt},
        {busy(), working()},
        {idle_event("c1"), std::nullopt},
        {busy("c2"), std::nullopt},
        {two("session.execution.started", R"({"sessionID":"c1"})"), std::nullopt},
        {one("session.error", R"({"sessionID":"c2","error":{"name":"E"}})"), std::nullopt},
        {permit("p9") /* of s1 */, permission("bash: ls -la")},
        {one("permission.asked", R"({"id":"p8","sessionID":"c1","action":"edit","patterns":["a.txt","b.txt"]})"),
         std::nullopt},
        {one("permission.replied", R"({"requestID":"p9","reply":"always"})"), permission("edit: a.txt, b.txt")}}},
      {"permission texts",
       {{permit("p1", "git status\\r\\ngit push"), permission("bash: git status")},
        {one("permission.replied", R"({"requestID":"p1"})"), working()},
        {one("permission.asked", R"({"id":"p2","permission":"","action":"read"})"), permission("read")},
        {one("permission.replied", R"({"requestID":"p2"})"), working()},
        {one("permission.asked", R"({"id":"p3","permission":"webfetch","patterns":[],"resources":["x"]})"),
         permission("webfetch")},
        {one("permission.replied", R"({"requestID":"p3"})"), working()},
        {one("permission.asked", R"({"id":"p4","permission":"edit","resources":["x",1,"y"]})"),
         permission("edit: x, y")}}},
      {"the reply is the newest assistant text that is not blank, cut to 200",
       {{busy(), working()},
        {assistant("m1"), std::nullopt},
        {one("message.updated", R"({"info":{"id":"u1","role":"user"}})"), std::nullopt},
        {text_part("u1", "the user's words"), std::nullopt},
        {text_part("m1", long_reply), std::nullopt},
        {assistant("m2"), std::nullopt},
        {text_part("m2", "   "), std::nullopt},
        {text_part("m2", "tool output", "tool"), std::nullopt},
        {idle_event(), done(std::string(199, 'r') + "\u2026")}}},
      {"only blank assistant texts",
       {{busy(), working()}, {assistant("m1"), std::nullopt}, {text_part("m1", " \\n "), std::nullopt},
        {idle_event(), done()}}},
      {"opencode 2 turn",
       {{two("session.execution.started", R"({"sessionID":"s7"})"), working()},
        {two("session.retry.scheduled", R"({"sessionID":"s7","attempt":2,"error":{"message":"overloaded"}})"),
         working("Retrying (attempt 2): overloaded")},
        {two("session.step.first-token", R"({"sessionID":"s7"})"), working()},
        {two("session.step.first-token", R"({"sessionID":"s7"})"), std::nullopt},
        {two("form.created",
             R"({"sessionID":"s7","form":{"id":"f1","title":"Form","fields":[{"title":"Which?","options":[{"label":"x"}]}]}})"),
         question("Which?", {"x"})},
        {two("form.replied", R"({"sessionID":"s7","id":"f1"})"), working()},
        {two("form.created", R"({"form":{"id":"f2","title":"Only the form's title"}})"),
         question("Only the form's title")},
        {two("form.cancelled", R"({"id":"f2"})"), working()},
        {two("session.text.ended", R"({"sessionID":"s7","assistantMessageID":"a1","text":"finished"})"), std::nullopt},
        {two("session.execution.succeeded", R"({"sessionID":"s7"})"), idle()}}},
      {"opencode 2 ends",
       {{two("session.execution.started", R"({"sessionID":"s7"})"), working()},
        {two("session.text.ended", R"({"sessionID":"s7","assistantMessageID":"a1","text":"finished"})"), std::nullopt},
        {two("session.execution.interrupted", R"({"sessionID":"s7","reason":"superseded"})"), std::nullopt},
        {two("session.execution.succeeded", R"({"sessionID":"s7"})"), done("finished")},
        {two("session.execution.started", R"({"sessionID":"s7"})"), working()},
        {two("session.execution.failed", R"({"sessionID":"s7","error":{"type":"ProviderError"}})"),
         error("ProviderError")},
        {two("session.execution.started", R"({"sessionID":"s7"})"), working()},
        {two("session.execution.interrupted", R"({"sessionID":"s7","reason":"user"})"), idle()}}},
      {"what changes nothing",
       {{R"({"type":1,"properties":{}})", std::nullopt},
        {R"({"properties":{}})", std::nullopt},
        {R"("session.idle")", std::nullopt},
        {one("session.compacted", R"({"sessionID":"s1"})"), std::nullopt},
        {one("session.created", R"({"sessionID":"s1","info":{"id":"s1"}})"), std::nullopt}}},
  };
  for (const EventRun& run : runs) {
    // A new state for each run, so an abort, an open prompt or a child session of one run can't
    // reach the next.
    OpencodeState state;
    check(run, state);
  }
}

// The saved part of the state is children, aborted, failed and session. Those four must be enough
// to end a turn rightly after a restart in the middle of it.
TEST(OpencodeEvents, StateKeptForTheFileAndRestored) {
  OpencodeState state;
  ASSERT_FALSE(opencode_event(state, json::parse(one("session.created", R"({"sessionID":"c1","info":{"id":"c1","parentID":"s0"}})"))));
  ASSERT_TRUE(opencode_event(state, json::parse(busy())));
  ASSERT_FALSE(opencode_event(state, json::parse(one("session.error", R"({"sessionID":"s1","error":{"name":"MessageAbortedError"}})"))));
  EXPECT_EQ(state.session, "s1");
  // The parent named for c1 is s0, not the s1 of the running turn: having a parent is what makes a
  // session a child, whichever session that is.
  EXPECT_EQ(state.children, std::vector<std::string>{"c1"});
  EXPECT_TRUE(state.aborted);

  // A daemon started afterwards has only the saved fields: the turn that
  // ends then is still an interrupted one.
  OpencodeState restored{state.children, state.aborted, state.failed, state.session};
  // The restored state has seen no busy event, so idle rather than done can come only from the
  // saved aborted flag. In the same way c1 is still ignored below because children was carried
  // over.
  auto ended = opencode_event(restored, json::parse(idle_event()));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, AgentState::idle);
  EXPECT_FALSE(opencode_event(restored, json::parse(idle_event("c1"))));
}

TEST(OpencodeEvents, BookkeepingStaysBounded) {
  OpencodeState state;
  // Each round adds a child, an unanswered question, an assistant id, a text under an id whose
  // role was not announced, and an opencode 2 text. None is ever closed, so without a limit these
  // lists would grow with each event.
  for (int i = 0; i < 700; ++i) {
    std::string n = std::to_string(i);
    (void)opencode_event(state, json::parse(one("session.created", R"({"sessionID":"c)" + n + R"(","parentID":"s"})")));
    (void)opencode_event(state, json::parse(ask("q" + n)));
    (void)opencode_event(state, json::parse(assistant("m" + n)));
    (void)opencode_event(state, json::parse(text_part("x" + n, "t")));
    (void)opencode_event(state, json::parse(two("session.text.ended", R"({"assistantMessageID":"e)" + n + R"(","text":"t"})")));
  }
  EXPECT_EQ(state.children.size(), kMaxOpencodeEntries);
  // The oldest went first.
  EXPECT_EQ(state.children.front(), "c200");
  // The newest is kept: c200 to c699 are 500 entries, so 200 of the 700 had to go from the front.
  EXPECT_EQ(state.children.back(), "c699");
  EXPECT_EQ(state.prompts.size(), kMaxOpencodeEntries);
  EXPECT_EQ(state.prompts.front().id, "q200");
  // The limits from here on are upper bounds, not exact sizes: one entry above the cap is allowed,
  // and for assistant_ids twice that.
  EXPECT_LE(state.roles.size(), kMaxOpencodeEntries + 1);
  EXPECT_LE(state.texts.size(), kMaxOpencodeEntries + 1);
  EXPECT_LE(state.assistant_ids.size(), 2 * (kMaxOpencodeEntries + 1));
}

TEST(OpencodeEvents, RecordedOfflineTurnOfOpencodeOne) {
  // A real opencode 1.19.5 without a network: the turn retries, is
  // is interrupted with two Escapes, and ends with no reply text:
  // opencode reports no abort then, so the turn counts as done.
  std::ifstream file(std::string(OPENCODE_FIXTURES) + "/offline_turn.jsonl");
  // Stops here if the recording can't be opened; otherwise the loop would read no lines and the
  // failure would look like one of the event machine.
  ASSERT_TRUE(file);
  OpencodeState state;
  std::vector<std::string> seen;
  std::string line;
  while (std::getline(file, line)) {
    // A recorded line is a whole hook message as the plug-in sends it; the opencode event is the
    // part inside it that the machine takes.
    auto message = records::parse_hook_msg(line);
    ASSERT_TRUE(message) << line;
    EXPECT_EQ(message->agent, "opencode");
    if (auto status = opencode_event(state, message->event)) {
      // Events without a status leave no trace in the list. A message follows the state after a
      // space, so a plain start reads "working" and a retry "working Retrying ...".
      seen.push_back(std::string(state_name(status->state)) + (status->msg.empty() ? "" : " " + status->msg));
    }
  }
  std::string retry = "working Retrying (attempt {}): getaddrinfo ENOTFOUND opencode.ai";
  // Works on a copy, so the pattern keeps its {} for the next call. It puts in a single character,
  // which limits it to attempts of one digit.
  auto attempt = [&](char n) { return std::string(retry).replace(retry.find("{}"), 2, std::string(1, n)); };
  // Repeats are not folded: the machine gives a status for each event that has one, hence two
  // "working" at the start and two "done" at the end.
  EXPECT_EQ(seen, (std::vector<std::string>{"working", "working", attempt('1'), "working", attempt('2'), "working",
                                            attempt('3'), "done", "done"}));
}

// Hints are read from a single event without any state, so a child session must be recognised by
// the parentID in the event itself, be it beside "info" or inside it.
TEST(OpencodeEvents, ContextHints) {
  struct Case {
    std::string event;
    std::optional<OpencodeContextHint> hint;
  };
  // A model beside "info" wins over the one inside and is trimmed, so " m " gives "m". A model
  // given as an object yields no hint at all. A modelID that ends in an ellipsis yields a hint
  // with the session but no model. The last field is true for session.created and false for
  // message.updated.
  std::vector<Case> cases = {
      {one("session.created", R"({"sessionID":"s1","info":{"id":"s1","model":"big-pickle"}})"),
       OpencodeContextHint{"big-pickle", "s1", true}},
      {one("session.created", R"({"sessionID":"s1","model":" m ","info":{"model":"other"}})"),
       OpencodeContextHint{"m", "s1", true}},
      {one("session.created", R"({"sessionID":"s1","info":{"model":{"id":"big-pickle"}}})"), std::nullopt},
      {one("session.created", R"({"sessionID":"c1","info":{"parentID":"s1","model":"m"}})"), std::nullopt},
      {one("message.updated", R"({"sessionID":"s1","info":{"role":"assistant","modelID":"gpt-5\u2026"}})"),
       OpencodeContextHint{std::nullopt, "s1", false}},
      {one("message.updated", R"({"sessionID":"s1","info":{"role":"assistant","modelID":"claude-x"}})"),
       OpencodeContextHint{"claude-x", "s1", false}},
      {one("message.updated", R"({"sessionID":"s1","info":{"role":"user","modelID":"claude-x"}})"), std::nullopt},
      {one("message.updated", R"({"sessionID":"s1","parentID":"s0","info":{"role":"assistant","modelID":"m"}})"),
       std::nullopt},
      {one("session.idle", R"({"sessionID":"s1"})"), std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(opencode_context_hint(json::parse(c.event)), c.hint) << c.event;
}

}  // namespace
}  // namespace corvanel::daemon
