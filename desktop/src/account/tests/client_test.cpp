// The account client against the stand-in in this process: its headers, its
// error record, the session it keeps, and what happens when the service
// refuses the saved session or the session changes under a request.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <fstream>
#include <string>

#include "desktop/src/account/address.hpp"
#include "desktop/src/account/http_client.hpp"

#include "desktop/src/account/sign_in.hpp"
#include "desktop/src/account/tests/account_rig.hpp"

namespace corvanel::desktop {
namespace {

namespace json = boost::json;
using corvanel::testing::AccountAnswer;
using corvanel::testing::AccountRequest;
using testing::AccountRig;

constexpr const char* kEmail = "ada@example.com";

void sign_in_as(AccountRig& rig, const std::string& email = kEmail) {
  rig.standin.set_code(email, "123456");
  auto signed_in = rig.runtime.run(sign_in(rig.account, email, "123456"));
  ASSERT_TRUE(signed_in.ok()) << signed_in.error().message;
}

// Where each header stands among the request's headers; -1 when absent.
int place(const AccountRequest& request, const std::string& name) {
  for (std::size_t i = 0; i < request.headers.size(); ++i)
    if (request.headers[i].first == name) return static_cast<int>(i);
  return -1;
}

// The account service's and the update server's addresses: https, or http
// on this computer, read as one host only.
TEST(AccountAddress, LookAlikesOfThisComputerAreRefused) {
  struct Case {
    const char* text;
    bool usable;
  };
  const Case cases[] = {
      {"https://account.example", true},
      {"https://account.example:8443/base", true},
      {"http://127.0.0.1:3000", true},
      {"http://[::1]:3000/", true},
      {"http://localhost", true},
      {"http://evil.example@127.0.0.1:3000", true},
      {"http://127.0.0.1.example.com", false},
      {"http://127.0.0.1.evil:3000", false},
      {"http://0x7f000001:3000", false},
      {"http://127.1:3000", false},
      {"http://[::1].example", false},
      {"http://127.0.0.1@evil.example", false},
      {"http://localhost:3000@evil.example/", false},
      {"https://account%2Fexample", false},
      {"http://127.0.0.1%2F.example", false},
      {"https://account.example/#x", false},
      {"http://account.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(usable_service_url(c.text), c.usable) << c.text;
}

// The process's peak resident memory in KiB since the last reset_peak().
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The fault was a body read for all of the 30 s limit: gigabytes.
TEST(AccountClient, AnEndlessAnswerEndsAtTheCapWithTheBadReplyError) {
  AccountRig rig;
  // A first request starts what every request shares (threads, curl).
  ASSERT_TRUE(rig.runtime.run(send_code(rig.account, kEmail)).ok());
  rig.standin.answer("POST", "/api/auth/email-otp/send-verification-otp", AccountAnswer{.endless = true});
  reset_peak();
  const long before = peak_kib();
  ASSERT_GT(before, 0);
  const auto start = std::chrono::steady_clock::now();
  auto sent = rig.runtime.run(send_code(rig.account, kEmail));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().code, "bad_reply");
  EXPECT_EQ(sent.error().message, kAnswerTooLarge);
  RecordProperty("took_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, std::chrono::seconds(20));
  const long rise = peak_kib() - before;
  RecordProperty("peak_rise_kib", static_cast<int>(rise));
  EXPECT_LT(rise, static_cast<long>(2 * kMostAnswer / 1024));
}

TEST(AccountClient, FixedHeadersComeInOrderWithTheCookieLast) {
  AccountRig rig;
  sign_in_as(rig);
  const std::string cookie = rig.standin.session_cookie(kEmail);
  ASSERT_TRUE(rig.runtime.run(send_code(rig.account, kEmail)).ok());
  ASSERT_TRUE(rig.runtime.run(account_check(rig.account)).ok());
  ASSERT_TRUE(rig.runtime.run(sign_out(rig.account)).ok());

  struct Case {
    const char* method;
    const char* path;
    std::string cookie;  // "" for none
  };
  const Case cases[] = {
      {"POST", "/api/auth/email-otp/send-verification-otp", ""},
      {"POST", "/api/auth/sign-in/email-otp", ""},
      {"GET", "/v1/me", cookie},
      {"POST", "/api/auth/sign-out", cookie},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto sent = rig.standin.requests(c.method, c.path);
    ASSERT_EQ(sent.size(), 1u);
    const AccountRequest& request = sent.front();
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("expo-origin"), "corvanel://");
    EXPECT_LT(place(request, "content-type"), place(request, "expo-origin"));
    if (c.cookie.empty()) {
      EXPECT_EQ(place(request, "cookie"), -1);
    } else {
      EXPECT_EQ(request.header("cookie"), c.cookie);
      EXPECT_LT(place(request, "expo-origin"), place(request, "cookie"));
    }
  }
  EXPECT_EQ(rig.standin.requests("POST", "/api/auth/sign-out")[0].body, "{}");
  EXPECT_EQ(rig.standin.requests("POST", "/api/auth/email-otp/send-verification-otp")[0].body,
            R"({"email":"ada@example.com","type":"sign-in"})");
}

TEST(AccountClient, ErrorRepliesBecomeTheErrorRecord) {
  struct Case {
    const char* name;
    AccountAnswer answer;
    AccountError error;
  };
  const Case cases[] = {
      {"the service's code and message", {409, R"({"error":5,"code":"x","message":"m"})"}, {"x", "m", 409}},
      {"an empty answer", {503, ""}, {"503", "", 503}},
      {"text that is not JSON", {500, "<html>oops</html>"}, {"500", "", 500}},
      {"a code of the sign-in page", {400, R"({"code":"CODE_JUST_SENT","message":"wait"})"}, {"CODE_JUST_SENT", "wait", 400}},
      {"a redirect is not followed", {302, "{}", false, {{"Location", "/elsewhere"}}}, {"302", "", 302}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRig rig;
    rig.standin.answer("POST", "/api/auth/email-otp/send-verification-otp", c.answer);
    auto sent = rig.runtime.run(send_code(rig.account, kEmail));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), c.error);
  }
}

TEST(AccountClient, NoServiceIsUnreachableWithTheTextOfTheLanguage) {
  std::string closed;
  {
    corvanel::testing::AccountStandin gone;
    closed = gone.origin();
  }
  auto store = std::make_shared<FakeSecretStore>();
  Account account(closed, store);
  testing::Runtime runtime;
  auto sent = runtime.run(send_code(account, kEmail));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), (AccountError{"unreachable", "Could not reach the account service.", 0}));
}

TEST(AccountClient, SetCookieValuesOfTheSignInReply) {
  struct Case {
    const char* name;
    corvanel::testing::StandinHeaders headers;
    std::optional<std::string> cookie;  // nothing: no_session
  };
  const Case cases[] = {
      {"only other cookies", {{"Set-Cookie", "theme=dark"}, {"Set-Cookie", "corvanel.other=1"}}, std::nullopt},
      {"a value with a byte outside the plain range is skipped",
       {{"Set-Cookie", "__Secure-corvanel.session_token=bad\x7f"}, {"Set-Cookie", "corvanel.session_token=good; Path=/"}},
       "corvanel.session_token=good"},
      {"the first that yields one wins",
       {{"Set-Cookie", "corvanel.session_token=first"}, {"Set-Cookie", "__Secure-corvanel.session_token=second"}},
       "corvanel.session_token=first"},
      {"an empty value yields none", {{"Set-Cookie", "corvanel.session_token=; Max-Age=0"}}, std::nullopt},
      {"a tab is allowed", {{"Set-Cookie", "a=1;\t__Secure-corvanel.session_token=tab"}},
       "__Secure-corvanel.session_token=tab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRig rig;
    rig.standin.answer("POST", "/api/auth/sign-in/email-otp", {200, "{}", false, c.headers});
    auto signed_in = rig.runtime.run(sign_in(rig.account, kEmail, "1"));
    if (!c.cookie) {
      ASSERT_FALSE(signed_in.ok());
      EXPECT_EQ(signed_in.error().code, "no_session");
      EXPECT_EQ(signed_in.error().status, 0);
      EXPECT_FALSE(rig.stored());
      EXPECT_EQ(rig.store->stores(), 0);
      continue;
    }
    ASSERT_TRUE(signed_in.ok()) << signed_in.error().message;
    auto session = rig.runtime.run(rig.account.saved_session());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->cookie, *c.cookie);
    EXPECT_EQ(rig.stored(), R"({"email":"ada@example.com","cookie":")" + *c.cookie + "\"}");
  }
}

TEST(AccountClient, TeamComputersOfTheAccountAndTheirIds) {
  AccountRig rig;
  rig.standin.set_hosts(kEmail, R"([{"id":"p1","name":"Mine","online":true,"linked":true,"ready":true}])",
                        R"([{"id":"H","name":"Build","teamId":"T","memberId":"M","teamName":"Acme",)"
                        R"("permission":"viewer","version":4,"readOnly":true,"ready":true}])");
  sign_in_as(rig);
  auto hosts = rig.runtime.run(rig.account.account_me());
  ASSERT_TRUE(hosts.ok()) << hosts.error().message;
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_EQ((*hosts)[1], (Host{"team.T.M.4.viewer.H", "Acme / Build", false, false, true}));
  EXPECT_EQ(split_machine_id((*hosts)[1].id), (TeamParts{"T", "H", "viewer"}));
}

TEST(AccountClient, ReplyThatDoesNotFitNamesTheKey) {
  AccountRig rig;
  sign_in_as(rig);
  rig.standin.answer("GET", "/v1/me", {200, R"({"hosts":[{"id":"p1"}]})"});
  auto hosts = rig.runtime.run(rig.account.account_me());
  ASSERT_FALSE(hosts.ok());
  EXPECT_EQ(hosts.error(), (AccountError{"bad_reply", "missing field `name`", 0}));

  rig.standin.answer("GET", "/v1/me", {200, "not json"});
  hosts = rig.runtime.run(rig.account.account_me());
  ASSERT_FALSE(hosts.ok());
  EXPECT_EQ(hosts.error().code, "bad_reply");

  rig.standin.answer("POST", "/v1/hosts/p1/connect",
                     {200, R"({"relays":["wss://r",1],"hostKey":"k","hostName":"n","dialToken":"d","grant":"g","grantUntil":1})"});
  auto way = rig.runtime.run(rig.account.account_devices("p1", std::string(64, 'a'), "desk"));
  ASSERT_FALSE(way.ok());
  EXPECT_EQ(way.error().code, "bad_reply");
  EXPECT_NE(way.error().message.find("expected a string"), std::string::npos) << way.error().message;
}

TEST(AccountClient, ConnectRequestsAndTheirRefusals) {
  const std::string key(64, 'b');
  const std::string way = R"("relays":["wss://r"],"hostKey":"k","hostName":"Build","grant":"g","grantUntil":9)";
  const std::string scope = R"("teamId":"T","memberId":"M","teamName":"Acme","permission":"operator","version":3,"readOnly":false)";
  const std::string team_id = "team.T.M.3.operator.H";
  const std::string team_path = "/v1/teams/T/hosts/H/connect";
  struct Case {
    const char* name;
    std::string id;
    std::string path;  // "" when no connect request may be made
    AccountAnswer answer;
    std::optional<AccountError> error;  // nothing: a way comes back
  };
  const Case cases[] = {
      {"a personal computer", "p1", "/v1/hosts/p1/connect", {200, "{" + way + R"(,"dialToken":"d"})"}, std::nullopt},
      {"a personal id with a space", "p 1", "", {}, AccountError{"not_found", "no such computer", 404}},
      {"the service's refusal of a personal computer", "p1", "/v1/hosts/p1/connect",
       {403, R"({"code":"FORBIDDEN","message":"no"})"}, AccountError{"FORBIDDEN", "no", 403}},
      {"a team computer", team_id, team_path,
       {200, "{" + scope + "," + way + R"(,"dialToken":"team.x","hostId":"H","connectionId":"c1"})"}, std::nullopt},
      {"a team computer's refusal", team_id, team_path, {404, R"({"code":"NOPE","message":"gone"})"},
       AccountError{"NOPE", "team_access_lost", 404}},
      {"a team dial token without its prefix", team_id, team_path,
       {200, "{" + scope + "," + way + R"(,"dialToken":"x","hostId":"H","connectionId":"c1"})"},
       AccountError{"team_access_lost", "team_access_lost", 403}},
      {"another computer answered", team_id, team_path,
       {200, "{" + scope + "," + way + R"(,"dialToken":"team.x","hostId":"G","connectionId":"c1"})"},
       AccountError{"team_access_lost", "team_access_lost", 403}},
      {"an empty connection", team_id, team_path,
       {200, "{" + scope + "," + way + R"(,"dialToken":"team.x","hostId":"H","connectionId":""})"},
       AccountError{"team_access_lost", "team_access_lost", 403}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRig rig;
    sign_in_as(rig);
    if (!c.path.empty()) rig.standin.answer("POST", c.path, c.answer);
    auto got = rig.runtime.run(rig.account.account_devices(c.id, key, "desk"));
    auto devices = rig.standin.requests("POST", "/v1/devices");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].body, R"({"key":")" + key + R"(","name":"desk"})");
    if (!c.path.empty()) {
      ASSERT_EQ(rig.standin.requests("POST", c.path).size(), 1u);
      EXPECT_EQ(rig.standin.requests("POST", c.path)[0].body, R"({"key":")" + key + "\"}");
    }
    if (c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(got->hostName, "Build");
    }
  }
}

TEST(AccountClient, RefusedSessionRunsTheHookAndIsForgotten) {
  AccountRig rig;
  sign_in_as(rig);
  ASSERT_TRUE(rig.stored());
  rig.standin.end_sessions();
  auto checked = rig.runtime.run(account_check(rig.account));
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), (AccountError{"signed_out", "Signed out.", 401}));
  EXPECT_EQ(rig.hook_runs, 1);
  EXPECT_FALSE(rig.stored());
  int lookups = rig.store->lookups();
  EXPECT_EQ(rig.runtime.run(account_state(rig.account)), std::nullopt);
  EXPECT_EQ(rig.store->lookups(), lookups);  // the cache says none; the store is not asked
  // Without a session nothing is sent.
  std::size_t sent = rig.standin.requests().size();
  EXPECT_EQ(rig.runtime.run(account_check(rig.account)).error().code, "signed_out");
  EXPECT_EQ(rig.standin.requests().size(), sent);
}

TEST(AccountClient, RefusalOfAReplacedSessionLeavesTheNewOne) {
  AccountRig rig;
  sign_in_as(rig);
  const std::string first = rig.standin.session_cookie(kEmail);
  rig.standin.hold("GET", "/v1/me");
  auto checking = rig.runtime.start(account_check(rig.account));
  ASSERT_TRUE(rig.standin.wait_held("GET", "/v1/me"));
  rig.standin.end_sessions();
  sign_in_as(rig);
  const std::string second = rig.standin.session_cookie(kEmail);
  ASSERT_NE(first, second);
  rig.standin.release("GET", "/v1/me");

  auto checked = checking.get();
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), (AccountError{"session_changed", "Signed out.", 0}));
  EXPECT_EQ(rig.hook_runs, 0);
  auto session = rig.runtime.run(rig.account.saved_session());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->cookie, second);
  EXPECT_EQ(rig.stored(), R"({"email":"ada@example.com","cookie":")" + second + "\"}");
  EXPECT_TRUE(rig.runtime.run(account_check(rig.account)).ok());
}

}  // namespace
}  // namespace corvanel::desktop
