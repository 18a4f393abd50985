// The kept computers: who sees which, the guards on storing one, what a
// failed write leaves, removing and forgetting, and the device keys.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "core/hex.hpp"
#include "desktop/src/account/sign_in.hpp"
#include "desktop/src/remote/tests/remote_rig.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::mode_of;
using daemon::testing::write_file;
using testing::RemoteRig;

constexpr const char* kAda = "ada@example.com";
constexpr const char* kBob = "bob@example.com";

// A fatal failure here returns only from this helper, and the calling test carries on without an
// account.
void sign_in_as(RemoteRig& rig, const std::string& email) {
  rig.account.standin.set_code(email, "1");
  ASSERT_TRUE(rig.run(sign_in(rig.account.account, email, "1")).ok());
}

// Has neither grant nor owner, which is what sets a paired computer apart from an account one in
// the tests below. Its relays stay empty.
Machine paired(const std::string& id) { return {.id = id, .name = "paired " + id, .dialToken = "pd", .hostKey = "pk"}; }
// The defaults k1 and d1 are what StoringGuards compares: the host key decides whether an account
// computer may be replaced, the dial token whether a renewal still meets the way it started from.
Machine granted(const std::string& id, const std::string& owner, const std::string& host_key = "k1",
                const std::string& dial = "d1") {
  return {.id = id, .name = "account " + id, .relays = {"wss://r"}, .dialToken = dial, .hostKey = host_key,
          .grant = "0a", .grantUntil = 99, .owner = owner};
}
// Carries an owner but no grant, host key, dial token or relays, so it belongs to an account while
// nothing about reaching it is stored.
Machine team(const std::string& id, const std::string& owner) { return {.id = id, .name = "team " + id, .owner = owner}; }

std::vector<std::string> ids(const std::vector<Machine>& machines) {
  std::vector<std::string> out;
  for (const auto& m : machines) out.push_back(m.id);
  return out;
}

std::vector<std::string> entry_ids(const std::vector<MachineEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// Writes the file first and opens the list afterwards, so a test starts from machines that went
// through the real reading. The closing check stops a test from running on a list that was not
// read back whole.
void keep(RemoteRig& rig, const std::vector<Machine>& machines) {
  std::filesystem::create_directories(rig.folder);
  write_file(rig.folder / "machines.json", machines_text(machines));
  rig.open();
  ASSERT_EQ(rig.machines->kept(), machines);
}

TEST(KeptComputers, WhoSeesWhich) {
  const std::string team_id = "team.T.M.1.operator.H";
  struct Case {
    const char* name;
    const char* signed_in;  // nullptr: nobody
    std::vector<std::string> visible;
  };
  const Case cases[] = {
      {"nobody signed in: paired computers only", nullptr, {"p"}},
      {"the account that added them", kAda, {"p", "a", team_id}},
      {"another account", kBob, {"p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteRig rig;
    // Signing in comes before the list is opened, and the list is then asked with that same
    // account object.
    if (c.signed_in) sign_in_as(rig, c.signed_in);
    // The same e-mail at another service address does not own "elsewhere".
    keep(rig, {paired("p"), granted("a", rig.owner(kAda)), team(team_id, rig.owner(kAda)),
               granted("elsewhere", "https://other.example\n" + std::string(kAda))});
    // For ada this gives p, a and the team computer in the order of the file. The entry named
    // elsewhere stays hidden, because an owner is the service address and the e-mail together and
    // only the e-mail matches.
    EXPECT_EQ(entry_ids(rig.run(rig.machines->visible_machines(rig.account.account))), c.visible);
  }
}

TEST(KeptComputers, OnlyPairedComputersNeedNoAccount) {
  RemoteRig rig;
  keep(rig, {paired("p"), paired("q")});
  EXPECT_EQ(entry_ids(rig.run(rig.machines->visible_machines(rig.account.account))),
            (std::vector<std::string>{"p", "q"}));
  // With only paired computers in the list there is no owner to compare, so neither the secret
  // store nor the account service is asked.
  EXPECT_EQ(rig.account.store->lookups(), 0);
  EXPECT_TRUE(rig.account.standin.requests().empty());
}

// Each case puts an initial list in place, makes one save and checks list, file and wake-up. The
// save has two optional guards: the account signal taken earlier, and for a renewal the dial token
// that the kept machine must still have.
TEST(KeptComputers, StoringGuards) {
  const std::string o1 = "https://acct.example\nada@example.com";
  const std::string o2 = "https://acct.example\nbob@example.com";
  struct Case {
    const char* name;
    std::vector<Machine> initial;
    Machine machine;
    // When set, the account's machines are forgotten between taking the signal and saving, as
    // happens when a sign-out overtakes an addition.
    bool signal_moved;
    // Set only for a renewal. With d1 expected, a kept d1 may become d9, but a kept d2 means that
    // somebody replaced the way meanwhile and the save is refused. A kept paired computer is
    // refused even when its token matches.
    std::optional<std::string> expected_dial_token;
    std::string error;  // "" when it is stored
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"a new account computer goes at the end", {paired("p")}, granted("a", o1), false, {}, "", {"p", "a"}},
      {"an account computer does not replace a paired one", {paired("x")}, granted("x", o1), false, {},
       "the computer was paired or replaced", {"x"}},
      {"nor one with another host key", {granted("a", o1, "k1")}, granted("a", o1, "k2"), false, {},
       "the computer was paired or replaced", {"a"}},
      {"the same host key replaces it in place", {granted("a", o1, "k1", "d1"), paired("p")},
       granted("a", o1, "k1", "d2"), false, {}, "", {"a", "p"}},
      {"a paired computer replaces an account one", {granted("a", o1)}, paired("a"), false, {}, "", {"a"}},
      {"the account was disconnected meanwhile", {}, granted("a", o1), true, {}, "signed out while adding the computer",
       {}},
      {"a renewal of the kept way", {granted("a", o1, "k1", "d1")}, granted("a", o1, "k1", "d9"), false, "d1", "",
       {"a"}},
      {"a renewal after the way changed", {granted("a", o1, "k1", "d2")}, granted("a", o1), false, "d1",
       "the computer was removed or replaced", {"a"}},
      {"a renewal after it was removed", {}, granted("a", o1), false, "d1", "the computer was removed or replaced", {}},
      {"a renewal of a paired computer", {paired("a")}, granted("a", o1), false, "pd",
       "the computer was removed or replaced", {"a"}},
      {"a renewal for another owner", {granted("a", o1)}, granted("a", o2), false, "d1",
       "the computer was paired or replaced", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteRig rig;
    keep(rig, c.initial);
    // Has to be taken before the forgetting below, because it reports a move only relative to the
    // moment it was taken.
    std::optional<AccountSubscription> since = rig.machines->account_signal();
    if (c.signal_moved) {
      ASSERT_TRUE(rig.run(rig.machines->forget_account_machines()).ok());
      ASSERT_TRUE(since->moved());
    }
    // Read after the optional forgetting, so that the comparison at the end measures the save
    // alone.
    const std::string before = rig.file();
    // Subscribed ahead of the save, so that the save is news to it and the wait for a change below
    // can end.
    auto wakes = rig.machines->connections();
    auto stored = rig.run(rig.machines->save_machine_key(c.machine, since, c.expected_dial_token));
    EXPECT_EQ(ids(rig.machines->kept()), c.after);
    if (c.error.empty()) {
      ASSERT_TRUE(stored.ok()) << stored.error().message;
      EXPECT_EQ(rig.file(), machines_text(rig.machines->kept()));
      // The whole record is compared, so a replacement must not mix old and new fields: when a
      // paired computer takes the place of an account one, the old grant and owner are gone.
      EXPECT_EQ(*rig.machines->find_machine(c.machine.id), c.machine);
      EXPECT_TRUE(rig.run(wakes.changed()));
    } else {
      ASSERT_FALSE(stored.ok());
      EXPECT_EQ(stored.error().message, c.error);
      // A refused save must leave the file byte for byte as it was, not merely equal in meaning.
      EXPECT_EQ(rig.file(), before);
    }
  }
}

TEST(KeptComputers, FailedWriteChangesNothing) {
  RemoteRig rig;
  keep(rig, {paired("p")});
  const std::string before = rig.file();
  // A folder in the file's place: no rename can replace it, not even root's.
  std::filesystem::rename(rig.folder / "machines.json", rig.folder / "kept");
  std::filesystem::create_directories(rig.folder / "machines.json" / "inside");
  // With neither a signal nor an expected dial token the guards do not apply, so the only thing
  // that can fail here is the write.
  auto stored = rig.run(rig.machines->save_machine_key(paired("q"), std::nullopt, std::nullopt));
  ASSERT_FALSE(stored.ok());
  EXPECT_TRUE(stored.error().message.starts_with("the list of computers could not be saved: ")) << stored.error().message;
  EXPECT_EQ(ids(rig.machines->kept()), (std::vector<std::string>{"p"}));
  // Removal depends on the write as well: when that fails, p stays in the list and no event is
  // sent, so the page is not told of a change that did not happen.
  auto removed = rig.run(rig.machines->remove_machine(rig.events, "p"));
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(ids(rig.machines->kept()), (std::vector<std::string>{"p"}));
  EXPECT_TRUE(rig.events.sent().empty());

  std::filesystem::remove_all(rig.folder / "machines.json");
  std::filesystem::rename(rig.folder / "kept", rig.folder / "machines.json");
  EXPECT_EQ(rig.file(), before);
  // The same save succeeds once the file can be replaced again, which shows that the failure left
  // nothing behind that blocks later writes.
  ASSERT_TRUE(rig.run(rig.machines->save_machine_key(paired("q"), std::nullopt, std::nullopt)).ok());
  EXPECT_EQ(ids(rig.machines->kept()), (std::vector<std::string>{"p", "q"}));
}

// A list that fails the strict reading counts as empty for this run, but opening must not write
// that empty list back, or the user's file would be lost. The comparison with the original text
// checks this.
TEST(KeptComputers, UnreadableFileStartsEmptyAndIsLeftAlone) {
  for (const char* text : {R"([{"id":"a","name":"n","relays":[],"dialToken":"d"}])", "[] x", ""}) {
    RemoteRig rig;
    std::filesystem::create_directories(rig.folder);
    write_file(rig.folder / "machines.json", text);
    rig.open();
    EXPECT_TRUE(rig.machines->kept().empty()) << text;
    EXPECT_EQ(rig.file(), text);
  }
}

TEST(KeptComputers, RemovingAndForgetting) {
  RemoteRig rig;
  const std::string mine = rig.owner(kAda);
  // The id p is kept twice on purpose: one removal has to drop both entries, leaving a and the
  // team computer.
  keep(rig, {paired("p"), granted("a", mine), team("team.T.M.1.viewer.H", mine), paired("p")});
  // A paired computer's key lies in the store under "computer " and its id, so removing p must
  // delete this entry too.
  rig.account.store->put(kAppId, "computer p", std::string(64, '1'));

  // Removing an id that is not kept succeeds and still sends machines-changed, so the count of
  // events is already one before p is removed.
  ASSERT_TRUE(rig.run(rig.machines->remove_machine(rig.events, "nobody")).ok());
  EXPECT_EQ(rig.events.sent(), (std::vector<std::string>{"machines-changed"}));
  ASSERT_TRUE(rig.run(rig.machines->remove_machine(rig.events, "p")).ok());
  EXPECT_EQ(ids(rig.machines->kept()), (std::vector<std::string>{"a", "team.T.M.1.viewer.H"}));
  EXPECT_FALSE(rig.account.store->entry(kAppId, "computer p"));
  EXPECT_EQ(rig.events.sent().size(), 2u);

  // A paired computer is added so that the forgetting below has something it must spare.
  ASSERT_TRUE(rig.run(rig.machines->save_machine_key(paired("q"), std::nullopt, std::nullopt)).ok());
  auto since = rig.machines->account_signal();
  // One call does four things checked here: it moves the account signal, drops the machines with
  // an owner, writes the shortened list and sends account-changed.
  ASSERT_TRUE(rig.run(rig.machines->emit_account_changed(rig.events)).ok());
  EXPECT_TRUE(since.moved());
  EXPECT_EQ(ids(rig.machines->kept()), (std::vector<std::string>{"q"}));
  EXPECT_EQ(rig.file(), machines_text({paired("q")}));
  EXPECT_EQ(rig.events.sent().back(), "account-changed");
}

TEST(DeviceKeys, TheAppKeyInTheStore) {
  RemoteRig rig;
  // Two first uses at once make one key between them.
  auto first = rig.account.runtime.start(rig.machines->app_device_key());
  auto second = rig.account.runtime.start(rig.machines->app_device_key());
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->public_key, b->public_key);
  // Equal public keys alone would not show that the second call waited for the first. A single
  // store write does: one call made the key and the other used it.
  EXPECT_EQ(rig.account.store->stores(), 1);
  // The entry is the private key, one space and the public key, both in hex. The damaged cases of
  // the next test break this form.
  EXPECT_EQ(rig.account.store->entry(kAppId, "computer account"),
            hex::encode(ByteView(a->private_key)) + " " + hex::encode(ByteView(a->public_key)));
  auto again = rig.run(rig.machines->app_device_key());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->private_key, a->private_key);
  // With a secret store in use, the key must not be written to a file as well.
  EXPECT_FALSE(std::filesystem::exists(rig.folder / "account-device.key"));
}

// Making a new key is right only when the store answers that there is none. If an unreachable
// store or a damaged entry were treated the same way, the key kept there would be overwritten.
TEST(DeviceKeys, AStoreThatCannotBeReadNeverLeadsToANewKey) {
  struct Case {
    const char* name;
    std::function<void(FakeSecretStore&)> prepare;
    std::string error;
  };
  const Case cases[] = {
      {"unreachable", [](FakeSecretStore& s) { s.set_unreachable(true); },
       std::string("the key could not be read from the keychain: ") + FakeSecretStore::kUnreachable},
      {"one key without a space", [](FakeSecretStore& s) { s.put(kAppId, "computer account", std::string(64, 'a')); },
       "the app's key is damaged"},
      {"a side that is not a key",
       [](FakeSecretStore& s) { s.put(kAppId, "computer account", std::string(64, 'a') + " xyz"); },
       "the app's key is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteRig rig;
    c.prepare(*rig.account.store);
    // Taken before the call, so that the last comparison can show that even a damaged entry is
    // left as it was.
    auto before = rig.account.store->entry(kAppId, "computer account");
    auto key = rig.run(rig.machines->app_device_key());
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().message, c.error);
    EXPECT_EQ(rig.account.store->stores(), 0);
    // Lifts the simulated failure so that the entry can be compared.
    rig.account.store->set_unreachable(false);
    EXPECT_EQ(rig.account.store->entry(kAppId, "computer account"), before);
  }
}

// A list holding a key, as kept without a keychain: used when only its
// owner may read it; made private, with its folder, when others may; not
// used when it is another user's.
TEST(DeviceKeys, AListHoldingAKeyIsMadePrivateOrRefused) {
  struct Case {
    const char* name;
    // Modes of the file and its folder before opening. If either grants access to others, both are
    // expected at 0600 and 0700 afterwards, provided the list is used.
    mode_t file_mode;
    mode_t folder_mode;
    bool others_own_it;
    bool used;
    std::string log;  // the start of the log's first line; empty: none
  };
  const Case cases[] = {
      {"0600 in a private folder", 0600, 0700, false, true, ""},
      {"0640", 0640, 0700, false, true, "made "},
      {"0644", 0644, 0700, false, true, "made "},
      {"0600 in a folder others may read", 0600, 0755, false, true, "made "},
      {"0644 in a folder others may read", 0644, 0755, false, true, "made "},
      {"another user's", 0600, 0700, true, false, "not using "},
  };
  Machine with_key = paired("p");
  with_key.deviceKey = hex::encode(ByteView(Key{}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a secret store service, device keys are kept in the list itself, which is why its
    // modes matter here.
    RemoteRig rig(std::nullopt);
    const auto file = rig.folder / "machines.json";
    std::filesystem::create_directories(rig.folder);
    write_file(file, machines_text({with_key}));
    // Set explicitly after creation, because the modes given when a file or folder is created are
    // narrowed by the process's umask.
    ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(rig.folder.c_str(), c.folder_mode), 0);
    // Giving a file away needs privileges. The skip ends the whole test, not just this case, so
    // the case has to stay last for the other five to run everywhere.
    if (c.others_own_it && ::chown(file.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs to be root to give a file away";
    // Starts capturing before the list is opened, since the notice is written during opening.
    daemon::testing::CapturedStderr log;
    rig.open(std::nullopt);
    const std::string said = log.text();
    EXPECT_EQ(rig.machines->kept().size(), c.used ? 1u : 0u);
    if (c.log.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_TRUE(said.starts_with(c.log)) << said;
    }
    // A used list ends at 0600 in a 0700 folder. A refused one keeps the modes it had, since
    // another user's file is not to be changed.
    EXPECT_EQ(mode_of(file), c.used ? 0600u : c.file_mode);
    EXPECT_EQ(mode_of(rig.folder), c.used ? 0700u : c.folder_mode);
  }
}

TEST(DeviceKeys, KeysInFilesForTestHomes) {
  RemoteRig rig(std::nullopt);
  auto made = rig.run(rig.machines->app_device_key());
  ASSERT_TRUE(made.ok()) << made.error().message;
  const auto file = rig.folder / "account-device.key";
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(rig.folder), 0700u);
  EXPECT_EQ(daemon::testing::read_file(file),
            hex::encode(ByteView(made->private_key)) + " " + hex::encode(ByteView(made->public_key)));
  EXPECT_EQ(rig.run(rig.machines->app_device_key())->public_key, made->public_key);

  Key device{};
  device.fill(7);
  ASSERT_TRUE(rig.run(rig.machines->store_paired_machine(paired("p"), device)).ok());
  EXPECT_EQ(rig.machines->find_machine("p")->deviceKey, hex::encode(ByteView(device)));
  EXPECT_EQ(rig.run(rig.machines->load_machine_key(*rig.machines->find_machine("p"))).value(), device);
  // Neither reading nor writing may touch the secret store when keys are kept in files, so the sum
  // of both counters stays zero.
  EXPECT_EQ(rig.account.store->lookups() + rig.account.store->stores(), 0);

  ::chmod(file.c_str(), 0640);
  // Unlike the list of computers, which is tightened and used, the app's key file is refused once
  // its group may read it.
  auto refused = rig.run(rig.machines->app_device_key());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the app's key file may be read by others: " + file.string());
  ::chmod(file.c_str(), 0600);
  // The mode is back at 0600, so this reading gets past the check on the mode and fails on the
  // text. The damaged file is then left in place instead of being replaced by a new key.
  write_file(file, "damaged");
  EXPECT_EQ(rig.run(rig.machines->app_device_key()).error().message, "the app's key is damaged");
  EXPECT_EQ(daemon::testing::read_file(file), "damaged");
}

// A computer with a grant is reached with the app key, one without a grant with a key of its own.
// That key comes from the store when there is one and otherwise from deviceKey, with no falling
// back from one to the other.
TEST(DeviceKeys, TheKeyForEachKindOfComputer) {
  Key device{};
  device.fill(9);
  const std::string hex_key = hex::encode(ByteView(device));
  struct Case {
    const char* name;
    std::optional<std::string> service;
    Machine machine;
    // Unset means that nothing is put into the store, which must yield an error and not a fresh
    // key.
    std::optional<std::string> entry;  // the store's "computer <id>"
    std::string error;                 // "" for `device`, "app" for the app key
  };
  const Case cases[] = {
      {"a paired computer's entry", kAppId, paired("p"), hex_key, ""},
      {"no entry", kAppId, paired("p"), std::nullopt, "the key could not be read from the keychain: no entry"},
      {"a damaged entry", kAppId, paired("p"), "zz", "the key kept for this computer is damaged"},
      {"the store wins over deviceKey", kAppId, [&] { auto m = paired("p"); m.deviceKey = hex_key; return m; }(),
       std::nullopt, "the key could not be read from the keychain: no entry"},
      {"no deviceKey without a store", std::nullopt, paired("p"), std::nullopt, "no key is kept for this computer"},
      {"a computer with a grant uses the app key", kAppId, granted("a", "o"), std::nullopt, "app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteRig rig(c.service);
    if (c.entry) rig.account.store->put(kAppId, "computer " + c.machine.id, *c.entry);
    auto key = rig.run(rig.machines->load_machine_key(c.machine));
    if (c.error.empty()) {
      ASSERT_TRUE(key.ok()) << key.error().message;
      EXPECT_EQ(*key, device);
    } else if (c.error == "app") {
      ASSERT_TRUE(key.ok()) << key.error().message;
      // Compared with the private half, because that is the part which loading a machine's key
      // returns.
      EXPECT_EQ(*key, rig.run(rig.machines->app_device_key())->private_key);
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace corvanel::desktop
