// The app's one pairing offer against a real daemon home: pairing.json as
// the daemon's library writes it and as a phone's claim uses it up.

#include "desktop/src/phones/pairing.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <boost/json/serialize.hpp>

#include "core/hex.hpp"
#include "daemon/host/config.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/host/pairing.hpp"
#include "daemon/host/pending_pairing.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::CapturedStderr;
using daemon::testing::ScopedEnv;
using daemon::testing::TempHome;

daemon::Config personal() {
  return daemon::Config{.relay = "wss://relay.example/", .host_id = "host-1", .host_token = "ht",
                        .dial_token = "dial token"};
}

struct PairingRig {
  TempHome home;
  ScopedEnv english{"CORVANEL_LANG", "en"};
  std::atomic<std::uint64_t> now = 1'700'000'000'123;
  Pairing pairing{[this] { return now.load(); }};

  PairingRig() { EXPECT_TRUE(daemon::save_config(home.paths(), personal()).ok()); }

  // The secret pairing.json holds now, if any.
  std::optional<std::string> pending() {
    auto read = daemon::read_pending_pairing(home.paths());
    if (!read) return std::nullopt;
    return read->secret;
  }
  std::vector<std::string> windows() {
    auto open = pairing.open_offer();
    return open ? open->windows : std::vector<std::string>{};
  }
};

// Nothing before the first link.
std::optional<std::string> secret_of(const std::string& link) {
  auto offer = pairing::parse_pairing_uri(link);
  if (!offer) return std::nullopt;
  return hex::encode(offer->secret);
}

TEST(Pairing, TheOfferThroughItsLife) {
  PairingRig r;
  enum class Op { begin, current, renew, revoke, revoke_stale, end, claim, later };
  struct Step {
    Op op;
    const char* window;
    std::uint64_t later_ms;
    // begin, renew: "new" or "same" link as the one before; current: "link"
    // or "null"; the others: "ok" or the error text.
    const char* answer;
    std::vector<std::string> windows;
    // Whether pairing.json holds the link's secret afterwards.
    bool file_holds_link;
  };
  const Step steps[] = {
      {Op::current, "w-a", 0, "null", {}, false},
      {Op::begin, "w-a", 0, "new", {"w-a"}, true},
      {Op::begin, "w-b", 0, "same", {"w-a", "w-b"}, true},
      {Op::begin, "w-a", 0, "same", {"w-a", "w-b"}, true},
      {Op::current, "w-b", 0, "link", {"w-a", "w-b"}, true},
      // A window that never asked for the code is not shown it.
      {Op::current, "w-c", 0, "null", {"w-a", "w-b"}, true},
      // 61 s left: handed out again; 60 s left: replaced, windows kept.
      {Op::later, "", 538'877, "", {"w-a", "w-b"}, true},
      {Op::begin, "w-b", 0, "same", {"w-a", "w-b"}, true},
      {Op::later, "", 1'000, "", {"w-a", "w-b"}, true},
      {Op::begin, "w-b", 0, "new", {"w-a", "w-b"}, true},
      // The replaced link, or a window that does not show the offer, change nothing.
      {Op::revoke_stale, "w-a", 0, "ok", {"w-a", "w-b"}, true},
      {Op::revoke, "w-c", 0, "ok", {"w-a", "w-b"}, true},
      {Op::end, "w-a", 0, "ok", {"w-b"}, true},
      {Op::end, "w-c", 0, "ok", {"w-b"}, true},
      {Op::renew, "w-b", 0, "new", {"w-b"}, true},
      // The phone uses the code: shown nowhere, though the offer stays.
      {Op::claim, "", 0, "", {"w-b"}, false},
      {Op::current, "w-b", 0, "null", {"w-b"}, false},
      {Op::begin, "w-b", 0, "new", {"w-b"}, true},
      {Op::begin, "w-a", 0, "same", {"w-b", "w-a"}, true},
      {Op::revoke, "w-a", 0, "ok", {}, false},
      {Op::current, "w-a", 0, "null", {}, false},
      {Op::begin, "w-a", 0, "new", {"w-a"}, true},
      {Op::begin, "w-b", 0, "same", {"w-a", "w-b"}, true},
      {Op::end, "w-b", 0, "ok", {"w-a"}, true},
      {Op::end, "w-a", 0, "ok", {}, false},
      // Past its until the offer is shown no more, whatever the file says.
      {Op::begin, "w-a", 0, "new", {"w-a"}, true},
      {Op::later, "", 600'000, "", {"w-a"}, true},
      {Op::current, "w-a", 0, "null", {"w-a"}, true},
  };
  std::string link;
  std::string stale;
  std::uint64_t until = 0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    std::string answer;
    switch (step.op) {
      case Op::begin:
      case Op::renew: {
        auto offer = step.op == Op::begin ? r.pairing.start_pairing(r.home.paths(), step.window)
                                          : r.pairing.renew_pairing(r.home.paths(), step.window);
        ASSERT_TRUE(offer.ok()) << offer.error().message;
        answer = offer->url == link ? "same" : "new";
        if (answer == "new") {
          stale = link;
          link = offer->url;
          EXPECT_EQ(offer->until, (r.now / 1000 * 1000) + 600'000);
          until = offer->until;
        }
        EXPECT_EQ(offer->until, until);
        EXPECT_EQ(offer->until % 1000, 0u);
        EXPECT_TRUE(offer->svg.starts_with("<?xml "));
        break;
      }
      case Op::current: {
        auto current = r.pairing.current_pairing(r.home.paths(), step.window);
        answer = !current ? "null" : *current == link ? "link" : "other " + *current;
        break;
      }
      case Op::revoke:
      case Op::revoke_stale: {
        auto revoked = r.pairing.revoke_pairing(r.home.paths(), step.window, step.op == Op::revoke ? link : stale);
        answer = revoked ? "ok" : revoked.error().message;
        break;
      }
      case Op::end:
        r.pairing.end_pairing(r.home.paths(), step.window);
        answer = "ok";
        break;
      case Op::claim: {
        CapturedStderr quiet;
        pairing::Claim claim{pairing::parse_pairing_uri(link).value().secret, "phone"};
        Key phone{};
        phone.fill(7);
        EXPECT_TRUE(daemon::claim_pairing(r.home.paths(), claim.encode(), phone));
        break;
      }
      case Op::later:
        r.now += step.later_ms;
        break;
    }
    EXPECT_EQ(answer, step.answer);
    EXPECT_EQ(r.windows(), step.windows);
    EXPECT_EQ(r.pending().has_value() && r.pending() == secret_of(link), step.file_holds_link) << r.pending().value_or("no pairing.json");
  }
}

TEST(Pairing, RenewWithdrawsTheOldSecretBeforeWritingANewOne) {
  PairingRig r;
  auto first = r.pairing.start_pairing(r.home.paths(), "w-a");
  ASSERT_TRUE(first.ok());
  // A configuration that lost its dial token: no new secret can be written.
  auto broken = personal();
  broken.dial_token.reset();
  ASSERT_TRUE(daemon::save_config(r.home.paths(), broken).ok());
  auto renewed = r.pairing.renew_pairing(r.home.paths(), "w-a");
  ASSERT_FALSE(renewed.ok());
  EXPECT_EQ(renewed.error().message,
            "the configuration has no dial token; run `corvaneld init` again with --dial-token");
  EXPECT_EQ(r.pending(), std::nullopt);
  EXPECT_FALSE(r.pairing.open_offer().has_value());
}

TEST(Pairing, ComputersThatCannotOfferACode) {
  struct Case {
    const char* name;
    std::optional<daemon::Config> config;  // none: no config.json
    std::string begin;                     // what pair_begin and pair_renew answer
  };
  auto team = personal();
  team.team_id = "t1";
  const Case cases[] = {
      {"team", team, "Team computers require account access."},
      {"not set up", std::nullopt, "This computer has not been enabled yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    ScopedEnv english("CORVANEL_LANG", "en");
    Pairing pairing;
    if (c.config) {
      ASSERT_TRUE(daemon::save_config(home.paths(), *c.config).ok());
    }
    auto begun = pairing.start_pairing(home.paths(), "w-a");
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error().message, c.begin);
    auto renewed = pairing.renew_pairing(home.paths(), "w-a");
    ASSERT_FALSE(renewed.ok());
    EXPECT_EQ(renewed.error().message, c.begin);
    EXPECT_EQ(pairing.current_pairing(home.paths(), "w-a"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(home.file("pairing.json")));
  }
  // A configuration that cannot be read: its error, and no code shown.
  TempHome home;
  std::filesystem::create_directories(home.file("config.json"));
  Pairing pairing;
  auto begun = pairing.start_pairing(home.paths(), "w-a");
  ASSERT_FALSE(begun.ok());
  EXPECT_NE(begun.error().message.find("config.json"), std::string::npos) << begun.error().message;
  EXPECT_EQ(pairing.current_pairing(home.paths(), "w-a"), std::nullopt);
}

TEST(Pairing, ARevokeThatLeavesTheSecretInPlaceFailsAndKeepsTheOffer) {
  PairingRig r;
  auto offer = r.pairing.start_pairing(r.home.paths(), "w-a");
  ASSERT_TRUE(offer.ok());
  // The device-files lock cannot be taken, so nothing is withdrawn.
  std::filesystem::remove(r.home.file("devices.lock"));
  std::filesystem::create_directories(r.home.file("devices.lock"));
  auto revoked = r.pairing.revoke_pairing(r.home.paths(), "w-a", offer->url);
  ASSERT_FALSE(revoked.ok());
  EXPECT_EQ(revoked.error().message, "Could not revoke the pairing code.");
  EXPECT_EQ(r.windows(), std::vector<std::string>{"w-a"});
  EXPECT_EQ(r.pairing.current_pairing(r.home.paths(), "w-a"), offer->url);
}

TEST(Pairing, ACodeThatCannotBeDrawnIsWithdrawnAtOnce) {
  PairingRig r;
  // A host id too long for any QR symbol of the link.
  auto config = personal();
  config.host_id = std::string(3000, 'h');
  ASSERT_TRUE(daemon::save_config(r.home.paths(), config).ok());
  for (bool renew : {false, true}) {
    SCOPED_TRACE(renew ? "renew" : "begin");
    auto offer = renew ? r.pairing.renew_pairing(r.home.paths(), "w-a") : r.pairing.start_pairing(r.home.paths(), "w-a");
    ASSERT_FALSE(offer.ok());
    EXPECT_TRUE(offer.error().message.starts_with("cannot draw the code: ")) << offer.error().message;
    EXPECT_FALSE(std::filesystem::exists(r.home.file("pairing.json")));
    EXPECT_FALSE(r.pairing.open_offer().has_value());
  }
}

TEST(Pairing, TheAnswerIsUrlSvgAndUntilInThisOrder) {
  EXPECT_EQ(boost::json::serialize(pair_offer_json(PairOffer{"corvanel://pair?v=1", "<svg/>", 1'700'000'600'000})),
            R"({"url":"corvanel://pair?v=1","svg":"<svg/>","until":1700000600000})");
}

}  // namespace
}  // namespace corvanel::desktop
