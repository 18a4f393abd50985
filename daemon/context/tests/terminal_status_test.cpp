// The storing rules of terminals' statuses in their records: the message
// cut, prompt fields only while blocked, what counts as no change, strictly
// rising update times, and the answer cycle of a permission prompt.
#include "daemon/context/terminal_record.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace corvanel::daemon {
namespace {

// Counts in pieces, not bytes: a piece of two or four UTF-8 bytes repeated 500 times is still 500
// characters.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A blocked prompt with every part an answer needs. The tests below change one field at a time, so
// a refusal can be traced to that field.
TermStatus permission_prompt() {
  TermStatus status = blocked_status("permission", "run ls?");
  status.keys = PromptKeys{"1", "\x1b"};
  status.detail = "ls -la";
  return status;
}

TEST(TerminalStatus, MessagesAreCutToFiveHundredCharacters) {
  struct Case {
    std::string msg;
    std::string stored;
  };
  // At 500 characters a message is stored whole. From 501 on it keeps the first 499 and ends in an
  // ellipsis, so the stored text is again exactly 500 characters. The two-byte and four-byte cases
  // would come out shorter if the limit counted bytes, or could be split inside a character.
  const Case cases[] = {
      {repeat("a", 500), repeat("a", 500)},
      {repeat("a", 501), repeat("a", 499) + "\u2026"},
      {repeat("\u00e9", 500), repeat("\u00e9", 500)},  // 1000 bytes, 500 characters
      {repeat("\u00e9", 501), repeat("\u00e9", 499) + "\u2026"},
      {repeat("\U0001F600", 600), repeat("\U0001F600", 499) + "\u2026"},
  };
  for (const auto& c : cases) {
    TerminalTable map;
    TermStatus status;
    status.state = AgentState::done;
    status.msg = c.msg;
    ASSERT_TRUE(set_terminal_status(map, "t", status, false));
    EXPECT_EQ(terminal_status(map, "t").msg, c.stored);
  }
}

TEST(TerminalStatus, PromptFieldsLiveOnlyWhileBlocked) {
  TerminalTable map;
  TermStatus status = permission_prompt();
  status.options = {"yes", "no"};
  // The kind, options, keys and detail are all still set here and only the state says the prompt
  // is over, so it is the store that has to drop them. The message is no prompt field and stays.
  status.state = AgentState::working;
  ASSERT_TRUE(set_terminal_status(map, "t", status, false));
  TermStatus stored = terminal_status(map, "t");
  EXPECT_EQ(stored.kind, std::nullopt);
  EXPECT_TRUE(stored.options.empty());
  EXPECT_EQ(stored.keys, std::nullopt);
  EXPECT_EQ(stored.detail, "");
  EXPECT_EQ(stored.msg, "run ls?");
}

TEST(TerminalStatus, AnUnchangedStatusIsNotStoredUnlessForced) {
  TerminalTable map;
  ASSERT_TRUE(set_terminal_status(map, "t", permission_prompt(), false));
  TermStatus first = terminal_status(map, "t");
  auto answered = record_status_answer(map, "t", first, "allow");
  ASSERT_TRUE(answered);

  // The stored status now carries an approval and a later time, which the incoming prompt lacks,
  // and it still counts as unchanged. A repeated report of the same prompt therefore can't wipe an
  // answer already given.
  EXPECT_FALSE(set_terminal_status(map, "t", permission_prompt(), false));
  EXPECT_EQ(terminal_status(map, "t"), *answered);  // answer and time kept

  // Forcing stores the same prompt as a new one: the answer is gone and the time moves past the
  // answer's, so a device holding the answered status is out of date.
  EXPECT_TRUE(set_terminal_status(map, "t", permission_prompt(), true));
  TermStatus forced = terminal_status(map, "t");
  EXPECT_GT(forced.updated_at, answered->updated_at);
  EXPECT_EQ(forced.approval, std::nullopt);
}

TEST(TerminalStatus, UpdateTimesRiseEvenWhenTheClockStepsBack) {
  TerminalTable map;
  TermStatus ahead;
  ahead.updated_at = now_ms() + 3'600'000;  // stored while the clock read an hour later
  insert_terminal_status(map, "t", ahead);
  TermStatus working;
  working.state = AgentState::working;
  ASSERT_TRUE(set_terminal_status(map, "t", working, false));
  // The new time is the stored one plus one, not the clock's, which reads about an hour less. A
  // time taken from the clock would make the newer status look older.
  EXPECT_EQ(terminal_status(map, "t").updated_at, ahead.updated_at + 1);
  // Another message is enough to count as a change. With the state and message both the same, this
  // unforced store would return false.
  working.msg = "again";
  ASSERT_TRUE(set_terminal_status(map, "t", working, false));
  EXPECT_EQ(terminal_status(map, "t").updated_at, ahead.updated_at + 2);

  TermStatus last;
  // There is no higher value left, and adding one would wrap to 0. The time stays at the maximum
  // while the status itself is still stored.
  last.updated_at = UINT64_MAX;
  insert_terminal_status(map, "u", last);
  ASSERT_TRUE(set_terminal_status(map, "u", working, false));
  EXPECT_EQ(terminal_status(map, "u").updated_at, UINT64_MAX);
}

TEST(TerminalStatus, UnknownTerminalsReadAsIdle) {
  TerminalTable map;
  EXPECT_EQ(terminal_status(map, "none"), TermStatus{});
  EXPECT_EQ(terminal_status(map, "none").updated_at, 0u);
}

TEST(TerminalStatus, AnswersAreRecordedOnlyOnThePromptTheDeviceSaw) {
  TerminalTable map;
  set_terminal_status(map, "question", blocked_status("question", "which?"), false);
  TermStatus no_keys = permission_prompt();
  no_keys.keys.reset();
  set_terminal_status(map, "nokeys", no_keys, false);
  set_terminal_status(map, "t", permission_prompt(), false);

  // These three calls pass the status just as it is stored, or the default one for a terminal
  // without a record, so it isn't an outdated time that refuses them. The causes are a kind other
  // than permission, absent keys and an absent record.
  EXPECT_EQ(record_status_answer(map, "question", terminal_status(map, "question"), "allow"), std::nullopt);
  EXPECT_EQ(record_status_answer(map, "nokeys", terminal_status(map, "nokeys"), "allow"), std::nullopt);
  EXPECT_EQ(record_status_answer(map, "missing", TermStatus{}, "allow"), std::nullopt);
  // One step behind the stored time is enough to refuse: the device answered a prompt that has
  // been replaced or answered since.
  TermStatus stale = terminal_status(map, "t");
  --stale.updated_at;
  EXPECT_EQ(record_status_answer(map, "t", stale, "allow"), std::nullopt);

  TermStatus seen = terminal_status(map, "t");
  auto first = record_status_answer(map, "t", seen, "allow");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->approval, "allow");
  EXPECT_GT(first->updated_at, seen.updated_at);
  // This repeat passes the status that came back from the first answer, so its time matches. The
  // call on `seen` below gives the same answer but still has the time from before the first one,
  // and is refused.
  auto again = record_status_answer(map, "t", *first, "allow");
  EXPECT_EQ(again, first);  // the same answer does not move the time
  EXPECT_EQ(record_status_answer(map, "t", seen, "allow"), std::nullopt);
}

TEST(TerminalStatus, AnAnswerIsMarkedSentOnce) {
  TerminalTable map;
  set_terminal_status(map, "t", permission_prompt(), false);
  auto answered = record_status_answer(map, "t", terminal_status(map, "t"), "deny");
  ASSERT_TRUE(answered);
  // Marking needs both the exact time and the exact answer. The three refusals are a zero time,
  // the right time with the other answer, and the right answer with a time one too low.
  EXPECT_FALSE(mark_status_answer_sent(map, "t", 0, "deny"));
  EXPECT_FALSE(mark_status_answer_sent(map, "t", answered->updated_at, "allow"));
  EXPECT_FALSE(mark_status_answer_sent(map, "t", answered->updated_at - 1, "deny"));
  EXPECT_TRUE(mark_status_answer_sent(map, "t", answered->updated_at, "deny"));
  // Marking leaves the time as it was, so time and answer both match again here. Only the sent
  // mark turns the second call down.
  EXPECT_FALSE(mark_status_answer_sent(map, "t", answered->updated_at, "deny"));
  EXPECT_TRUE(terminal_status(map, "t").approval_sent);
  EXPECT_EQ(terminal_status(map, "t").updated_at, answered->updated_at);
}

TEST(TerminalStatus, OnlyFinishedTurnsAreAcknowledged) {
  TerminalTable map;
  TermStatus status;
  status.state = AgentState::working;
  set_terminal_status(map, "t", status, false);
  EXPECT_FALSE(acknowledge_finished_status(map, "t"));
  EXPECT_FALSE(acknowledge_finished_status(map, "missing"));
  // Each pass ends with the record idle and its message empty, so the next finished state is again
  // a change and gets stored without force.
  for (AgentState finished : {AgentState::done, AgentState::error}) {
    status.state = finished;
    status.msg = "all done";
    set_terminal_status(map, "t", status, false);
    std::uint64_t before = terminal_status(map, "t").updated_at;
    EXPECT_TRUE(acknowledge_finished_status(map, "t"));
    TermStatus after = terminal_status(map, "t");
    EXPECT_EQ(after.state, AgentState::idle);
    EXPECT_EQ(after.msg, "");
    EXPECT_GT(after.updated_at, before);
  }
}

TEST(TerminalStatus, DevicesSeeTheSortedFormWithoutTheDetail) {
  TermStatus status = permission_prompt();
  status.options = {"a"};
  status.approval = "allow";
  status.updated_at = 7;
  EXPECT_EQ(boost::json::serialize(status_json(status)),
            R"({"approval":"allow","keys":{"allow":"1","deny":"\u001b"},"kind":"permission","msg":"run ls?",)"
            R"("options":["a"],"state":"blocked","updatedAt":7})");
  // Unset fields are left out rather than written as null or empty. The state and the time are
  // there even for a default status.
  EXPECT_EQ(boost::json::serialize(status_json(TermStatus{})), R"({"state":"idle","updatedAt":0})");
}

}  // namespace
}  // namespace corvanel::daemon
