// The desktop secret store for real. RealKeyring and LockedKeyring run inside
// a D-Bus session with gnome-keyring unlocked (tests/support/with-keyring);
// NoKeyring with a session bus that is not there.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

#include "core/hex.hpp"
#include "desktop/src/account/sign_in.hpp"
#include "desktop/src/remote/tests/remote_rig.hpp"

namespace corvanel::desktop {
namespace {

using testing::Runtime;

// Exercises the account session and the device key against the desktop's secret store, in three
// states: unlocked, locked and unreachable. What the app stores is read back from outside, through
// secret-tool or a second process, so a value merely held in memory cannot pass. The locked and
// unreachable cases count the store calls, to show that a failed read is neither remembered as "no
// entry" nor answered by making a new key. The locked test must first write its entries and only
// then lock the store.
constexpr const char* kAda = "ada@example.com";

// The status stays -1 when the command could not be started or did not exit normally.
struct Ran {
  int status = -1;
  std::string output;
};

Ran run_command(const std::string& command) {
  Ran ran;
  // popen runs the text through the shell and captures standard output only, so commands whose
  // errors matter add 2>&1 themselves.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.output.append(buffer, n);
  // pclose waits for the command and returns a wait status, not an exit code. The code may be
  // taken from it only after WIFEXITED says that there is one.
  int status = ::pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// Reads an entry through a separate program, independent of the app's own store code. Any non-zero
// exit counts as "(none)". The quotes are needed because a user such as "computer account" holds a
// space.
std::string lookup(const std::string& user) {
  Ran ran = run_command("secret-tool lookup service com.corvanel.linux user '" + user + "'");
  return ran.status == 0 ? ran.output : "(none)";
}

// The real store with its calls counted.
class CountingStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> lookup(const std::string& service, const std::string& user) override {
    // Counted before the call is passed on, so a failed lookup counts too.
    ++lookups;
    return inner_->lookup(service, user);
  }
  Result<void> store(const std::string& service, const std::string& user, const std::string& secret) override {
    ++stores;
    return inner_->store(service, user, secret);
  }
  Result<void> clear(const std::string& service, const std::string& user) override {
    return inner_->clear(service, user);
  }
  // Atomic, so the test can read the counts whichever thread the runtime makes the calls on.
  std::atomic<int> lookups{0};
  std::atomic<int> stores{0};

 private:
  std::shared_ptr<SecretStore> inner_ = make_libsecret_store();
};

TEST(RealKeyring, TheSessionIsStoredFoundAndReadBackByANewProcess) {
  corvanel::testing::AccountStandin standin;
  Runtime runtime;
  Account account(standin.origin(), make_libsecret_store());
  standin.set_code(kAda, "1");
  auto signed_in = runtime.run(sign_in(account, kAda, "1"));
  ASSERT_TRUE(signed_in.ok()) << signed_in.error().message;
  const std::string cookie = standin.session_cookie(kAda);
  // The entry is filed under the service's origin and holds the email and cookie as one JSON text.
  EXPECT_EQ(lookup(standin.origin()), R"({"email":"ada@example.com","cookie":")" + cookie + "\"}");

  // Starts this same test program again, with the filter set to the one test below. The path uses
  // this process's number because /proc/self/exe would mean the shell that popen started.
  Ran child = run_command("CORVANEL_KEYRING_BASE='" + standin.origin() + "' CORVANEL_KEYRING_COOKIE='" + cookie +
                          "' /proc/" + std::to_string(::getpid()) +
                          "/exe --gtest_filter=RealKeyring.ReadBackInANewProcess 2>&1");
  EXPECT_EQ(child.status, 0) << child.output;
  // An exit status of 0 is not enough: a skipped test, or a filter that matches nothing, gives 0
  // as well.
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;

  ASSERT_TRUE(runtime.run(sign_out(account)).ok());
  EXPECT_EQ(lookup(standin.origin()), "(none)");
}

// Run by the test above in a process of its own.
TEST(RealKeyring, ReadBackInANewProcess) {
  // In an ordinary run the variable is not set and the test is skipped; only the child process
  // gets it.
  const char* base = std::getenv("CORVANEL_KEYRING_BASE");
  if (base == nullptr) GTEST_SKIP() << "run by TheSessionIsStoredFoundAndReadBackByANewProcess";
  Runtime runtime;
  Account account(base, make_libsecret_store());
  auto session = runtime.run(account.saved_session());
  ASSERT_TRUE(session);
  EXPECT_EQ(*session, (SavedSession{kAda, std::getenv("CORVANEL_KEYRING_COOKIE")}));
}

TEST(RealKeyring, TwoFirstUsesMakeOneKey) {
  daemon::testing::TempHome home;
  Runtime runtime;
  Machines machines(home.root() / "app", kAppId, make_libsecret_store());
  auto first = runtime.start(machines.app_device_key());
  // Started before the first result is fetched, so the two calls can overlap while no key exists
  // yet.
  auto second = runtime.start(machines.app_device_key());
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error().message;
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_EQ(a->private_key, b->private_key);
  // The entry is the private key in hex, a space and the public key in hex, and it equals what
  // both callers got.
  EXPECT_EQ(lookup("computer account"), hex::encode(ByteView(a->private_key)) + " " + hex::encode(ByteView(a->public_key)));
  EXPECT_FALSE(std::filesystem::exists(home.root() / "app" / "account-device.key"));
}

// Run alone (its own D-Bus session): it locks gnome-keyring's collection,
// which nothing here can unlock again. With no display for the unlock
// prompt, libsecret reads a locked entry as none: the store must say
// locked, so that the session is not cached and no second key is made.
TEST(LockedKeyring, ALockedEntryIsNoMissingOne) {
  corvanel::testing::AccountStandin standin;
  Runtime runtime;
  daemon::testing::TempHome home;
  auto store = std::make_shared<CountingStore>();
  {
    // This account and these machines end with the block. The ones created after the lock start
    // with nothing in memory and have to ask the store.
    Account account(standin.origin(), store);
    standin.set_code(kAda, "1");
    auto signed_in = runtime.run(sign_in(account, kAda, "1"));
    ASSERT_TRUE(signed_in.ok()) << signed_in.error().message;
    Machines machines(home.root() / "app", kAppId, store);
    auto key = runtime.run(machines.app_device_key());
    ASSERT_TRUE(key.ok()) << key.error().message;
  }
  const std::string key = lookup("computer account");
  // The entry must really be there before the lock, or a later "missing" would be the truth.
  ASSERT_NE(key, "(none)");
  Ran locked = run_command(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets"
      " --method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" 2>&1");
  ASSERT_EQ(locked.status, 0) << locked.output;

  Account account(standin.origin(), store);
  // Signing in has already used the store, so the count is compared with this starting value.
  int lookups = store->lookups;
  EXPECT_EQ(runtime.run(account_state(account)), std::nullopt);
  EXPECT_EQ(runtime.run(account_state(account)), std::nullopt);
  EXPECT_EQ(store->lookups, lookups + 2);  // asked again: a locked store is no answer

  Machines machines(home.root() / "app", kAppId, store);
  int stores = store->stores;
  auto again = runtime.run(machines.app_device_key());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "the key could not be read from the keychain: the secret store is locked");
  // An unchanged count proves that no new key was written over the one that is only locked.
  EXPECT_EQ(store->stores, stores);
}

TEST(NoKeyring, NothingIsCachedAndNoKeyIsMade) {
  corvanel::testing::AccountStandin standin;
  Runtime runtime;
  auto store = std::make_shared<CountingStore>();
  Account account(standin.origin(), store);
  EXPECT_EQ(runtime.run(account_state(account)), std::nullopt);
  EXPECT_EQ(runtime.run(account_state(account)), std::nullopt);
  EXPECT_EQ(store->lookups, 2);  // asked again: an unreachable store is no answer

  standin.set_code(kAda, "1");
  auto signed_in = runtime.run(sign_in(account, kAda, "1"));
  // The service accepts the code, but the session cannot be stored, so the sign-in as a whole
  // fails with the code "keychain".
  ASSERT_FALSE(signed_in.ok());
  EXPECT_EQ(signed_in.error().code, "keychain");

  daemon::testing::TempHome home;
  Machines machines(home.root() / "app", kAppId, store);
  int stores = store->stores;
  auto key = runtime.run(machines.app_device_key());
  ASSERT_FALSE(key.ok());
  // Only the start of the message is fixed; the rest is the store's own account of what went
  // wrong.
  EXPECT_TRUE(key.error().message.starts_with("the key could not be read from the keychain: ")) << key.error().message;
  EXPECT_EQ(store->stores, stores);
  // The key must not end up in a plain file instead when the store is out of reach.
  EXPECT_FALSE(std::filesystem::exists(home.root() / "app" / "account-device.key"));
}

}  // namespace
}  // namespace corvanel::desktop
