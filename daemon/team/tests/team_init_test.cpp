// `corvaneld team-init` run as the binary against the account stand-in on
// loopback, with a pseudo-terminal where a person confirms: the answers it
// takes, each refusal leaving nothing written, and the origin and relay
// rules.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "daemon/team/team_init.hpp"
#include "tests/support/account_standin.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testing::DaemonHome;
using corvanel::testing::AccountAnswer;
using corvanel::testing::AccountStandin;

const std::string kCode(48, 'c');
constexpr const char* kHostId = "0123456789abcdef";
const std::string kToken = "team." + std::string(64, 'b');

std::string target_json(const std::string& host_id = kHostId, const std::string& team_name = "Platform") {
  return json::serialize(json::object{{"teamId", "team-1"}, {"hostId", host_id}, {"teamName", team_name},
                                      {"hostName", "build box"}, {"extra", 1}});
}

json::object setup_json(const AccountStandin& account, const std::string& relay) {
  return {{"teamId", "team-1"}, {"hostId", kHostId}, {"hostToken", kToken}, {"accountKey", account.team_key_hex()},
          {"relay", relay}};
}

struct PtyRun {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs the binary on a pseudo-terminal and types `typed` once it asks.
PtyRun run_on_terminal(const DaemonHome& home, const std::vector<std::string>& args, const std::string& typed) {
  std::vector<std::string> argv = {CORVANELD_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = home.environment({"USER=enroller"});
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  PtyRun run;
  bool answered = false;
  auto end = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once the child has gone
      run.output.append(buffer, static_cast<std::size_t>(n));
    }
    if (!answered && run.output.find("Type yes to confirm: ") != std::string::npos) {
      std::string line = typed + "\n";
      EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      answered = true;
    }
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  ::close(master);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

class TeamInit : public ::testing::Test {
 protected:
  DaemonHome home;
  AccountStandin account;

  void SetUp() override {
    account.answer("POST", "/v1/team-enrollment/inspect", {200, target_json()});
    account.answer("POST", "/v1/team-enrollment/claim", {200, json::serialize(setup_json(account, "ws://127.0.0.1:9/relay"))});
  }
  std::vector<std::string> args(std::vector<std::string> more = {}) const {
    std::vector<std::string> a = {"team-init", "--account", account.origin() + "//", "--code", kCode};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  bool configured() const { return std::filesystem::exists(home.file("config.json")); }
  std::size_t claims() const {
    return account.requests("POST", "/v1/team-enrollment/claim").size();
  }
};

// A team name that a right-to-left override would show as another one: the
// person deciding sees the characters as they are stored.
TEST_F(TeamInit, FormatCharactersOfTheNamesAreNotShown) {
  account.answer("POST", "/v1/team-enrollment/inspect", {200, target_json(kHostId, "Acme \u202Etset\u202C\u200B")});
  PtyRun run = run_on_terminal(home, args({}), "no\n");
  EXPECT_NE(run.output.find("Team: Acme tset (team-1)"), std::string::npos) << run.output;
  for (const char* format : {"\u202E", "\u202C", "\u200B"}) {
    EXPECT_EQ(run.output.find(format), std::string::npos) << "format characters of the names are removed";
  }
  EXPECT_FALSE(configured());
}

TEST_F(TeamInit, ConfirmedInATerminalItWritesTheTeamConfiguration) {
  account.answer("POST", "/v1/team-enrollment/inspect", {200, target_json(kHostId, "Plat\x1b[31mform\n")});
  // Any 2xx status; line feeds in the body stay part of it.
  account.answer("POST", "/v1/team-enrollment/claim", {201, "{\n" + json::serialize(setup_json(account, "ws://127.0.0.1:9/relay")).substr(1) + "\n"});
  PtyRun run = run_on_terminal(home, args({"--direct"}), "  yes ");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Team: Plat[31mform (team-1)"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << "control characters of the name are removed";
  EXPECT_NE(run.output.find("Computer: build box (0123456789abcdef)"), std::string::npos);
  EXPECT_NE(run.output.find("Account service: " + account.origin() + "\r\n"), std::string::npos);
  EXPECT_NE(run.output.find("System user: enroller"), std::string::npos);
  EXPECT_NE(run.output.find("Direct connections enabled"), std::string::npos);
  EXPECT_NE(run.output.find("Team enrollment complete. Start or restart corvaneld to connect."), std::string::npos);

  auto requests = account.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"code":")" + kCode + R"("})");
  json::object claim = json::parse(requests[1].body).as_object();
  std::string key_file = testing::read_file(home.home() / "keys" / "host.json");
  EXPECT_NE(key_file.find(std::string(claim.at("hostKey").as_string())), std::string::npos);
  EXPECT_EQ(requests[1].body, R"({"code":")" + kCode + R"(","hostId":"0123456789abcdef","hostKey":")" +
                                  std::string(claim.at("hostKey").as_string()) + R"(","teamId":"team-1"})");

  EXPECT_EQ(testing::read_file(home.file("config.json")),
            "{\n  \"relay\": \"ws://127.0.0.1:9/relay\",\n  \"host_id\": \"0123456789abcdef\",\n  \"host_token\": \"" +
                kToken + "\",\n  \"account_key\": \"" + account.team_key_hex() +
                "\",\n  \"team_id\": \"team-1\",\n  \"direct\": true\n}");
  EXPECT_EQ(std::filesystem::status(home.file("config.json")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A second run refuses before it asks the account service anything.
  auto again = home.run("again", args({"--confirm-team", "team-1"}));
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "corvaneld: already configured; use a dedicated system account for a team computer\n");
  EXPECT_EQ(account.requests().size(), 2u);
}

TEST_F(TeamInit, AnAnswerOtherThanYesCancels) {
  PtyRun run = run_on_terminal(home, args(), "Yes");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("corvaneld: enrollment cancelled"), std::string::npos) << run.output;
  EXPECT_FALSE(configured());
  EXPECT_EQ(claims(), 0u);
}

TEST_F(TeamInit, EachRefusalLeavesNothingWritten) {
  struct Case {
    const char* name;
    std::function<void(AccountStandin&)> answers;
    std::vector<std::string> extra;
    std::string error;
  };
  const std::string big(40000, ' ');
  const Case cases[] = {
      {"no terminal and no --confirm-team", {}, {}, "confirm enrollment in a terminal or provide --confirm-team <team id>"},
      {"another team confirmed", {}, {"--confirm-team", "team-2"}, "the team id does not match"},
      {"a host id in upper case",
       [](AccountStandin& a) { a.answer("POST", "/v1/team-enrollment/inspect", {200, target_json("0123456789ABCDEF")}); },
       {"--confirm-team", "team-1"}, "invalid team or host id"},
      {"an answer that is not the record",
       [](AccountStandin& a) { a.answer("POST", "/v1/team-enrollment/inspect", {200, R"({"teamId":"team-1"})"}); },
       {"--confirm-team", "team-1"}, "invalid team enrollment response"},
      {"a redirect", [](AccountStandin& a) { a.answer("POST", "/v1/team-enrollment/inspect", {302, target_json()}); },
       {"--confirm-team", "team-1"}, "team enrollment inspect returned HTTP 302"},
      {"a server error", [](AccountStandin& a) { a.answer("POST", "/v1/team-enrollment/inspect", {500, "{}"}); },
       {"--confirm-team", "team-1"}, "team enrollment inspect failed"},
      {"an answer over the limit",
       [big](AccountStandin& a) { a.answer("POST", "/v1/team-enrollment/inspect", {200, target_json() + big, true}); },
       {"--confirm-team", "team-1"}, "team enrollment inspect answer from"},
      {"a claim for another computer",
       [](AccountStandin& a) {
         auto setup = setup_json(a, "ws://127.0.0.1:9");
         setup["hostId"] = "fedcba9876543210";
         a.answer("POST", "/v1/team-enrollment/claim", {200, json::serialize(setup)});
       },
       {"--confirm-team", "team-1"}, "invalid team binding"},
      {"a host token of another form",
       [](AccountStandin& a) {
         auto setup = setup_json(a, "ws://127.0.0.1:9");
         setup["hostToken"] = "team." + std::string(64, 'B');
         a.answer("POST", "/v1/team-enrollment/claim", {200, json::serialize(setup)});
       },
       {"--confirm-team", "team-1"}, "invalid team binding"},
      {"a plain relay elsewhere",
       [](AccountStandin& a) { a.answer("POST", "/v1/team-enrollment/claim", {200, json::serialize(setup_json(a, "ws://relay.example"))}); },
       {"--confirm-team", "team-1"}, "invalid team relay URL"},
      {"a plain relay that only looks local",
       [](AccountStandin& a) {
         a.answer("POST", "/v1/team-enrollment/claim", {200, json::serialize(setup_json(a, "ws://127.0.0.1.example.com"))});
       },
       {"--confirm-team", "team-1"}, "invalid team relay URL"},
      {"a claim answer without a relay",
       [](AccountStandin& a) {
         auto setup = setup_json(a, "wss://relay.example");
         setup.erase("relay");
         a.answer("POST", "/v1/team-enrollment/claim", {200, json::serialize(setup)});
       },
       {"--confirm-team", "team-1"}, "invalid team enrollment response"},
  };
  for (const Case& c : cases) {
    DaemonHome fresh;
    SetUp();
    if (c.answers) c.answers(account);
    auto run = fresh.run("team-init", args(c.extra));
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_NE(run.err.find("corvaneld: " + c.error), std::string::npos) << c.name << ": " << run.err;
    EXPECT_FALSE(std::filesystem::exists(fresh.file("config.json"))) << c.name;
  }
}

TEST_F(TeamInit, CommandLineRefusalsComeBeforeTheAccountService) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string error;
  };
  const std::string origin = account.origin();
  const Case cases[] = {
      {{"team-init", "--code", kCode}, {}, "--account is required"},
      {{"team-init", "--code", kCode, "--account"}, {}, "--account is required"},
      {{"team-init", "--account", origin + "/v1", "--code", kCode}, {}, "--account must be an HTTPS origin (HTTP only on localhost)"},
      {{"team-init", "--account", origin}, {}, "--code is required"},
      {{"team-init", "--account", origin, "--code", std::string(47, 'c')}, {}, "invalid team setup code"},
      {{"team-init", "--account", origin, "--code", std::string(48, 'C')}, {}, "invalid team setup code"},
      {{"team-init", "--account", origin, "--code", kCode, "--confirm-team", "team-1"},
       {"PATH=" + home.home().string()}, "team enrollment needs curl"},
  };
  for (const Case& c : cases) {
    auto run = home.run("team-init", c.args, c.env);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("corvaneld: " + c.error), std::string::npos) << run.err;
  }
  EXPECT_TRUE(account.requests().empty());
  EXPECT_FALSE(configured());
}

TEST(AccountOrigin, HttpOnlyOnThisComputer) {
  struct Case {
    const char* given;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://accounts.example.com", "https://accounts.example.com"},
      {"https://accounts.example.com///", "https://accounts.example.com"},
      {"https://accounts.example.com:8443", "https://accounts.example.com:8443"},
      {"https://[2001:db8::1]:443", "https://[2001:db8::1]:443"},
      {"http://localhost", "http://localhost"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://[::1]:80", "http://[::1]:80"},
      {"http://[0:0:0:0:0:0:0:1]", std::nullopt},
      {"http://LOCALHOST", std::nullopt},
      {"HTTPS://accounts.example.com", std::nullopt},
      {"http://accounts.example.com", std::nullopt},
      {"https://accounts.example.com:0", std::nullopt},
      {"https://accounts.example.com:65536", std::nullopt},
      {"https://accounts.example.com:+80", std::nullopt},
      {"https://accounts.example.com/path", std::nullopt},
      {"https://user@accounts.example.com", std::nullopt},
      {"https://accounts.example.com?x", std::nullopt},
      {"https://[not-v6]", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(account_origin(c.given), c.origin) << c.given;
}

TEST(TeamRelay, PlainWebSocketOnlyToThisComputerFromAPlainLocalAccountService) {
  EXPECT_TRUE(team_relay_allowed("wss://relay.example", "https://accounts.example"));
  EXPECT_TRUE(team_relay_allowed("wss://relay.example", "http://localhost:3000"));
  EXPECT_FALSE(team_relay_allowed("ws://127.0.0.1:9", "https://accounts.example"));
  EXPECT_TRUE(team_relay_allowed("ws://127.0.0.1:9/x", "http://localhost:3000"));
  EXPECT_TRUE(team_relay_allowed("ws://[::1]:9", "http://localhost:3000"));
  EXPECT_TRUE(team_relay_allowed("ws://localhost", "http://127.0.0.1"));
  EXPECT_FALSE(team_relay_allowed("ws://relay.example", "http://localhost:3000"));
  EXPECT_FALSE(team_relay_allowed("ws://127.0.0.1@relay.example", "http://localhost:3000"));
  EXPECT_FALSE(team_relay_allowed("https://relay.example", "https://accounts.example"));
  // Look-alikes of this computer, and relays whose host reads two ways.
  for (const char* relay : {"ws://127.0.0.1.example.com", "ws://127.0.0.1.evil", "ws://0x7f000001", "ws://127.1",
                            "ws://[::1].example", "ws://127.0.0.1:9@relay.example", "ws://%2F127.0.0.1",
                            "wss://127.0.0.1.example.com", "wss://relay%2Fexample", "wss://0x7f000001"})
    EXPECT_FALSE(team_relay_allowed(relay, "http://localhost:3000")) << relay;
  EXPECT_TRUE(team_relay_allowed("ws://relay.example@127.0.0.1:9", "http://localhost:3000"));
}

}  // namespace
}  // namespace corvanel::daemon
