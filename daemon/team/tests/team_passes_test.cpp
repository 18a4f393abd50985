// Leases on both clocks, team passes and lease proofs at their boundaries,
// and the clean-up of the team link's tables.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/clock.hpp"
#include "daemon/team/lease.hpp"
#include "daemon/team/team_entries.hpp"
#include "daemon/team/team_pass.hpp"
#include "tests/support/team_signing.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using test::connection_id;
using test::grant_json;
using test::lease_proof;
using test::prefixed;
using test::team_pass;

// Checks the pieces the team link builds on, each at its exact limits: the lease made from a
// grant's end, the signed team pass, the signed lease proof and the pruning of the tables. Lease
// tests set the wall clock apart from the monotonic one, because a lease ends on either. The pass
// and proof tests start from a good record, change one thing and sign the result, so a refusal can
// be traced to that change. The last test ages four kinds of state by the same five seconds and
// compares what is left.
constexpr std::uint64_t kNow = 1'800'000'000;

// The cast is needed where the system clock counts in units coarser than nanoseconds, since such a
// conversion is not implicit.
std::chrono::system_clock::time_point wall_at(std::uint64_t seconds, std::chrono::nanoseconds extra = {}) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(extra);
}

TEST(GrantExpiry, ReachesAtMostSixtySecondsAheadToTheNanosecond) {
  struct Case {
    const char* name;
    // How far the wall clock is into the current second. The limit applies to the real distance:
    // 61 s from mid-second is 60.5 s and too far, 60 s is 59.5 s and fits.
    std::chrono::nanoseconds wall_fraction;
    std::int64_t ahead;  // until - the current whole second
    bool leased;
  };
  const Case cases[] = {
      {"the current second", 0ns, 0, false},
      {"a second in the past", 0ns, -1, false},
      {"one second ahead", 0ns, 1, true},
      {"60 s from a whole second", 0ns, 60, true},
      {"61 s from a whole second", 0ns, 61, false},
      {"60 s from mid-second is 59.5 s", 500ms, 60, true},
      {"61 s from mid-second is 60.5 s", 500ms, 61, false},
      {"far in the future", 0ns, 1'000'000'000, false},
  };
  for (const Case& c : cases) {
    base::ManualClock clock;
    clock.set_wall(wall_at(kNow, c.wall_fraction));
    // The sum is made in signed arithmetic so that -1 gives kNow - 1; the result is positive in
    // each case and converts back unchanged.
    auto lease = grant_expiry_deadline(static_cast<std::uint64_t>(static_cast<std::int64_t>(kNow) + c.ahead), clock);
    EXPECT_EQ(lease.has_value(), c.leased) << c.name;
    if (lease) {
      // The deadline keeps the fraction of a second: an end 60 s ahead, seen from half a second
      // into the current one, leaves 59.5 s on the monotonic clock.
      auto remaining = std::chrono::seconds(kNow + static_cast<std::uint64_t>(c.ahead)) - std::chrono::seconds(kNow) -
                       c.wall_fraction;
      EXPECT_EQ(lease->deadline - clock.now(), remaining) << c.name;
    }
  }
  base::ManualClock clock;
  // The largest 64-bit value would wrap or turn negative if it were converted to a time without a
  // check of its range.
  EXPECT_FALSE(grant_expiry_deadline(~std::uint64_t{0}, clock)) << "the top of the range does not overflow";
  // The time since the epoch is negative here, and read as unsigned it would be a huge number of
  // seconds.
  clock.set_wall(std::chrono::system_clock::time_point(-1s));
  EXPECT_FALSE(grant_expiry_deadline(10, clock)) << "a wall clock before the epoch";
}

TEST(GrantExpiry, EndsAtWhicheverClockComesFirst) {
  base::ManualClock clock;
  clock.set_wall(wall_at(kNow));
  Lease lease = *grant_expiry_deadline(kNow + 30, clock);
  EXPECT_TRUE(grant_still_valid(lease, clock));
  // The wall clock moved forward past `until`; the deadline is still ahead.
  clock.set_wall(wall_at(kNow + 30));
  // A wall clock equal to `until` already ends the lease; the end second itself is not part of it.
  EXPECT_FALSE(grant_still_valid(lease, clock));
  // The wall clock set back does not extend the monotonic deadline.
  clock.set_wall(wall_at(kNow - 1000));
  EXPECT_TRUE(grant_still_valid(lease, clock));
  // The wall clock now reads kNow - 970, well before `until`, so the monotonic deadline alone ends
  // the lease, at the very moment it is reached.
  clock.advance(30s);
  EXPECT_FALSE(grant_still_valid(lease, clock));
}

class TeamPassCheck : public ::testing::Test {
 protected:
  test::AccountSigner signer;
  Key device{};
  TeamIdentity team;
  std::string conn = connection_id(7);

  void SetUp() override {
    // This byte gives hex digits that are letters, so the upper-case test below really changes the
    // key. A key of decimal digits would stay the same and be accepted.
    device.fill(0xab);
    team = TeamIdentity{"team-1", "0123456789abcdef", signer.public_key()};
  }
  // The record the tests start from. It matches the team, host, device and connection of the
  // fixture, so one changed field is enough to make it wrong.
  json::object good() const { return grant_json(team.team_id, team.host_id, device, conn, kNow + 30, "operator"); }
  bool accepted(const Bytes& pass) const { return verify_team_pass(team, device, pass).has_value(); }
};

TEST_F(TeamPassCheck, AGoodPassGivesItsGrant) {
  auto grant = verify_team_pass(team, device, team_pass(signer, good()));
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->permission, records::TeamRole::operator_);
  EXPECT_EQ(grant->connection_id, conn);
  EXPECT_EQ(grant->until, kNow + 30);
}

TEST_F(TeamPassCheck, RefusesEveryFieldThatDoesNotFit) {
  struct Case {
    const char* name;
    std::function<void(json::object&)> change;
  };
  const Case cases[] = {
      {"another team", [](json::object& g) { g["teamId"] = "team-2"; }},
      {"another computer", [](json::object& g) { g["hostId"] = "fedcba9876543210"; }},
      {"no member", [](json::object& g) { g["memberId"] = ""; }},
      {"no device", [](json::object& g) { g["deviceId"] = ""; }},
      {"the key in upper case", [](json::object& g) {
         std::string key(g["key"].as_string());
         // `toupper` is undefined for negative values other than EOF, hence the cast to unsigned
         // char.
         for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         g["key"] = key;
       }},
      {"another device's key", [](json::object& g) { g["key"] = std::string(64, '0'); }},
      {"version 0", [](json::object& g) { g["version"] = 0; }},
      {"a connection id of 31 digits", [](json::object& g) { g["connectionId"] = std::string(31, 'a'); }},
      {"a connection id of 33 digits", [](json::object& g) { g["connectionId"] = std::string(33, 'a'); }},
      {"an upper-case digit in the connection id",
       [](json::object& g) { g["connectionId"] = "A" + std::string(31, 'a'); }},
      {"a role that does not exist", [](json::object& g) { g["permission"] = "owner"; }},
      {"a null role", [](json::object& g) { g["permission"] = nullptr; }},
      {"no until", [](json::object& g) { g.erase("until"); }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh record, and the signature is made after the change, so it is
    // valid and the field itself must cause the refusal.
    json::object grant = good();
    c.change(grant);
    EXPECT_FALSE(accepted(team_pass(signer, grant))) << c.name;
  }
}

TEST_F(TeamPassCheck, TheSignatureIsCheckedStrictlyAndBeforeTheRecord) {
  Bytes pass = team_pass(signer, good());
  // The untouched pass is accepted first; otherwise the refusals below could have some other
  // cause.
  ASSERT_TRUE(accepted(pass));
  Bytes forged = pass;
  forged[10] ^= 1;
  EXPECT_FALSE(accepted(forged)) << "a changed byte of the grant";
  EXPECT_FALSE(accepted(test::AccountSigner::with_non_canonical_signature(pass)));
  test::AccountSigner other;
  EXPECT_FALSE(accepted(team_pass(other, good()))) << "signed by another key";
  // A record that does not parse, but signed: refused like any bad pass.
  EXPECT_FALSE(accepted(signer.signed_bytes(prefixed("team1", "{not json"))));
  // `lease` is as long as `team1`, so the record keeps its place and length and just the prefix is
  // wrong. A signature made for one purpose must not serve for another.
  EXPECT_FALSE(accepted(signer.signed_bytes(prefixed("lease", json::serialize(good()))))) << "another prefix";
}

TEST_F(TeamPassCheck, LengthsFrom70To4096AreChecked) {
  // The grant padded with white space to an exact length.
  auto padded = [&](std::size_t length) {
    std::string text = json::serialize(good());
    // The prefix and the signature take 69 bytes, as the one-byte text that gives a 70-byte pass
    // shows. The subtraction is unsigned, so `length` must leave room for the whole grant or it
    // wraps around.
    text.append(length - 69 - text.size(), ' ');
    return signer.signed_bytes(prefixed("team1", text));
  };
  EXPECT_TRUE(accepted(padded(4096)));
  // Same grant, same kind of padding and a valid signature: one byte more than 4096 is the whole
  // difference from the accepted pass.
  EXPECT_FALSE(accepted(padded(4097)));
  // The shortest checked pass holds one byte of JSON: signed, but no grant.
  Bytes shortest = signer.signed_bytes(prefixed("team1", "0"));
  ASSERT_EQ(shortest.size(), 70u);
  EXPECT_FALSE(accepted(shortest));
  // With no text the pass is 69 bytes, one below the shortest length that is checked.
  Bytes empty_record = signer.signed_bytes(prefixed("team1", ""));
  EXPECT_FALSE(accepted(empty_record));
  EXPECT_FALSE(accepted(Bytes{'t', 'e', 'a', 'm'}));
}

TEST(LeaseProofCheck, OnlyAProofForThisCheckOfThisConnectionGivesItsEnd) {
  test::AccountSigner signer;
  const std::string host = "0123456789abcdef";
  const std::string conn = connection_id(3);
  const std::string nonce = connection_id(99);
  // Key, host, connection and nonce stay fixed on the reader's side, so each refusal below comes
  // from the proof.
  auto read = [&](const std::string& proof) { return read_lease_proof(signer.public_key(), host, conn, nonce, proof); };
  EXPECT_EQ(read(lease_proof(signer, host, conn, nonce, kNow + 40)), kNow + 40);
  EXPECT_FALSE(read(lease_proof(signer, "another", conn, nonce, kNow + 40)));
  EXPECT_FALSE(read(lease_proof(signer, host, connection_id(4), nonce, kNow + 40)));
  EXPECT_FALSE(read(lease_proof(signer, host, conn, connection_id(98), kNow + 40)));
  test::AccountSigner other;
  EXPECT_FALSE(read(lease_proof(other, host, conn, nonce, kNow + 40)));
  Bytes proof = *hex::decode(lease_proof(signer, host, conn, nonce, kNow + 40));
  EXPECT_FALSE(read(hex::encode(test::AccountSigner::with_non_canonical_signature(proof))));
  EXPECT_FALSE(read("zz"));
  // Correctly signed by the right key, but as a team pass, so it must not be taken for a lease
  // proof.
  EXPECT_FALSE(read(hex::encode(signer.signed_bytes(prefixed("team1", "{}")))));
  // Longer than 8192 characters: refused before it is decoded.
  std::string padded = lease_proof(signer, host, conn, nonce, kNow + 40);
  std::string long_text = padded + std::string(8193 - padded.size(), ' ');
  EXPECT_FALSE(read(long_text));
  // The same proof and padding, one character shorter than the refused text, shows that 8192 is
  // still allowed and that the white space was not the reason.
  EXPECT_EQ(read(padded + std::string(8192 - padded.size(), ' ')), kNow + 40) << "white space around hex is allowed";
  // Written by hand because the helper is given whole seconds. The other fields fit and the
  // signature is valid, so the fractional end is what is refused.
  std::string until_text = R"({"hostId":")" + host + R"(","connectionId":")" + conn + R"(","nonce":")" + nonce +
                           R"(","until":1.5})";
  EXPECT_FALSE(read(hex::encode(signer.signed_bytes(prefixed("lease1", until_text)))));
}

TEST(TeamEntries, EachTableLosesWhatHasEnded) {
  base::ManualClock clock;
  clock.set_wall(wall_at(kNow));
  TeamRegistrationTable seen;
  seen["lasting"] = *grant_expiry_deadline(kNow + 30, clock);
  // Here and in the next entry one clock passes its end after 2 s while the other has 30 s, so a
  // prune that looked at one clock would keep one of them.
  seen["wall passed"] = Lease{kNow + 2, clock.now() + 30s};
  seen["deadline passed"] = Lease{kNow + 30, clock.now() + 2s};
  TeamCheckTable checks;
  checks["5 s"] = TeamCheckEntry{clock.now(), {"a"}};
  // After the 5 s step this entry is one nanosecond over the limit, while the one above is exactly
  // 5 s old and stays.
  checks["5 s and a nanosecond"] = TeamCheckEntry{clock.now() - 1ns, {"a"}};
  // Still 5 s ahead of the clock after the step. An unsigned age would wrap to a huge value and
  // remove it.
  checks["from the future"] = TeamCheckEntry{clock.now() + 10s, {"a"}};
  TeamConnectionTable connections;
  auto add = [&](const std::string& id, std::optional<Lease> lease) {
    auto [tx, rx] = base::make_watch<std::optional<Lease>>(lease);
    connections.emplace(id, TeamConnectionEntry{std::move(tx), std::nullopt});
    // The caller must keep this receiver: the sender lives in the table, and an entry nobody
    // watches is pruned.
    return rx;
  };
  auto watched = add("watched", grant_expiry_deadline(kNow + 30, clock));
  // No lease yet means that the first answer is still awaited, so there is no end to compare and
  // the entry stays.
  auto unanswered = add("not answered yet", std::nullopt);
  { auto gone = add("unwatched", grant_expiry_deadline(kNow + 30, clock)); }
  auto wall = add("wall passed", Lease{kNow + 2, clock.now() + 30s});
  auto deadline = add("deadline passed", Lease{kNow + 30, clock.now() + 2s});

  clock.advance(5s);  // wall and monotonic clocks move together
  prune_team_registrations(seen, clock);
  prune_team_entries(checks, clock);
  prune_team_connections(connections, clock);

  // The lists are compared in order, so the expected names stand in the order in which the tables
  // iterate, by key.
  auto keys = [](const auto& table) {
    std::vector<std::string> out;
    for (const auto& entry : table) out.push_back(entry.first);
    return out;
  };
  EXPECT_EQ(keys(seen), (std::vector<std::string>{"lasting"}));
  EXPECT_EQ(keys(checks), (std::vector<std::string>{"5 s", "from the future"}));
  EXPECT_EQ(keys(connections), (std::vector<std::string>{"not answered yet", "watched"}));
  // Pruning destroys the entry and its sender, and that closes the watch: this is how a connection
  // learns that its lease has ended.
  EXPECT_TRUE(wall.closed());
  EXPECT_TRUE(deadline.closed());
  EXPECT_FALSE(watched.closed());
}

}  // namespace
}  // namespace corvanel::daemon
