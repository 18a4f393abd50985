// The pending pairing claim and the admission order of a personal computer,
// on real files in a temporary home.
#include "daemon/host/pairing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/hex.hpp"
#include "core/pairing.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::CapturedStderr;
using testing::TempHome;
using testing::write_file;

// 32 hex digits, so 16 bytes. The refused offers below differ from it by one byte: changed,
// missing or added.
constexpr char kSecretHex[] = "00112233445566778899aabbccddeeff";

// Repeats n through the whole key, so different n give different devices and the hex text is easy
// to predict.
Key device_key(std::uint8_t n) {
  Key key{};
  key.fill(n);
  return key;
}

// std::copy checks no bounds, so secret_hex must not decode to more bytes than claim.secret holds.
Bytes claim_of(std::string_view secret_hex, std::string name) {
  pairing::Claim claim;
  auto secret = hex::decode(secret_hex).value();
  std::copy(secret.begin(), secret.end(), claim.secret.begin());
  claim.name = std::move(name);
  return claim.encode();
}

// The offer is written as raw text, so a test controls exactly what claim_pairing finds. devices()
// loads the list from disk at each call and therefore shows what was really saved, not a state
// kept in memory.
class Pairing : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensure_home_folders(home.paths()).ok()); }
  std::filesystem::path offer() const { return home.file("pairing.json"); }
  void write_offer(std::string_view secret, std::uint64_t expires) {
    // The secret goes into the JSON unescaped, so the caller must pass text that is already valid
    // inside a JSON string.
    write_file(offer(), R"({"secret":")" + std::string(secret) + R"(","expires":)" + std::to_string(expires) + "}");
  }
  std::vector<Device> devices() const { return load_devices(home.paths()).value(); }
  TempHome home;
};

TEST_F(Pairing, TheRightSecretAddsTheDeviceAndUsesUpTheCode) {
  write_offer(kSecretHex, now_seconds() + 300);
  CapturedStderr err;
  EXPECT_TRUE(claim_pairing(home.paths(), claim_of(kSecretHex, "Pixel"), device_key(1)));
  EXPECT_EQ(err.text(), "paired a new device: Pixel (" + hex::encode(device_key(1)) + ")\n");
  EXPECT_FALSE(std::filesystem::exists(offer()));
  ASSERT_EQ(devices().size(), 1u);
  EXPECT_EQ(devices()[0].name, "Pixel");
  EXPECT_EQ(devices()[0].public_key, hex::encode(device_key(1)));
  // The offer's expiry limits the code, not the device: it is not carried over into the entry.
  EXPECT_EQ(devices()[0].until, 0u);
  // Used up: the same secret admits nobody else.
  EXPECT_FALSE(claim_pairing(home.paths(), claim_of(kSecretHex, "other"), device_key(2)));
  EXPECT_EQ(devices().size(), 1u);
}

TEST_F(Pairing, AClaimWithoutANameIsListedAsDevice) {
  write_offer(kSecretHex, now_seconds() + 300);
  EXPECT_TRUE(claim_pairing(home.paths(), claim_of(kSecretHex, ""), device_key(1)));
  EXPECT_EQ(devices().at(0).name, "device");
}

TEST_F(Pairing, OffersThatAdmitNobody) {
  std::uint64_t now = now_seconds();
  auto offer_text = [](std::string secret, std::uint64_t expires) {
    return R"({"secret":")" + secret + R"(","expires":)" + std::to_string(expires) + "}";
  };
  Bytes right = claim_of(kSecretHex, "d");
  std::string junk = "pair2 not a claim at all";
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nothing: no pairing.json
    Bytes claim;
    bool file_stays;
  };
  // A claim or offer that does not fit leaves the file, so the right phone can still use a good
  // code. An expired offer is removed, even when the secret is wrong too, so expiry does not
  // depend on the secret matching. The end is exclusive: an offer with expires equal to now is
  // already over.
  const Case cases[] = {
      {"no offer", std::nullopt, right, false},
      {"not a claim", offer_text(kSecretHex, now + 300), Bytes(junk.begin(), junk.end()), true},
      {"not an offer", R"({"secret":")" + std::string(kSecretHex) + "\"}", right, true},
      {"secret not hex", offer_text("zz112233445566778899aabbccddeeff", now + 300), right, true},
      {"another secret", offer_text("ff112233445566778899aabbccddeeff", now + 300), right, true},
      {"fifteen bytes", offer_text("112233445566778899aabbccddeeff", now + 300), right, true},
      {"seventeen bytes", offer_text(std::string(kSecretHex) + "00", now + 300), right, true},
      {"expires now", offer_text(kSecretHex, now), right, false},
      {"expired", offer_text(kSecretHex, now - 1), right, false},
      {"expired, wrong secret", offer_text("ff112233445566778899aabbccddeeff", now - 1), right, false},
  };
  for (const auto& c : cases) {
    // Several cases leave their file behind, and the "no offer" case must find none.
    std::filesystem::remove(offer());
    if (c.file) write_file(offer(), *c.file);
    CapturedStderr err;
    EXPECT_FALSE(claim_pairing(home.paths(), c.claim, device_key(1))) << c.name;
    // A refusal is silent; the line on stderr belongs to a successful pairing.
    EXPECT_EQ(err.text(), "") << c.name;
    EXPECT_EQ(std::filesystem::exists(offer()), c.file_stays) << c.name;
    EXPECT_TRUE(devices().empty()) << c.name;
  }
}

TEST_F(Pairing, TheSecretMayHaveWhiteSpaceAroundIt) {
  // The C++ literal "\\n" puts the JSON escape \n into the file, so the secret that is read ends
  // in a real line break.
  write_offer(std::string("  ") + kSecretHex + "\\n", now_seconds() + 2);
  EXPECT_TRUE(claim_pairing(home.paths(), claim_of(kSecretHex, "d"), device_key(1)));
}

// Four threads claim one code with four different keys. If checking the offer and using it up were
// not one step, two of them could both find it valid; ten rounds give such a race more chances to
// show.
TEST_F(Pairing, OfTwoClaimsAtOnceExactlyOneGetsIn) {
  for (int round = 0; round < 10; ++round) {
    // Without this the device of the round before would still be listed and the size would be 2.
    std::filesystem::remove(home.file("devices.json"));
    write_offer(kSecretHex, now_seconds() + 300);
    CapturedStderr err;
    std::atomic<int> admitted{0};
    std::vector<std::thread> claims;
    for (std::uint8_t n = 1; n <= 4; ++n) {
      // n is captured by value because the loop changes it while the threads run. The rest may be
      // captured by reference, as all threads are joined before those variables go away.
      claims.emplace_back([&, n] {
        if (claim_pairing(home.paths(), claim_of(kSecretHex, "d"), device_key(n))) ++admitted;
      });
    }
    for (auto& claim : claims) claim.join();
    EXPECT_EQ(admitted.load(), 1);
    EXPECT_EQ(devices().size(), 1u);
    std::string logged = err.text();
    // Each admission logs one line, so the count of line breaks must agree with the one admitted
    // claim.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  }
}

TEST_F(Pairing, AdmissionTriesTheListBeforeThePendingCode) {
  Key listed = device_key(1);
  ASSERT_TRUE(add_device(home.paths(), "listed", listed).ok());
  write_offer(kSecretHex, now_seconds() + 300);
  AdmitDevice admit(home.paths(), "host", std::nullopt);
  EXPECT_TRUE(admit(listed, claim_of(kSecretHex, "again")));
  EXPECT_TRUE(std::filesystem::exists(offer()));  // not used up by a listed device
  // Neither listed nor holding a claim, the device is refused, and the refusal must leave the
  // offer for the next line.
  EXPECT_FALSE(admit(device_key(2), Bytes{}));
  EXPECT_TRUE(admit(device_key(2), claim_of(kSecretHex, "new")));
  // The code was used up by the line before, so only the list can admit the device now.
  EXPECT_TRUE(admit(device_key(2), claim_of(kSecretHex, "new")));  // now by the list
}

TEST_F(Pairing, TimedEntriesCountOnlyWithAnAccountKey) {
  Key timed = device_key(3);
  ASSERT_TRUE(add_timed_device(home.paths(), "timed", timed, now_seconds() + 600).ok());
  Key account{};
  // Both admitters read the same home and differ only in whether they are given an account key.
  AdmitDevice with_account(home.paths(), "host", account);
  AdmitDevice without(home.paths(), "host", std::nullopt);
  EXPECT_TRUE(with_account(timed, Bytes{}));
  EXPECT_FALSE(without(timed, Bytes{}));
  write_offer(kSecretHex, now_seconds() + 300);
  EXPECT_TRUE(without(timed, claim_of(kSecretHex, "timed")));  // a pending code still lists it for good
}

TEST_F(Pairing, AnAccountPassIsAskedFirstAndOnlyWithAnAccountKey) {
  int asked = 0;
  // Admits everybody and counts its calls. Device 9 is on no list and brings an empty claim, so
  // only this pass can let it in.
  auto pass = [&](ByteView, const Key&) {
    ++asked;
    return true;
  };
  AdmitDevice with_account(home.paths(), "host", Key{}, pass);
  AdmitDevice without(home.paths(), "host", std::nullopt, pass);
  EXPECT_TRUE(with_account(device_key(9), Bytes{}));
  EXPECT_FALSE(without(device_key(9), Bytes{}));
  // One call for two admissions: without an account key the pass is not even consulted.
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace corvanel::daemon
