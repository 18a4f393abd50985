// The account service's records read from parsed bodies, the team ids built
// from them and taken apart again, the error body, the session cookie, the
// trimming of addresses and the choice of the service's address.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/account/account.hpp"
#include "desktop/src/account/records.hpp"
#include "desktop/src/account/sign_in.hpp"

namespace corvanel::desktop {
namespace {

namespace json = boost::json;

struct ReadCase {
  const char* name;
  const char* body;
  // Empty: the record reads; else a part of the bad_reply message.
  const char* error;
};

template <class T>
void check_reads(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_answer<T>(json::parse(c.body));
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().message);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().code, "bad_reply");
      EXPECT_EQ(read.error().status, 0);
      EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
      // The value has no text of its own to point into.
      EXPECT_EQ(read.error().message.find(" at line "), std::string::npos) << read.error().message;
    }
  }
}

TEST(AccountRecords, HostFlagsDefaultToFalseAndANameIsRequired) {
  auto host = read_answer<Host>(json::parse(R"({"id":"h1","name":"Box","extra":[1,{}]})"));
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(*host, (Host{"h1", "Box", false, false, false}));
  check_reads<Host>({
      {"no name", R"({"id":"h1"})", "missing field `name`"},
      {"online as text", R"({"id":"h1","name":"n","online":"yes"})", "expected a boolean"},
      {"the last of a key given twice counts", R"({"id":5,"id":"h1","name":"n"})", ""},
  });
}

TEST(AccountRecords, AccountKeyMayBeNullOrAbsentButNotANumber) {
  auto with_null = read_answer<HostSetup>(
      json::parse(R"({"relay":"r","hostId":"h","hostToken":"t","dialToken":"d","accountKey":null})"));
  auto without = read_answer<HostSetup>(json::parse(R"({"relay":"r","hostId":"h","hostToken":"t","dialToken":"d"})"));
  ASSERT_TRUE(with_null.ok());
  ASSERT_TRUE(without.ok());
  EXPECT_FALSE(with_null->accountKey);
  EXPECT_FALSE(without->accountKey);
  check_reads<HostSetup>({
      {"account key 5", R"({"relay":"r","hostId":"h","hostToken":"t","dialToken":"d","accountKey":5})", "expected a string"},
      {"no host token", R"({"relay":"r","hostId":"h","dialToken":"d"})", "missing field `hostToken`"},
  });
}

TEST(AccountRecords, WayAndTeamScopeFields) {
  const std::string way = R"("hostKey":"k","hostName":"n","dialToken":"d","grant":"g","grantUntil":7)";
  auto empty_relays = read_answer<Way>(json::parse("{\"relays\":[]," + way + "}"));
  ASSERT_TRUE(empty_relays.ok());
  EXPECT_TRUE(empty_relays->relays.empty());
  EXPECT_EQ(empty_relays->grantUntil, 7u);
  check_reads<Way>({
      {"a relay that is a number", ("{\"relays\":[\"wss://r\",3]," + way + "}").c_str(), "expected a string"},
      {"no grant", R"({"relays":[],"hostKey":"k","hostName":"n","dialToken":"d","grantUntil":7})", "missing field `grant`"},
  });
  const std::string scope = R"("teamId":"T","memberId":"M","teamName":"Team","permission":"viewer","readOnly":true)";
  check_reads<TeamScope>({
      {"version 0 reads", ("{" + scope + ",\"version\":0}").c_str(), ""},
      {"version -1", ("{" + scope + ",\"version\":-1}").c_str(), "invalid value: integer `-1`"},
      {"version 1.5", ("{" + scope + ",\"version\":1.5}").c_str(), "invalid type: floating point"},
  });
}

std::string team_row(const std::string& host_id, const std::string& permission, bool read_only,
                     const std::string& version = "3", const std::string& team_id = "T") {
  return R"({"id":")" + host_id + R"(","name":"Box","online":true,"linked":true,"teamId":")" + team_id +
         R"(","memberId":"M","teamName":"Acme","permission":")" + permission + R"(","version":)" + version +
         R"(,"readOnly":)" + (read_only ? "true" : "false") + "}";
}

TEST(AccountRecords, AccountAnswerListsPersonalThenTeamComputers) {
  auto hosts = read_account_hosts(json::parse(R"({"hosts":[{"id":"p1","name":"Mine","ready":true}],"teamHosts":[)" +
                                              team_row("H", "operator", false) + "," +
                                              team_row("H2", "viewer", true, "18446744073709551615") + "]}"));
  ASSERT_TRUE(hosts.ok()) << hosts.error().message;
  ASSERT_EQ(hosts->size(), 3u);
  EXPECT_EQ((*hosts)[0], (Host{"p1", "Mine", false, false, true}));
  EXPECT_EQ((*hosts)[1], (Host{"team.T.M.3.operator.H", "Acme / Box", true, true, false}));
  EXPECT_EQ((*hosts)[2].id, "team.T.M.18446744073709551615.viewer.H2");
  EXPECT_EQ(split_machine_id((*hosts)[1].id), (TeamParts{"T", "H", "operator"}));
  EXPECT_EQ(split_machine_id((*hosts)[2].id), (TeamParts{"T", "H2", "viewer"}));
  EXPECT_EQ(host_rows_json({(*hosts)[0], (*hosts)[1]}),
            R"([{"id":"p1","name":"Mine","online":false,"linked":false,"ready":true},)"
            R"({"id":"team.T.M.3.operator.H","name":"Acme / Box","online":true,"linked":true,"ready":false}])");
  EXPECT_EQ(host_rows_json({}), "[]");
}

TEST(AccountRecords, AccountAnswersThatFail) {
  struct Case {
    const char* name;
    std::string body;
    const char* message;  // a part of it
  };
  const Case cases[] = {
      {"no hosts", "{}", "missing field `hosts`"},
      {"hosts not a list", R"({"hosts":{}})", "expected a sequence"},
      {"teamHosts null", R"({"hosts":[],"teamHosts":null})", "expected a sequence"},
      {"a body that is not JSON reads as null", "null", "expected struct"},
      {"operator who may only watch", R"({"hosts":[],"teamHosts":[)" + team_row("H", "operator", true) + "]}",
       "Invalid team computer"},
      {"viewer who may type", R"({"hosts":[],"teamHosts":[)" + team_row("H", "viewer", false) + "]}",
       "Invalid team computer"},
      {"version 0", R"({"hosts":[],"teamHosts":[)" + team_row("H", "viewer", true, "0") + "]}", "Invalid team computer"},
      {"a full stop in the host id", R"({"hosts":[],"teamHosts":[)" + team_row("H.x", "viewer", true) + "]}",
       "Invalid team computer"},
      {"a space in the host id", R"({"hosts":[],"teamHosts":[)" + team_row("H x", "viewer", true) + "]}",
       "Invalid team computer"},
      {"an empty team id", R"({"hosts":[],"teamHosts":[)" + team_row("H", "viewer", true, "1", "") + "]}",
       "Invalid team computer"},
      {"a team row without its scope", R"({"hosts":[],"teamHosts":[{"id":"H","name":"n"}]})", "missing field `teamId`"},
  };
  EXPECT_TRUE(read_account_hosts(json::parse(R"({"hosts":[]})")).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hosts = read_account_hosts(json::parse(c.body));
    ASSERT_FALSE(hosts.ok());
    EXPECT_EQ(hosts.error().code, "bad_reply");
    EXPECT_NE(hosts.error().message.find(c.message), std::string::npos) << hosts.error().message;
  }
}

TEST(AccountRecords, ComputerIdsThatAreNotTeamIdsArePersonal) {
  EXPECT_EQ(split_machine_id("team.T.M.3.operator.H"), (TeamParts{"T", "H", "operator"}));
  EXPECT_EQ(split_machine_id("team.T-1.M_2.+7.viewer.H"), (TeamParts{"T-1", "H", "viewer"}));
  for (const char* personal : {"team.T.M.0.operator.H", "team.T.M.3.admin.H", "team.T.M.3.operator",
                               "team.T.M.3.operator.H.x", "team.T.M x.3.viewer.H", "team..M.3.viewer.H",
                               "team.T.M.18446744073709551616.viewer.H", "team.T.M.-3.viewer.H", "team.", "team",
                               "box-1"}) {
    EXPECT_FALSE(split_machine_id(personal)) << personal;
  }
}

TEST(AccountRecords, ErrorBodies) {
  struct Case {
    std::uint16_t status;
    const char* body;
    AccountError error;
  };
  const Case cases[] = {
      {409, R"({"error":5,"code":"x","message":"m"})", {"x", "m", 409}},
      {503, "null", {"503", "", 503}},
      {400, R"({"error":"E","code":"C","message":7})", {"E", "", 400}},
      {429, R"({"code":"TOO_MANY_ATTEMPTS"})", {"TOO_MANY_ATTEMPTS", "", 429}},
      {404, R"(["error"])", {"404", "", 404}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_error_body(c.status, json::parse(c.body)), c.error);
  }
  EXPECT_EQ(json::serialize(account_error_json({"x", "m", 409})), R"({"code":"x","message":"m","status":409})");
}

TEST(AccountRecords, SessionCookieOfOneSetCookieValue) {
  struct Case {
    const char* header;
    std::optional<std::string> cookie;
  };
  const Case cases[] = {
      {"__Secure-corvanel.session_token=abc; Path=/; HttpOnly", "__Secure-corvanel.session_token=abc"},
      {"corvanel.session_token=xyz, other=1", "corvanel.session_token=xyz"},
      {"theme=dark; Path=/", std::nullopt},
      {"corvanel.session_token=; Path=/", std::nullopt},
      {"corvanel.session_token", std::nullopt},
      // The secure name wins wherever it stands.
      {"corvanel.session_token=plain; __Secure-corvanel.session_token=safe", "__Secure-corvanel.session_token=safe"},
      {"corvanel.session_token=a\tb", "corvanel.session_token=a"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_session_cookie(c.header), c.cookie) << c.header;
}

TEST(AccountRecords, UnicodeWhiteSpaceIsTrimmed) {
  EXPECT_EQ(trim_white_space(" a@b.example\n"), "a@b.example");
  EXPECT_EQ(trim_white_space("\u3000\u00A0 12 34\u2029\t"), "12 34");
  EXPECT_EQ(trim_white_space("\xE3\x80"), "\xE3\x80");
  EXPECT_EQ(trim_white_space(" \n "), "");
}

TEST(AccountRecords, TheServiceAddressFromTheEnvironment) {
  using daemon::testing::ScopedEnv;
  struct Case {
    std::optional<std::string> value;
    std::string base;
  };
  const Case cases[] = {
      {std::nullopt, kDefaultAccountUrl},
      {"https://acct.example//", "https://acct.example"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://acct.example", kDefaultAccountUrl},
      {"http://127.0.0.1.example", kDefaultAccountUrl},
      {"http://127.0.0.1.example:80/x", kDefaultAccountUrl},
      {"http://user@127.0.0.2:1/", "http://user@127.0.0.2:1"},
      {"ftp://127.0.0.1", kDefaultAccountUrl},
      {"///", kDefaultAccountUrl},
      {"", kDefaultAccountUrl},
  };
  for (const auto& c : cases) {
    ScopedEnv env("CORVANEL_ACCOUNT_URL", c.value);
    EXPECT_EQ(account_base_url(), c.base) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace corvanel::desktop
