// The five sign-in commands against the stand-in, one row per mode.

#include <gtest/gtest.h>

#include <functional>

#include "desktop/src/account/sign_in.hpp"
#include "desktop/src/account/tests/account_rig.hpp"

namespace corvanel::desktop {
namespace {

using testing::AccountRig;

// Two addresses are enough for the table: signing in again with the same one is told apart from
// switching to the other.
constexpr const char* kAda = "ada@example.com";
constexpr const char* kBob = "bob@example.com";

// Registers the code for email but submits typed, so a row can send an untrimmed spelling of the
// registered address; an empty typed means email itself. The code goes out with a leading space
// and a trailing newline, so a sign-in through this helper succeeds only if the command trims the
// code too.
AccountResult<std::string> sign_in_with(AccountRig& rig, const std::string& email, const std::string& typed = "") {
  rig.standin.set_code(email, "424242");
  return rig.runtime.run(sign_in(rig.account, typed.empty() ? email : typed, " 424242\n"));
}

// Builds the stored session as exact text. Rows compare it as a string, so the field order and the
// absence of spaces matter. Nothing is escaped, so neither argument may hold a quote or a
// backslash.
std::string entry_of(const std::string& email, const std::string& cookie) {
  return R"({"email":")" + email + R"(","cookie":")" + cookie + "\"}";
}

struct Mode {
  const char* name;
  std::function<void(AccountRig&)> run;
};

// A failed ASSERT returns only from the row's lambda, so the loop still goes on to the remaining
// rows.
TEST(SignInCommands, Modes) {
  const Mode modes[] = {
      {"send_code sends the trimmed address",
       [](AccountRig& rig) {
         // This has to be an ASSERT: after a failed send there might be no recorded request, and
         // the next line indexes the first one.
         ASSERT_TRUE(rig.runtime.run(send_code(rig.account, "\t ada@example.com\n")).ok());
         EXPECT_EQ(rig.standin.requests("POST", "/api/auth/email-otp/send-verification-otp")[0].body,
                   R"({"email":"ada@example.com","type":"sign-in"})");
       }},
      {"a wrong code passes the service's code through and saves nothing",
       [](AccountRig& rig) {
         rig.standin.set_code(kAda, "111111");
         auto got = rig.runtime.run(sign_in(rig.account, kAda, "222222"));
         ASSERT_FALSE(got.ok());
         EXPECT_EQ(got.error().code, "INVALID_OTP");
         EXPECT_EQ(got.error().status, 400);
         EXPECT_FALSE(rig.stored());
         EXPECT_EQ(rig.runtime.run(account_state(rig.account)), std::nullopt);
       }},
      {"signing in while signed out trims both, saves the session and runs no hook",
       [](AccountRig& rig) {
         // The trailing character is a no-break space, which lies outside ASCII, so trimming ASCII
         // whitespace alone would leave it on the address.
         auto got = sign_in_with(rig, kAda, " ada@example.com\u00A0");
         ASSERT_TRUE(got.ok()) << got.error().message;
         EXPECT_EQ(*got, kAda);
         EXPECT_EQ(rig.standin.requests("POST", "/api/auth/sign-in/email-otp")[0].body,
                   R"({"email":"ada@example.com","otp":"424242"})");
         EXPECT_EQ(rig.stored(), entry_of(kAda, rig.standin.session_cookie(kAda)));
         EXPECT_EQ(rig.runtime.run(account_state(rig.account)), kAda);
         EXPECT_EQ(rig.hook_runs, 0);
       }},
      {"the same address again replaces the session and runs no hook",
       [](AccountRig& rig) {
         ASSERT_TRUE(sign_in_with(rig, kAda).ok());
         ASSERT_TRUE(sign_in_with(rig, kAda).ok());
         EXPECT_EQ(rig.stored(), entry_of(kAda, rig.standin.session_cookie(kAda)));
         EXPECT_EQ(rig.hook_runs, 0);
       }},
      {"another address runs the hook once",
       [](AccountRig& rig) {
         ASSERT_TRUE(sign_in_with(rig, kAda).ok());
         ASSERT_TRUE(sign_in_with(rig, kBob).ok());
         // The first sign-in starts from signed out and adds nothing; only the change from kAda to
         // kBob counts, which makes 1.
         EXPECT_EQ(rig.hook_runs, 1);
         EXPECT_EQ(rig.runtime.run(account_state(rig.account)), kBob);
       }},
      {"signing out while signed out disconnects and sends nothing",
       [](AccountRig& rig) {
         EXPECT_TRUE(rig.runtime.run(sign_out(rig.account)).ok());
         // The hook runs although there was no session to end, so disconnecting does not depend on
         // being signed in.
         EXPECT_EQ(rig.hook_runs, 1);
         EXPECT_TRUE(rig.standin.requests().empty());
       }},
      {"signing out ends the session at the service with its cookie",
       [](AccountRig& rig) {
         ASSERT_TRUE(sign_in_with(rig, kAda).ok());
         const std::string cookie = rig.standin.session_cookie(kAda);
         EXPECT_TRUE(rig.runtime.run(sign_out(rig.account)).ok());
         EXPECT_EQ(rig.hook_runs, 1);
         EXPECT_FALSE(rig.stored());
         EXPECT_EQ(rig.runtime.run(account_state(rig.account)), std::nullopt);
         auto sent = rig.standin.requests("POST", "/api/auth/sign-out");
         ASSERT_EQ(sent.size(), 1u);
         EXPECT_EQ(sent[0].header("cookie"), cookie);
         EXPECT_EQ(rig.runtime.run(account_check(rig.account)).error().code, "signed_out");
       }},
      {"a failed disconnection is sign_out's error, and it still signs out",
       [](AccountRig& rig) {
         ASSERT_TRUE(sign_in_with(rig, kAda).ok());
         // Replaces the rig's hook for this row with one that fails; its text must come back from
         // sign_out unchanged. The entry is gone all the same, so an error from sign_out does not
         // mean that the session is still stored.
         rig.account.set_account_changed([]() -> boost::asio::awaitable<Result<void>> {
           co_return fail("the list of computers could not be saved: disk full");
         });
         auto out = rig.runtime.run(sign_out(rig.account));
         ASSERT_FALSE(out.ok());
         EXPECT_EQ(out.error().message, "the list of computers could not be saved: disk full");
         EXPECT_FALSE(rig.stored());
       }},
      {"account_state and account_check do not ask the service when signed out, account_state never",
       [](AccountRig& rig) {
         ASSERT_TRUE(sign_in_with(rig, kAda).ok());
         // The baseline is taken after the sign-in, whose own requests would otherwise be counted.
         // account_state must leave it as it is, while account_check while signed in makes the one
         // GET.
         std::size_t sent = rig.standin.requests().size();
         EXPECT_EQ(rig.runtime.run(account_state(rig.account)), kAda);
         EXPECT_EQ(rig.standin.requests().size(), sent);
         EXPECT_TRUE(rig.runtime.run(account_check(rig.account)).ok());
         EXPECT_EQ(rig.standin.requests("GET", "/v1/me").size(), 1u);
       }},
      {"a store that cannot keep the session gives keychain and keeps the previous one",
       [](AccountRig& rig) {
         ASSERT_TRUE(sign_in_with(rig, kAda).ok());
         const std::string before = *rig.stored();
         rig.store->set_unreachable(true);
         auto got = sign_in_with(rig, kBob);
         ASSERT_FALSE(got.ok());
         EXPECT_EQ(got.error(), (AccountError{"keychain", "The session could not be saved.", 0}));
         // This answer comes while the store is unreachable, so it cannot rest on a successful
         // read at that moment. The failed sign-in must leave both the account's own state and, as
         // checked below, the stored entry at kAda.
         EXPECT_EQ(rig.runtime.run(account_state(rig.account)), kAda);
         EXPECT_EQ(rig.hook_runs, 0);
         rig.store->set_unreachable(false);
         EXPECT_EQ(rig.stored(), before);
       }},
      {"an unreachable store is not taken for signed out: it is asked again",
       [](AccountRig& rig) {
         // Written straight to the store without a sign-in, so the account can learn of the
         // session only by a lookup.
         rig.store->put(kAppId, rig.standin.origin(), entry_of(kAda, "corvanel.session_token=t"));
         rig.store->set_unreachable(true);
         EXPECT_EQ(rig.runtime.run(account_state(rig.account)), std::nullopt);
         EXPECT_EQ(rig.runtime.run(account_state(rig.account)), std::nullopt);
         EXPECT_EQ(rig.store->lookups(), 2);
         rig.store->set_unreachable(false);
         EXPECT_EQ(rig.runtime.run(account_state(rig.account)), kAda);
         EXPECT_EQ(rig.runtime.run(account_state(rig.account)), kAda);
         // Two failed lookups and one successful one make 3. The last account_state adds none,
         // because a successful read is remembered and a failed one is not.
         EXPECT_EQ(rig.store->lookups(), 3);
       }},
      {"a stored value that is not a session reads as signed out",
       [](AccountRig& rig) {
         // Valid JSON with an address but no cookie: being parseable is not enough to count as a
         // session.
         rig.store->put(kAppId, rig.standin.origin(), R"({"email":"ada@example.com"})");
         EXPECT_EQ(rig.runtime.run(account_state(rig.account)), std::nullopt);
         EXPECT_EQ(rig.runtime.run(account_check(rig.account)).error().code, "signed_out");
       }},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    // A new rig for each row, so that hook runs, requests and lookups count from zero and no
    // session carries over.
    AccountRig rig;
    mode.run(rig);
  }
}

}  // namespace
}  // namespace corvanel::desktop
