// Phones admitted by an account pass, on real files in a temporary home.
#include "daemon/host/account_device.hpp"

#include <gtest/gtest.h>

#include "core/account_pass.hpp"
#include "core/hex.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "tests/support/account_signer.hpp"

namespace corvanel::daemon {
namespace {

using testing::CapturedStderr;
using testing::TempHome;
using testing::write_file;

// One byte repeated over the whole key, so different arguments give different keys: phone_key(5)
// and phone_key(6) stand for two devices.
Key phone_key(std::uint8_t n) {
  Key key{};
  key.fill(n);
  return key;
}

// A temporary home, one account and one phone. Each test builds a pass, offers it through admit()
// and then reads the list back from disk, so what is checked is what was saved and not a value
// kept in memory.
class AccountDevice : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensure_home_folders(home.paths()).ok()); }
  std::vector<Device> devices() const { return load_devices(home.paths()).value(); }
  // With only an end given, the pass fits what admit() expects: same account, same host and the
  // fixture's phone. A test changes one argument to get one mismatch.
  Bytes pass(std::uint64_t until, std::string_view name = "Pixel", std::string_view host = "host-1") const {
    return signer.pass(host, phone, until, name);
  }
  // The host name and account key are fixed here, so the outcome depends only on the bytes, the
  // device offering them and the list on disk.
  bool admit(ByteView bytes, const Key& device) const {
    return admit_account_device(home.paths(), "host-1", signer.public_key(), bytes, device);
  }
  TempHome home;
  test::AccountSigner signer;
  Key phone = phone_key(5);
};

TEST_F(AccountDevice, AGoodPassListsThePhoneUntilItsEnd) {
  const std::uint64_t until = now_seconds() + 3600;
  CapturedStderr err;
  EXPECT_TRUE(admit(pass(until), phone));
  // The whole line is compared, so one admission prints exactly one line, with the key in hex as
  // the list holds it.
  EXPECT_EQ(err.text(), "let in a device signed in to your account: Pixel (" + hex::encode(phone) + ")\n");
  ASSERT_EQ(devices().size(), 1u);
  EXPECT_EQ(devices()[0].name, "Pixel");
  EXPECT_EQ(devices()[0].public_key, hex::encode(phone));
  EXPECT_EQ(devices()[0].until, until);
  // The list's clock is read after the test's own, so added should not be below until - 3600. One
  // second of slack is allowed.
  EXPECT_GE(devices()[0].added, until - 3600 - 1);
}

// The tight bounds (now, now + 90 days + 1) are shown on a fixed clock with
// the check itself; here the far side of each bound, away from a second
// changing under the test.
TEST_F(AccountDevice, DeclinesSilentlyAndListsNothing) {
  const std::uint64_t now = now_seconds();
  test::AccountSigner other;
  struct Case {
    const char* what;
    Bytes bytes;
    Key device;
  };
  Bytes forged = pass(now + 60);
  // Changing one bit after signing leaves bytes that the account never signed.
  forged[8] ^= 1;
  // Each of the first five rows is a well-formed pass with one thing wrong. The 120 seconds past
  // the limit keep the second row outside it even if the clock ticks a few times before the check.
  const Case cases[] = {
      {"ended", pass(now - 1), phone},
      {"more than 90 days ahead", pass(now + account::kLongestPass + 120), phone},
      {"another computer", pass(now + 60, "Pixel", "host-2"), phone},
      {"another device's pass", pass(now + 60), phone_key(6)},
      {"another account", other.pass("host-1", phone, now + 60, "Pixel"), phone},
      {"forged", forged, phone},
      {"not a pass", Bytes{'h', 'i'}, phone},
  };
  // One capture spans the whole loop, so a line printed by any row would show up in the comparison
  // below.
  CapturedStderr err;
  for (const Case& c : cases) EXPECT_FALSE(admit(c.bytes, c.device)) << c.what;
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(devices().empty());
}

TEST_F(AccountDevice, AlmostNinetyDaysAheadIsAdmitted) {
  // Time passing before the check only brings the end nearer, so a pass 60 seconds inside the
  // limit stays inside it.
  EXPECT_TRUE(admit(pass(now_seconds() + account::kLongestPass - 60), phone));
}

TEST_F(AccountDevice, AnEmptyNameIsPhoneAndControlsAreDropped) {
  CapturedStderr err;
  EXPECT_TRUE(admit(pass(now_seconds() + 60, ""), phone));
  // Only the escape and bell bytes go; the printable rest of the sequence stays, which gives
  // "[2Jtab". It is signed directly because pass() is tied to the fixture's phone.
  EXPECT_TRUE(admit(signer.pass("host-1", phone_key(6), now_seconds() + 60, "\x1b[2Jtab\x07"), phone_key(6)));
  // Nothing is left once both controls are dropped, so the fallback name has to be chosen after
  // the cleaning and not before.
  EXPECT_TRUE(admit(signer.pass("host-1", phone_key(7), now_seconds() + 60, "\n\x01"), phone_key(7)));
  ASSERT_EQ(devices().size(), 3u);
  EXPECT_EQ(devices()[0].name, "phone");
  EXPECT_EQ(devices()[1].name, "[2Jtab");
  EXPECT_EQ(devices()[2].name, "phone");
  // The printed line must carry the cleaned name too, or a pass could send control sequences to
  // the terminal.
  EXPECT_EQ(err.text().find('\x1b'), std::string::npos);
}

TEST_F(AccountDevice, ALaterPassUpdatesTheEndAndPrintsNothing) {
  const std::uint64_t now = now_seconds();
  // Admitted before the capture starts, so the line for a new device is not counted against the
  // second pass.
  ASSERT_TRUE(admit(pass(now + 60), phone));
  CapturedStderr err;
  EXPECT_TRUE(admit(pass(now + 7200, "Pixel 9"), phone));
  EXPECT_EQ(err.text(), "");
  ASSERT_EQ(devices().size(), 1u);
  EXPECT_EQ(devices()[0].until, now + 7200);
  EXPECT_EQ(devices()[0].name, "Pixel 9");
}

TEST_F(AccountDevice, APhonePairedForGoodKeepsItsEntry) {
  // An entry made by pairing has until 0, meaning no end. The pass below must neither rename it
  // nor give it an end.
  ASSERT_TRUE(add_device(home.paths(), "paired", phone).ok());
  CapturedStderr err;
  EXPECT_TRUE(admit(pass(now_seconds() + 60, "other name"), phone));
  EXPECT_EQ(err.text(), "");
  ASSERT_EQ(devices().size(), 1u);
  EXPECT_EQ(devices()[0].name, "paired");
  EXPECT_EQ(devices()[0].until, 0u);
}

TEST_F(AccountDevice, ADeviceListThatCannotBeReadDeclinesWithALine) {
  write_file(home.file("devices.json"), "not a list");
  CapturedStderr err;
  // The pass itself is good. It is declined because the phone cannot be recorded, and unlike a bad
  // pass this leaves a line for the user.
  EXPECT_FALSE(admit(pass(now_seconds() + 60), phone));
  // Searching backwards from position 0 can only match at the start, so this checks the prefix and
  // leaves the reason after it open.
  EXPECT_EQ(err.text().rfind("account: cannot save the device list: ", 0), 0u) << err.text();
}

// As the daemon's run builds it: the pass is asked first, and a phone it let
// in comes back through the list without a pass until the end.
TEST_F(AccountDevice, ThroughTheAdmissionOfALinkedComputer) {
  AdmitDevice admit_device(home.paths(), "host-1", signer.public_key(),
                           account_pass_admission(home.paths(), "host-1", signer.public_key()));
  CapturedStderr err;
  // Neither listed nor carrying a pass, so there is nothing to admit it by.
  EXPECT_FALSE(admit_device(phone, Bytes{}));
  EXPECT_FALSE(admit_device(phone, pass(now_seconds() + 60, "Pixel", "host-2")));
  EXPECT_TRUE(admit_device(phone, pass(now_seconds() + 60)));
  // Works only because the line before saved an entry with an end; the order of these two calls
  // matters.
  EXPECT_TRUE(admit_device(phone, Bytes{}));
  // The pass names key 5, so another device cannot use it even while key 5 is listed.
  EXPECT_FALSE(admit_device(phone_key(6), pass(now_seconds() + 60)));
  // No account key means not linked. It reads the same home, where the phone's entry has not ended
  // yet.
  AdmitDevice unlinked(home.paths(), "host-1", std::nullopt);
  EXPECT_FALSE(unlinked(phone, Bytes{}));  // an entry with an end counts only when linked
}

}  // namespace
}  // namespace corvanel::daemon
