// The team link's task on a manual clock: registrations, checks in batches
// with their nonces, answers that renew or revoke, and every way a lease
// ends. The test plays the relay: it takes the checks from the outgoing
// queue and hands answers to the incoming one.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "daemon/team/team_link.hpp"
#include "tests/support/team_signing.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using test::connection_id;
using test::lease_proof;

// Drives the team link through its two queues on a clock that moves when a test says so, and reads
// the outcome from each connection's lease watch. A test registers connections, takes the queued
// checks, answers them by nonce and then looks at the watch's end time or whether it is closed.
// The link's work happens inside `io.poll()`, so the rig polls after each registration, answer and
// clock step. Queued checks stay until `checks()` drains them, so a test empties the queue before
// it looks at what a later tick asks.
constexpr const char* kHost = "0123456789abcdef";
constexpr std::uint64_t kNow = 1'800'000'000;

// One check as the relay reads it. An answer must repeat the nonce, and it can revoke just the ids
// listed here.
struct Check {
  std::string nonce;
  std::vector<std::string> ids;
};

// The link on a manual clock, and the relay's side of its two queues.
class LinkRig {
 public:
  // The wall time is set before the link starts, so the link never sees the clock's initial time.
  // Nonces count up from `connection_id(1000)`, which lets a test work out the nonce of a given
  // check. The last poll runs the new task up to its first wait.
  LinkRig() {
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
    link.emplace(spawn_team_link(io.get_executor(), TeamIdentity{"team-1", kHost, signer.public_key()}, clock,
                                 [this] { return std::optional(connection_id(1000 + nonces++)); }));
    io.poll();
  }

  std::uint64_t wall() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count());
  }

  // Registers a connection whose grant ends `ahead` seconds from now.
  LeaseReceiver connect(const std::string& id, std::uint64_t ahead = 30) {
    // The result is dereferenced unchecked, so `ahead` has to lie within the 60 seconds a grant
    // may reach; 0 or 61 would give no lease here.
    Lease lease = *grant_expiry_deadline(wall() + ahead, clock);
    auto [tx, rx] = base::make_watch<std::optional<Lease>>(lease);
    auto sent = link->shared->registrations.try_send(TeamRegistration{id, lease, std::move(tx)});
    EXPECT_EQ(sent, base::BoundedSender<TeamRegistration>::TrySend::Sent);
    // Lets the link accept or refuse the registration before the caller sees the receiver, so a
    // duplicate is already closed on return.
    io.poll();
    return rx;
  }

  // The checks queued since the last call.
  std::vector<Check> checks() {
    std::vector<Check> out;
    while (auto item = link->outgoing.try_recv()) {
      json::object check = json::parse(item->text).as_object();
      EXPECT_EQ(check.at("t"), "teamCheck");
      // Parsing would hide the order of the keys, so the raw text is compared: `ids` has to come
      // first.
      EXPECT_TRUE(item->text.starts_with(R"({"ids":)")) << item->text;
      Check c{std::string(check.at("nonce").as_string()), {}};
      for (const auto& id : check.at("ids").as_array()) c.ids.emplace_back(id.as_string());
      out.push_back(std::move(c));
    }
    return out;
  }

  // The end is counted from the wall clock at the time of this call, not from when the check was
  // sent.
  std::string proof(const std::string& id, const std::string& nonce, std::uint64_t ahead) const {
    return lease_proof(signer, kHost, id, nonce, wall() + ahead);
  }

  void answer(json::object message) {
    message["t"] = "teamAccess";
    link->incoming.send(std::move(message));
    io.poll();
  }
  // Renews each id with a proof `ahead` seconds out.
  void renew(const Check& check, const std::vector<std::string>& ids, std::uint64_t ahead = 40) {
    json::array leases;
    for (const auto& id : ids) leases.push_back(json::object{{"id", id}, {"proof", proof(id, check.nonce, ahead)}});
    answer({{"nonce", check.nonce}, {"leases", std::move(leases)}});
  }

  void advance(base::Clock::duration d) {
    clock.advance(d);
    io.poll();
  }

  // Gives 0 when the watch holds no lease, a value no end time in these tests has.
  static std::uint64_t until_of(const LeaseReceiver& rx) { return rx.borrow() ? rx.borrow()->until : 0; }

  // Whether the lease watch was replaced or closed since `rx` last looked.
  bool woke(LeaseReceiver& rx) {
    bool done = false;
    // The receiver and the flag are passed as parameters, not captured: the lambda object is gone
    // at the end of this statement, while the coroutine still has to run in the poll below.
    base::Task wait = base::spawn(io.get_executor(), [](LeaseReceiver& r, bool& d) -> asio::awaitable<void> {
      (void)co_await r.changed();
      d = true;
    }(rx, done));
    io.poll();
    return done;
  }

  asio::io_context io;
  base::ManualClock clock;
  test::AccountSigner signer;
  unsigned nonces = 0;
  // Optional because the link starts in the constructor's body, after the clock is set. Being the
  // last member, it is destroyed first, while the counter its nonce callback reaches through
  // `this` still exists.
  std::optional<TeamLink> link;
};

TEST(TeamLink, ANewConnectionIsCheckedAtOnceAndRenewedByItsAnswer) {
  LinkRig rig;
  LeaseReceiver lease = rig.connect(connection_id(1));
  auto checks = rig.checks();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].ids, (std::vector<std::string>{connection_id(1)}));
  EXPECT_EQ(checks[0].nonce.size(), 32u);
  rig.renew(checks[0], {connection_id(1)}, 40);
  EXPECT_TRUE(rig.woke(lease));
  // The lease began with 30 s, so an end 40 s ahead shows that the answer was applied.
  EXPECT_EQ(LinkRig::until_of(lease), rig.wall() + 40);
  // The tick after 2 s asks again, with a new nonce.
  rig.advance(2s);
  auto next = rig.checks();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next[0].nonce, checks[0].nonce);
}

TEST(TeamLink, ManyConnectionsAreAskedAboutInChecksOfAtMost64) {
  LinkRig rig;
  // The receivers have to be kept: a connection whose receiver is gone is no longer asked about.
  std::vector<LeaseReceiver> leases;
  for (unsigned i = 0; i < 130; ++i) {
    leases.push_back(rig.connect(connection_id(i)));
    rig.checks();  // the relay keeps up
  }
  // All 130 leases run for 30 s, so at 2 s none has lapsed and a single tick asks about them all:
  // 64 + 64 + 2.
  rig.advance(2s);
  auto checks = rig.checks();
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].ids.size(), 64u);
  EXPECT_EQ(checks[1].ids.size(), 64u);
  EXPECT_EQ(checks[2].ids.size(), 2u);
  std::set<std::string> ids, nonces;
  for (const auto& check : checks) {
    nonces.insert(check.nonce);
    ids.insert(check.ids.begin(), check.ids.end());
  }
  EXPECT_EQ(nonces.size(), 3u);
  // The three checks hold 130 ids in total, so 130 distinct ones mean that none was left out or
  // asked about twice.
  EXPECT_EQ(ids.size(), 130u);
}

TEST(TeamLink, AnAnswerCountsForFiveSecondsAfterItsCheck) {
  struct Case {
    base::Clock::duration delay;
    bool applied;
  };
  // The limit itself still counts: an answer after exactly 5 s is applied, one after 5.2 s is not.
  for (const Case& c : {Case{4900ms, true}, Case{5s, true}, Case{5200ms, false}}) {
    LinkRig rig;
    LeaseReceiver lease = rig.connect(connection_id(1));
    auto first = rig.checks().at(0);
    rig.advance(c.delay);
    // Throws away the checks of the ticks in between. They stay unanswered, so age alone decides
    // whether the first answer counts.
    rig.checks();
    rig.renew(first, {connection_id(1)}, 40);
    // `wall()` drops fractions: after 4.9 s it gives kNow + 4, so the renewed end is kNow + 44.
    // Unrenewed, the lease still ends at kNow + 30, which differs from the expected end in each
    // case.
    EXPECT_EQ(LinkRig::until_of(lease) == rig.wall() + 40, c.applied)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.delay).count() << " ms";
    EXPECT_FALSE(lease.closed()) << "a late answer changes nothing";
  }
}

TEST(TeamLink, ABadProofEndsTheConnection) {
  struct Case {
    const char* name;
    std::function<json::value(LinkRig&, const Check&, const std::string& id)> proof;
  };
  // Each proof differs from a good one in one respect, so a closed lease points to that rule.
  const Case cases[] = {
      {"another computer's", [](LinkRig& r, const Check& c, const std::string& id) -> json::value {
         return json::string(lease_proof(r.signer, "another", id, c.nonce, r.wall() + 40));
       }},
      {"another connection's", [](LinkRig& r, const Check& c, const std::string&) -> json::value {
         return json::string(r.proof(connection_id(2), c.nonce, 40));
       }},
      {"another check's nonce", [](LinkRig& r, const Check&, const std::string& id) -> json::value {
         // `connection_id(5)` has the form of a nonce but was not the one sent, so the comparison
         // fails and not the format.
         return json::string(r.proof(id, connection_id(5), 40));
       }},
      {"61 s ahead", [](LinkRig& r, const Check& c, const std::string& id) -> json::value {
         return json::string(r.proof(id, c.nonce, 61));
       }},
      {"already over", [](LinkRig& r, const Check& c, const std::string& id) -> json::value {
         return json::string(r.proof(id, c.nonce, 0));
       }},
      {"signed by another key", [](LinkRig& r, const Check& c, const std::string& id) -> json::value {
         test::AccountSigner other;
         return json::string(lease_proof(other, kHost, id, c.nonce, r.wall() + 40));
       }},
      {"with a non-canonical signature", [](LinkRig& r, const Check& c, const std::string& id) -> json::value {
         Bytes bytes = *hex::decode(r.proof(id, c.nonce, 40));
         return json::string(hex::encode(test::AccountSigner::with_non_canonical_signature(bytes)));
       }},
      {"of 8193 characters", [](LinkRig& r, const Check& c, const std::string& id) -> json::value {
         // The padding is white space, which is allowed around the hex, so the length alone, one
         // character over 8192, makes this proof bad.
         std::string text = r.proof(id, c.nonce, 40);
         return json::string(text + std::string(8193 - text.size(), ' '));
       }},
      {"not hex", [](LinkRig&, const Check&, const std::string&) -> json::value { return "zz"; }},
      {"a number", [](LinkRig&, const Check&, const std::string&) -> json::value { return 7; }},
  };
  for (const Case& c : cases) {
    LinkRig rig;
    const std::string id = connection_id(1);
    LeaseReceiver lease = rig.connect(id);
    auto check = rig.checks().at(0);
    rig.answer({{"nonce", check.nonce}, {"leases", json::array{json::object{{"id", id}, {"proof", c.proof(rig, check, id)}}}}});
    EXPECT_TRUE(lease.closed()) << c.name;
    // The next tick shows that the entry itself is gone: a connection still in the table would be
    // asked about again.
    rig.advance(2s);
    EXPECT_TRUE(rig.checks().empty()) << c.name;
  }
}

TEST(TeamLink, AnswersWithoutAUsableNonceOrElementsAreIgnored) {
  LinkRig rig;
  const std::string id = connection_id(1);
  LeaseReceiver lease = rig.connect(id);
  auto check = rig.checks().at(0);
  const std::uint64_t first_until = LinkRig::until_of(lease);
  rig.answer({{"leases", json::array{json::object{{"id", id}, {"proof", rig.proof(id, check.nonce, 40)}}}}});
  rig.answer({{"nonce", 5}});
  // The id is a live connection, but no check carries this nonce, so the revocation must not reach
  // it.
  rig.answer({{"nonce", connection_id(77)}, {"revoked", json::array{id}}});
  // Sent directly, because `answer()` takes objects and would also overwrite the type
  // `teamAccessed` of the next message with the right one.
  rig.link->incoming.send(json::value(json::array{1, 2}));
  rig.link->incoming.send(json::object{{"t", "teamAccessed"}, {"nonce", check.nonce}, {"revoked", json::array{id}}});
  rig.io.poll();
  EXPECT_FALSE(lease.closed());
  EXPECT_EQ(LinkRig::until_of(lease), first_until);
  // Malformed elements are skipped one by one; the good one still applies.
  rig.answer({{"nonce", check.nonce},
              {"revoked", json::array{7, json::object{}, connection_id(9)}},
              {"leases", json::array{"x", json::object{{"id", 3}}, json::object{{"id", connection_id(9)}},
                                     json::object{{"id", id}, {"proof", rig.proof(id, check.nonce, 40)}}}}});
  EXPECT_FALSE(lease.closed());
  EXPECT_EQ(LinkRig::until_of(lease), rig.wall() + 40);
}

TEST(TeamLink, AnOlderAnswerAfterANewerOneRenewsNothingButStillRevokes) {
  LinkRig rig;
  const std::string a = connection_id(1), b = connection_id(2);
  LeaseReceiver lease_a = rig.connect(a);
  LeaseReceiver lease_b = rig.connect(b);
  rig.checks();
  rig.advance(2s);
  // Both checks stay within the 5 s limit: the older one is 2 s old when its answer arrives, so it
  // loses to the newer answer and not to its age.
  auto older = rig.checks().at(0);
  rig.advance(2s);
  auto newer = rig.checks().at(0);
  ASSERT_EQ(older.ids.size(), 2u);
  rig.renew(newer, {a}, 40);
  const std::uint64_t renewed = rig.wall() + 40;
  ASSERT_EQ(LinkRig::until_of(lease_a), renewed);
  rig.answer({{"nonce", older.nonce},
              {"leases", json::array{json::object{{"id", a}, {"proof", rig.proof(a, older.nonce, 50)}}}},
              {"revoked", json::array{b, connection_id(3)}}});
  EXPECT_EQ(LinkRig::until_of(lease_a), renewed);
  EXPECT_FALSE(lease_a.closed());
  EXPECT_TRUE(lease_b.closed()) << "the revocation still removes";
}

TEST(TeamLink, ARevocationOfAnIdTheCheckDidNotAskAboutIsIgnored) {
  LinkRig rig;
  const std::string a = connection_id(1), b = connection_id(2);
  LeaseReceiver lease_a = rig.connect(a);
  auto check_a = rig.checks().at(0);
  // The second connection registers after `check_a` was sent, so that check lists `a` alone
  // although both are live when the answer comes.
  LeaseReceiver lease_b = rig.connect(b);
  rig.checks();
  rig.answer({{"nonce", check_a.nonce}, {"revoked", json::array{b}}});
  EXPECT_FALSE(lease_b.closed());
  EXPECT_FALSE(lease_a.closed());
}

TEST(TeamLink, ARenewalToTheSameEndWakesNobodyAfterTheFirst) {
  LinkRig rig;
  const std::string id = connection_id(1);
  LeaseReceiver lease = rig.connect(id, 30);
  // The first answer wakes the hello that waits for it, same end or not.
  rig.renew(rig.checks().at(0), {id}, 30);
  // This call also marks the change as seen; without it the next `woke` would report the first
  // renewal again.
  EXPECT_TRUE(rig.woke(lease));
  rig.advance(2s);
  rig.renew(rig.checks().at(0), {id}, 28);  // 2 s later: the same end
  EXPECT_FALSE(rig.woke(lease));
  rig.advance(2s);
  // At 4 s the new end is kNow + 49 instead of kNow + 30, a real change, so the watch wakes again.
  rig.renew(rig.checks().at(0), {id}, 45);
  EXPECT_TRUE(rig.woke(lease));
}

TEST(TeamLink, ALeaseThatIsNotRenewedLapsesOnTime) {
  LinkRig rig;
  const std::string id = connection_id(1);
  LeaseReceiver lease = rig.connect(id, 5);
  bool ended = false;
  // The coroutine gets its own copy of the receiver, so the test's `lease` stays open to show
  // later when the link drops the connection.
  base::Task watch = base::spawn(rig.io.get_executor(), [](LeaseReceiver rx, base::Clock& clock, bool& e) -> asio::awaitable<void> {
    co_await watch_team_grant(std::move(rx), clock);
    e = true;
  }(lease, rig.clock, ended));
  // Starts the watch at time zero, so that it is already waiting when the clock moves.
  rig.io.poll();
  rig.advance(4s);
  EXPECT_FALSE(ended);
  rig.advance(999ms);
  EXPECT_FALSE(ended);
  rig.advance(1ms);
  EXPECT_TRUE(ended) << "the connection's own watch ends at the deadline";
  rig.advance(1s);  // the tick at 6 s finds it lapsed
  EXPECT_TRUE(lease.closed());
}

TEST(TeamLink, AGrantServesOneConnectionUntilItsOwnLeaseEnds) {
  LinkRig rig;
  const std::string id = connection_id(1);
  LeaseReceiver first = rig.connect(id, 10);
  LeaseReceiver second = rig.connect(id, 10);
  EXPECT_FALSE(first.closed());
  EXPECT_TRUE(second.closed()) << "a duplicate grant is refused";
  // Empties the queue, so that a check found after the next tick can come from that tick alone.
  rig.checks();
  { auto gone = std::move(first); }
  rig.advance(2s);
  EXPECT_TRUE(rig.checks().empty()) << "an unwatched connection is not asked about";
  // At 2 s the first grant still has 8 s to run. Its id stays taken although its receiver is gone,
  // so the same grant cannot be used again.
  LeaseReceiver third = rig.connect(id, 50);
  EXPECT_TRUE(third.closed()) << "still refused while the first grant is in force";
  rig.advance(10s);
  LeaseReceiver fourth = rig.connect(id, 50);
  EXPECT_FALSE(fourth.closed()) << "accepted once the first grant has lapsed";
}

TEST(TeamLink, ChecksBeyondAFullQueueAreDroppedAndAskedAgainLater) {
  LinkRig rig;
  std::vector<LeaseReceiver> leases;
  // Nothing drains the queue here, so each connection's own check stays in it until the limit is
  // reached and the rest are dropped.
  for (unsigned i = 0; i < 20; ++i) leases.push_back(rig.connect(connection_id(i)));
  auto checks = rig.checks();
  EXPECT_EQ(checks.size(), kTeamOutgoingLimit);
  // The dropped ones got no entry: an answer naming them finds none.
  rig.answer({{"nonce", connection_id(1000 + 19)}, {"revoked", json::array{connection_id(19)}}});
  EXPECT_FALSE(leases[19].closed());
  rig.advance(2s);
  auto again = rig.checks();
  ASSERT_EQ(again.size(), 1u);
  // The tick puts all 20 ids into one check, as they fit below 64, so the dropped ones lose no
  // more than the time to the next tick.
  EXPECT_EQ(again[0].ids.size(), 20u);
}

TEST(TeamLink, EndsWhenTheRelaySideLetsGoAndClosesEveryLease) {
  LinkRig rig;
  LeaseReceiver lease = rig.connect(connection_id(1));
  {
    // The sender is destroyed at the closing brace, which closes the incoming queue; the link
    // takes that as its end.
    auto gone = std::move(rig.link->incoming);
  }
  rig.io.poll();
  EXPECT_TRUE(lease.closed());
  auto [tx, rx] = base::make_watch<std::optional<Lease>>(std::nullopt);
  Lease lease_2 = *grant_expiry_deadline(rig.wall() + 30, rig.clock);
  // Closed, not merely full: a connection that registers after the link's end learns at once that
  // nobody will take it.
  EXPECT_EQ(rig.link->shared->registrations.try_send(TeamRegistration{connection_id(2), lease_2, std::move(tx)}),
            base::BoundedSender<TeamRegistration>::TrySend::Closed);
}

}  // namespace
}  // namespace corvanel::daemon
