// Queue delivery and `say` receipts on a real tmux server with a stand-in
// agent, on a manual clock: a message waits for a free agent and is typed
// once; the next one waits for a sign of life for 12 seconds; a screen not
// yet free gets a few seconds; every way a delivery can stop shows as the
// queue's pause.
#include "daemon/agent_io/queue_delivery.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/agent_io/paste_typing.hpp"
#include "daemon/requests/tests/queue_fixture.hpp"

namespace corvanel::daemon::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Tests queue messages through `q`, shape the agent's state or typing, and call `tick` to let
// deliveries happen. Nothing is delivered between ticks, so each test decides what the queue sees
// at each step.
class Delivery : public ::testing::Test {
 public:
  // One background step, and the deliveries it started run to their end.
  void tick() {
    // The closure stays in a named local because the coroutine reads `this` through it after each
    // suspension; it must live until `run` returns.
    auto step = [this]() -> asio::awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      queue_delivery_step(q.host, deliveries, executor);
      asio::steady_timer timer(executor);
      // The step only starts deliveries, so this loop waits until the task set is empty. The 10 ms
      // timer runs on real time and leaves the manual clock where the test put it.
      while (deliveries.size() > 0) {
        timer.expires_after(10ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
    };
    run(step());
  }

  json::value list(const std::string& term) {
    auto listed = q.queue(term, "list");
    EXPECT_TRUE(listed) << listed.error().message;
    return listed ? *listed : json::value();
  }

  void set_state(const std::string& term, AgentState state) {
    TermStatus status;
    status.state = state;
    set_terminal_status(q.host->terminals, term, status, true);
  }

  // Replaces the typing with one that answers `outcome`, after typing
  // nothing or (when `types`) marking the text typed.
  void type_with(json::value outcome, bool types) {
    // Starts from a copy of the plain typing, so the other functions keep working and just the
    // sending is replaced.
    auto typing = std::make_shared<AgentTyping>(plain_agent_typing());
    typing->send_to_agent = [this, outcome, types](std::shared_ptr<HostContext>, std::string, std::string text,
                                                   ReadyToType,
                                                   std::shared_ptr<std::atomic<bool>> typed)
        -> asio::awaitable<Result<json::value>> {
      attempts.push_back(text);
      // This flag is separate from the answer and decides how a failure is treated: with the text
      // marked typed, a repeat could send it twice, so the result is "unsure"; unmarked, the queue
      // reports "check" and `say` may try again.
      if (types) typed->store(true);
      co_return outcome;
    };
    q.host->agent_typing = typing;
  }

  // Declared before `q`, whose constructor takes a reference to it, so the clock is built first
  // and destroyed last.
  base::ManualClock clock;
  QueueHost q{clock};
  base::TaskSet deliveries;
  std::vector<std::string> attempts;
};

TEST_F(Delivery, WaitsForAFreeAgentThenTypesOnce) {
  std::string id = q.create();
  set_state(id, AgentState::working);
  ASSERT_TRUE(q.queue(id, "add", "m1", "first message"));
  tick();
  EXPECT_EQ(item_ids(list(id)), std::vector<std::string>{"m1"}) << "a working agent is left alone";

  set_state(id, AgentState::idle);
  tick();
  // The agent is a separate process that writes its file in its own time, so the text is polled
  // for instead of compared once.
  ASSERT_TRUE(eventually([&] { return q.typed() == "first message\n"; })) << q.typed();
  json::value after = list(id);
  EXPECT_EQ(item_ids(after), std::vector<std::string>{});
  EXPECT_EQ(after.at("paused"), "");
  EXPECT_EQ(after.at("sending"), false);
  // A further tick with an empty queue shows that the delivered item does not come back.
  tick();
  EXPECT_EQ(q.typed(), "first message\n");

  // The item's id is taken by its receipt: neither queue nor say types it again.
  EXPECT_EQ(item_ids(*q.queue(id, "add", "m1", "first message")), std::vector<std::string>{});
  EXPECT_EQ(q.say(id, "first message", "m1").value(), json::parse(R"({"sent":false,"why":"unsure"})"));
  tick();
  EXPECT_EQ(q.typed(), "first message\n");
}

TEST_F(Delivery, TheNextMessageWaitsForASignOfLife) {
  std::string id = q.create();
  ASSERT_TRUE(q.queue(id, "add", "m1", "one"));
  ASSERT_TRUE(q.queue(id, "add", "m2", "two"));
  ASSERT_TRUE(q.queue(id, "add", "m3", "three"));
  tick();
  ASSERT_TRUE(eventually([&] { return q.typed() == "one\n"; }));

  // The agent's status changes: the next goes.
  set_state(id, AgentState::done);
  // The change to `done` after the first delivery is what lets "two" go; "three" then needs a sign
  // of its own.
  tick();
  ASSERT_TRUE(eventually([&] { return q.typed() == "one\ntwo\n"; })) << q.typed();

  // No change since: it waits, and after 12 seconds the queue asks for a look.
  tick();
  // The clock has not moved since "two" was typed, so this makes 11 seconds of waiting, still
  // short of the limit. The one second added below reaches exactly 12, and that already pauses the
  // queue.
  clock.advance(11s);
  tick();
  json::value waiting = list(id);
  EXPECT_EQ(item_ids(waiting), std::vector<std::string>{"m3"});
  EXPECT_EQ(waiting.at("paused"), "");
  clock.advance(1s);
  tick();
  json::value checked = list(id);
  EXPECT_EQ(checked.at("paused"), "check");
  EXPECT_EQ(item_ids(checked), std::vector<std::string>{"m3"});
  EXPECT_EQ(q.typed(), "one\ntwo\n");

  // A resume clears the mark.
  ASSERT_TRUE(q.queue(id, "resume", "", "", std::string(checked.at("revision").as_string())));
  tick();
  ASSERT_TRUE(eventually([&] { return q.typed() == "one\ntwo\nthree\n"; })) << q.typed();
}

TEST_F(Delivery, AScreenNotYetFreeIsLookedAtAgainBeforeTheQueuePauses) {
  bool free = false;
  auto typing = std::make_shared<AgentTyping>(plain_agent_typing());
  // `free` is captured by reference, so changing the local variable changes what the next look at
  // the screen finds. It must outlive the ticks below.
  typing->input_is_free = [&free](std::shared_ptr<HostContext>, std::string, AgentKind) -> asio::awaitable<bool> {
    co_return free;
  };
  q.host->agent_typing = typing;
  std::string id = q.create();
  ASSERT_TRUE(q.queue(id, "add", "m1", "one"));

  // The hook said done before the agent drew its box again.
  tick();
  // One second less than the settling time leaves the queue unpaused; further down, exactly
  // `kScreenSettle` pauses it.
  clock.advance(kScreenSettle - 1s);
  tick();
  json::value waiting = list(id);
  EXPECT_EQ(waiting.at("paused"), "");
  EXPECT_EQ(item_ids(waiting), std::vector<std::string>{"m1"});
  free = true;
  tick();
  ASSERT_TRUE(eventually([&] { return q.typed() == "one\n"; })) << q.typed();

  // A screen that stays taken under a new status does pause the queue.
  ASSERT_TRUE(q.queue(id, "add", "m2", "two"));
  // The new status serves as the sign of life after "one". Without it "two" would be held back for
  // that reason, and the screen would not be what is tested.
  set_state(id, AgentState::done);
  free = false;
  tick();
  EXPECT_EQ(list(id).at("paused"), "");
  clock.advance(kScreenSettle);
  tick();
  json::value checked = list(id);
  EXPECT_EQ(checked.at("paused"), "check");
  EXPECT_EQ(item_ids(checked), std::vector<std::string>{"m2"});
  EXPECT_EQ(q.typed(), "one\n");
}

TEST_F(Delivery, WhatStopsADeliveryShowsAsItsPause) {
  struct Case {
    std::string name;
    // Runs after the messages are queued, so each arrangement changes something between the add
    // and its delivery.
    std::function<void(Delivery&, const std::string& id)> arrange;
    std::string paused;
    std::size_t attempts;
  };
  const std::vector<Case> cases = {
      {"typed but not confirmed",
       [](Delivery& t, const std::string&) { t.type_with(json::parse(R"({"sent":false,"why":"stuck"})"), true); },
       "unsure", 1},
      {"typing failed before the text went in",
       [](Delivery& t, const std::string&) { t.type_with(json::parse(R"({"sent":false,"why":"draft"})"), false); },
       "check", 1},
      {"the attachment was deleted",
       [](Delivery& t, const std::string&) {
         // The typing would succeed if it were reached, so zero attempts shows that the missing
         // file is noticed before anything is typed. The conversation case below works the same
         // way.
         t.type_with(json::parse(R"({"sent":true})"), true);
         fs::remove(t.q.home.home() / "uploads" / "a.png");
       },
       "check", 0},
      {"a new conversation in the terminal",
       [](Delivery& t, const std::string& id) {
         t.type_with(json::parse(R"({"sent":true})"), true);
         run(set_agent_session(*t.q.host->sessions, id, "s-new"));
       },
       "check", 0},
  };
  fs::path uploads = q.home.home() / "uploads";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attempts.clear();
    // Undoes the typing that the previous case installed. The attachment is also written again,
    // since one case deletes it.
    q.plain_typing();
    fs::create_directories(uploads);
    write_file(uploads / "a.png", "x");
    std::string id = q.create();
    std::string paths = json::serialize(json::array{(uploads / "a.png").string()});
    ASSERT_TRUE(q.queue(id, "add", "m1", "look", "", paths));
    ASSERT_TRUE(q.queue(id, "add", "m2", "then this"));
    c.arrange(*this, id);
    tick();
    json::value after = list(id);
    EXPECT_EQ(after.at("paused"), json::value(c.paused));
    EXPECT_EQ(after.at("sending"), false);
    EXPECT_EQ(item_ids(after), (std::vector<std::string>{"m1", "m2"})) << "the item stays first";
    EXPECT_EQ(attempts.size(), c.attempts);
    if (!attempts.empty()) {
      // The attachment's path is typed in front of the text with a space between them.
      EXPECT_EQ(attempts[0], (uploads / "a.png").string() + " look");
    }
    // Terminals of earlier cases are still on the host with their paused queues, so the unchanged
    // count covers those as well.
    tick();
    EXPECT_EQ(attempts.size(), c.attempts) << "a paused queue waits for the person";
  }
}

TEST_F(Delivery, AResumeRebindsToTheNewConversation) {
  std::string id = q.create();
  ASSERT_TRUE(q.queue(id, "add", "m1", "hello"));
  // The conversation changes after the message was queued, so the item is still tied to the
  // previous one and the queue pauses instead of typing into the new one.
  run(set_agent_session(*q.host->sessions, id, "s-new"));
  tick();
  json::value checked = list(id);
  ASSERT_EQ(checked.at("paused"), "check");
  ASSERT_TRUE(q.queue(id, "resume", "", "", std::string(checked.at("revision").as_string())));
  tick();
  ASSERT_TRUE(eventually([&] { return q.typed() == "hello\n"; })) << q.typed();
}

TEST_F(Delivery, ATargetsDeviceMustStillBeAllowed) {
  std::string id = q.create();
  // Queue requests now come from a device key that the test registers nowhere. The add is still
  // accepted; the refusal comes at delivery, as a pause.
  q.device = Key{};
  (*q.device)[0] = 1;
  ASSERT_TRUE(q.queue(id, "add", "m1", "hello"));
  tick();
  EXPECT_EQ(list(id).at("paused"), "check");
  EXPECT_EQ(q.typed(), "");
}

TEST_F(Delivery, ACodexConversationWithoutItsIdIsNotGuessed) {
  q.host->sessions->set_start_command("codex", (q.home.folder("bin") / "fake-agent").string());
  std::string id = q.create("codex");
  ASSERT_TRUE(q.queue(id, "add", "m1", "hello"));
  tick();
  EXPECT_EQ(list(id).at("paused"), "check");
  EXPECT_EQ(q.typed(), "");
}

TEST_F(Delivery, SayWithOnceTypesAMessageOnce) {
  std::string id = q.create();
  auto said = q.say(id, "hello there", "s1");
  ASSERT_TRUE(said) << said.error().message;
  EXPECT_EQ(*said, json::parse(R"({"sent":true})"));
  ASSERT_TRUE(eventually([&] { return q.typed() == "hello there\n"; }));
  auto again = q.say(id, "hello there", "s1");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, json::parse(R"({"sent":true})"));
  // The same id with other text is neither typed nor given the stored success: the receipt belongs
  // to the first text.
  EXPECT_EQ(q.say(id, "other text", "s1").value(), json::parse(R"({"sent":false,"why":"unsure"})"));
  EXPECT_EQ(q.typed(), "hello there\n") << "answered from the receipt";
  EXPECT_EQ(q.say("nothere1", "x", "s1").error().message, "the terminal was closed");
}

TEST_F(Delivery, SayKeepsTheReservationOfATypedButUnconfirmedMessage) {
  std::string id = q.create();
  // The agent's "stuck" reaches the caller as "unsure" because the text was marked typed. The
  // second call gets the same answer from the kept reservation.
  type_with(json::parse(R"({"sent":false,"why":"stuck"})"), true);
  EXPECT_EQ(q.say(id, "hello", "s1").value(), json::parse(R"({"sent":false,"why":"unsure"})"));
  EXPECT_EQ(q.say(id, "hello", "s1").value(), json::parse(R"({"sent":false,"why":"unsure"})"));
  EXPECT_EQ(attempts.size(), 1u) << "the retry typed nothing";

  // Nothing typed: the reservation goes and a retry types.
  type_with(json::parse(R"({"sent":false,"why":"draft"})"), false);
  EXPECT_EQ(q.say(id, "hello", "s2").value(), json::parse(R"({"sent":false,"why":"draft"})"));
  type_with(json::parse(R"({"sent":true})"), true);
  EXPECT_EQ(q.say(id, "hello", "s2").value(), json::parse(R"({"sent":true})"));
  // One attempt for `s1` and two for `s2`: 1 + 2 = 3.
  EXPECT_EQ(attempts.size(), 3u) << "the draft was tried, then the retry typed";
}

TEST_F(Delivery, TheOutcomeMeetsTheQueueAsItStandsThen) {
  std::string id = q.create();
  ASSERT_TRUE(q.queue(id, "add", "m1", "one"));
  ASSERT_TRUE(q.queue(id, "add", "m2", "two"));
  bool block_save = false;
  auto typing = std::make_shared<AgentTyping>(plain_agent_typing());
  // The requests inside this function arrive while the item is in flight, a moment that a test
  // could not otherwise hit reliably. The captured locals stay valid because `tick` waits for the
  // delivery to end.
  typing->send_to_agent = [&](std::shared_ptr<HostContext>, std::string, std::string text,
                              ReadyToType, std::shared_ptr<std::atomic<bool>> typed)
      -> asio::awaitable<Result<json::value>> {
    attempts.push_back(text);
    typed->store(true);
    // While it types, the phone adds one and the first may not be cancelled.
    auto added = q.queue(id, "add", "m3", "three");
    EXPECT_TRUE(added) << added.error().message;
    EXPECT_EQ(added->at("sending"), true);
    // The revision comes from the add just made, so it is current, and the refusal is not caused
    // by a stale list.
    EXPECT_EQ(q.queue(id, "cancel", "m1", "", std::string(added->at("revision").as_string())).error().message,
              "queue changed; check the latest list");
    if (block_save) {
      // Puts a non-empty directory where the queue file belongs. A file cannot replace it, so
      // saving the outcome fails after the text has been typed.
      fs::remove(q.queue_file(id));
      fs::create_directories(q.queue_file(id) / "in-the-way");
    }
    co_return json::parse(R"({"sent":true})");
  };
  q.host->agent_typing = typing;
  tick();
  json::value after = list(id);
  // `m3` was added during the typing and survives, so the outcome is applied to the present list,
  // not to a copy taken before the delivery.
  EXPECT_EQ(item_ids(after), (std::vector<std::string>{"m2", "m3"}));
  EXPECT_EQ(after.at("paused"), "");

  // An outcome that cannot be saved keeps the item from being typed again.
  set_state(id, AgentState::done);
  block_save = true;
  ::testing::internal::CaptureStderr();
  tick();
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("queue dispatch: "), std::string::npos) << logged;
  json::value held = list(id);
  EXPECT_EQ(held.at("paused"), "unsure");
  EXPECT_EQ(held.at("sending"), false);
  EXPECT_EQ(item_ids(held).front(), "m2");
  // Even a new status does not release "two": the unsaved outcome holds it in memory as "unsure",
  // and the attempts stay at two.
  set_state(id, AgentState::idle);
  tick();
  EXPECT_EQ(attempts, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace corvanel::daemon::testing
