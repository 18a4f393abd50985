// corvanel pair against a temporary home whose attach.sock is a stand-in
// socket; the daemon's admission of a claiming device is its own claim_pairing,
// called by the test.
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "cli/pair_command.hpp"
#include "cli/tests/tool_fixture.hpp"
#include "core/hex.hpp"
#include "core/pairing.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/host/pairing.hpp"
#include "daemon/host/pending_pairing.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::cli::testing {
namespace {

using namespace std::chrono_literals;

// Runs `corvanel pair` and follows a code to each of its ends: used by a device, withdrawn by a
// signal, expired or replaced by a newer one. The fixture first puts a configuration and a
// listening attach.sock in place, because the command refuses to go on without them. start_pair()
// returns once the code is printed and finish() collects the rest, so a test acts between the two
// calls. Test and tool meet in pairing.json. The other tests call the option and pending-pairing
// functions directly.
class PairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_config(home_, kPersonalConfig);
    daemon_ = std::make_unique<StandInSocket>(home_.file("attach.sock"));
  }

  std::filesystem::path pairing_file() const { return home_.file("pairing.json"); }

  // Starts `corvanel pair` and waits until it has printed its code.
  struct Started {
    base::Child child;
    pairing::Offer offer;
  };
  Started start_pair(std::vector<std::string> args) {
    base::ProcessSpec plan;
    plan.argv = {CORVANEL_TOOL, "pair"};
    plan.argv.insert(plan.argv.end(), args.begin(), args.end());
    plan.env = {{"CORVANEL_HOME", home_.paths().home.string()}};
    auto child = base::Child::start(context_.get_executor(), plan);
    EXPECT_TRUE(child.ok()) << child.error().message;
    std::string line;
    // Read one byte at a time, so that nothing after the first newline is taken from the pipe;
    // finish() has to return the rest as the remaining output.
    char c;
    while (::read(child->stdout_pipe().native_handle(), &c, 1) == 1 && c != '\n') line += c;
    auto offer = pairing::parse_pairing_uri(line);
    EXPECT_TRUE(offer.ok()) << line;
    return {std::move(*child), offer ? *offer : pairing::Offer{}};
  }

  // Reads what is left on the pipes and the exit status.
  ToolRun finish(base::Child& child) {
    ToolRun run;
    auto drain = [](int fd) {
      std::string bytes;
      char buffer[4096];
      // Ends when read gives 0, which happens once the child has closed its end, so draining also
      // waits for the tool to finish its output.
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
      return bytes;
    };
    run.out = drain(child.stdout_pipe().native_handle());
    run.err = drain(child.stderr_pipe().native_handle());
    int status = 0;
    ::waitpid(child.pid(), &status, 0);
    // -1 marks a child ended by a signal; it cannot be mistaken for an exit status, which is 0 to
    // 255.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  TempHome home_;
  std::unique_ptr<StandInSocket> daemon_;
  // Only lends its executor to the children. Nothing runs it, which is why the pipes are read with
  // plain read calls and the exit status is fetched with waitpid.
  boost::asio::io_context context_;
};

TEST_F(PairTest, ChecksRunInOrderAndWriteNothing) {
  struct Case {
    std::string config;  // empty: no config.json
    bool daemon;
    std::vector<std::string> args;
    std::string error;
  };
  const std::string not_running = "corvaneld is not running; start it first (`corvaneld`)";
  const std::string bad_ttl = "--ttl is a number of seconds between 10 and 3600";
  // The second case has two faults, no daemon and a ttl of 9, and must report the daemon; that
  // fixes the order of these two checks. 9 and 3601 lie just outside the allowed range, and the
  // long number is too large for 64 bits.
  const Case cases[] = {
      {"", true, {},
       "this computer is not set up yet. Sign in to your Corvanel account in a browser, add this computer there, and "
       "run here the command it shows (`corvaneld init \u2026`). Then run `corvanel pair` again"},
      {kPersonalConfig, false, {"--ttl", "9"}, not_running},
      {kPersonalConfig, true, {"--ttl", "9"}, bad_ttl},
      {kPersonalConfig, true, {"--ttl", "3601"}, bad_ttl},
      {kPersonalConfig, true, {"--ttl", "abc"}, bad_ttl},
      {kPersonalConfig, true, {"--ttl", "-5"}, bad_ttl},
      {kPersonalConfig, true, {"--ttl", ""}, bad_ttl},
      {kPersonalConfig, true, {"--ttl", "99999999999999999999999"}, bad_ttl},
      {R"({"relay":"wss://r","host_id":"h","host_token":"t","dial_token":"d","team_id":"x"})", true, {},
       "team computers use team membership and cannot be paired"},
      {R"({"relay":"wss://r","host_id":"h","host_token":"t"})", true, {},
       "the configuration has no dial token; run `corvaneld init` again with --dial-token"},
  };
  for (const auto& c : cases) {
    TempHome home;
    if (!c.config.empty()) write_config(home, c.config);
    std::unique_ptr<StandInSocket> daemon;
    if (c.daemon) daemon = std::make_unique<StandInSocket>(home.file("attach.sock"));
    // The lambda is called on the spot to put "pair" in front of the case's own words.
    auto run = run_tool(home, [&] {
      std::vector<std::string> args{"pair"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      return args;
    }());
    EXPECT_EQ(run.status, 1) << c.error;
    EXPECT_EQ(run.err, "corvanel: " + c.error + "\n");
    EXPECT_EQ(run.out, "");
    // A refused command must not leave a code behind that the daemon would honour.
    EXPECT_FALSE(std::filesystem::exists(home.file("pairing.json"))) << c.error;
  }
}

TEST(PairOptions, TtlWordsAndTheirText) {
  // A plus sign and leading zeros are accepted, but a plus alone or a leading blank is not.
  EXPECT_EQ(parse_ttl("10"), 10u);
  EXPECT_EQ(parse_ttl("3600"), 3600u);
  EXPECT_EQ(parse_ttl("+60"), 60u);
  EXPECT_EQ(parse_ttl("0010"), 10u);
  EXPECT_EQ(parse_ttl("+"), std::nullopt);
  EXPECT_EQ(parse_ttl(" 60"), std::nullopt);
  EXPECT_EQ(ttl_text(600), "10 minutes");
  // Whole minutes are shown as minutes, with no singular form. 90 and 61 do not divide by 60 and
  // stay in seconds.
  EXPECT_EQ(ttl_text(60), "1 minutes");
  EXPECT_EQ(ttl_text(90), "90 seconds");
  EXPECT_EQ(ttl_text(61), "61 seconds");
}

TEST_F(PairTest, ADeviceUsingTheCodeEndsThePairing) {
  // The word "extra" is ignored, unlike surplus words after keygen or `device list`.
  auto started = start_pair({"--ttl", "60", "extra"});
  // Checked as soon as the code has been read, so the tool must write the file before it prints.
  // Otherwise a quick device could present a code nobody knows yet.
  ASSERT_TRUE(std::filesystem::exists(pairing_file()));
  EXPECT_EQ(daemon::testing::mode_of(pairing_file()), 0600u);
  auto pending = records::read<records::Pending>(read_file(pairing_file()));
  ASSERT_TRUE(pending.ok());
  // The file holds the secret as hex, while the offer parsed from the printed code holds its
  // bytes.
  EXPECT_EQ(pending->secret, hex::encode(started.offer.secret));
  EXPECT_EQ(started.offer.relay, "wss://relay.example");
  EXPECT_EQ(started.offer.host, "h1");
  EXPECT_EQ(started.offer.token, "dial me");

  // The daemon's admission of a device that presents the code's claim.
  Key device{};
  device.fill(7);
  pairing::Claim claim{started.offer.secret, "phone"};
  // The test process makes the claim itself, with the name "phone" travelling inside it. The
  // running tool has to learn of it from the home they share.
  ASSERT_TRUE(daemon::claim_pairing(home_.paths(), claim.encode(), device));
  EXPECT_FALSE(std::filesystem::exists(pairing_file()));

  auto run = finish(started.child);
  EXPECT_EQ(run.status, 0) << run.err;
  std::string key = hex::encode(device);
  EXPECT_EQ(run.out, "paired: phone (key " + key + ")\nNot you? `corvanel device remove " + key + "`\n");
  // 60 seconds read as "1 minutes". The command ran without --no-qr, yet the exact comparisons
  // show no QR picture in either pipe.
  EXPECT_EQ(run.err, "Waiting for a device. The code works once and for 1 minutes; Ctrl-C withdraws it.\n");
}

TEST_F(PairTest, SignalsWithdrawTheCode) {
  // All rounds share one home, so each can start only from what the one before left; the file must
  // be gone every time.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    auto started = start_pair({"--no-qr"});
    ASSERT_TRUE(std::filesystem::exists(pairing_file()));
    ::kill(started.child.pid(), signal);
    auto run = finish(started.child);
    // 1 and not -1: the tool catches the signal, removes its file and exits by itself instead of
    // being killed.
    EXPECT_EQ(run.status, 1) << signal;
    EXPECT_TRUE(run.err.ends_with("corvanel: cancelled; the code no longer works\n")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(pairing_file())) << signal;
  }
}

TEST_F(PairTest, ExpiryWithdrawsTheCode) {
  // Taken before the start, so the measured time covers the whole life of the code.
  auto begun = std::chrono::steady_clock::now();
  auto started = start_pair({"--ttl", "10"});
  auto run = finish(started.child);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.ends_with("corvanel: the code expired before a device used it; run `corvanel pair` again\n"));
  EXPECT_FALSE(std::filesystem::exists(pairing_file()));
  // With a ttl of 10 the command goes on for at least a second beyond it, so it never withdraws a
  // code within its promised time.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 11s);
}

TEST_F(PairTest, ANewerCodeIsLeftInPlace) {
  auto started = start_pair({});
  // Another secret with a far expiry, as a second `corvanel pair` would leave it.
  std::string newer = R"({"secret":"00112233445566778899aabbccddeeff","expires":99999999999})";
  write_file(pairing_file(), newer);
  auto run = finish(started.child);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.ends_with("the code expired before a device used it; run `corvanel pair` again\n"));
  // The first command ends with the expiry message but must not delete a file that no longer holds
  // its own secret, or the newer code would stop working.
  EXPECT_EQ(read_file(pairing_file()), newer);
}

TEST(PendingPairing, RelayOfTheCodeFollowsTheSavedPlaces) {
  struct Case {
    std::string saved;
    std::string relay;
  };
  // The saved place counts only if "first" equals the configured relay and host_id the configured
  // host. The second case matches both and yields "at"; an empty "at", another first relay or
  // another host falls back to the relay in the configuration.
  const Case cases[] = {
      {"", "wss://relay.example"},
      {R"({"first":"wss://relay.example","host_id":"h1","at":"wss://near.example","relays":[]})", "wss://near.example"},
      {R"({"first":"wss://relay.example","host_id":"h1","at":"","relays":["wss://b"]})", "wss://relay.example"},
      {R"({"first":"wss://other.example","host_id":"h1","at":"wss://near.example","relays":[]})", "wss://relay.example"},
      {R"({"first":"wss://relay.example","host_id":"h2","at":"wss://near.example","relays":[]})", "wss://relay.example"},
  };
  for (const auto& c : cases) {
    TempHome home;
    // The configuration is parsed from text and never written here, so the folder has to be made
    // for relays.json.
    std::filesystem::create_directories(home.paths().home);
    if (!c.saved.empty()) write_file(home.file("relays.json"), c.saved);
    auto config = records::read<records::Config>(kPersonalConfig);
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(daemon::pairing_relay(home.paths(), *config), c.relay) << c.saved;
  }
}

TEST(PendingPairing, StillOpenOnlyForTheSameUnexpiredSecret) {
  TempHome home;
  std::filesystem::create_directories(home.paths().home);
  pairing::Secret secret{};
  secret.fill(0xab);
  std::string hex_secret = hex::encode(secret);
  struct Case {
    std::string file;
    bool open;
  };
  // The file must be one whole JSON value: a blank and a newline after it are fine, an x is not.
  // An expiry of 1 lies long in the past, "00" is another secret and an empty file holds no code.
  const Case cases[] = {
      {R"({"secret":")" + hex_secret + R"(","expires":99999999999})", true},
      {R"({"secret":")" + hex_secret + R"(","expires":99999999999} )" "\n", true},
      {R"({"secret":")" + hex_secret + R"(","expires":1})", false},
      {R"({"secret":"00","expires":99999999999})", false},
      {R"({"secret":")" + hex_secret + R"(","expires":99999999999}x)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so the answer has to come from its present content.
    write_file(home.file("pairing.json"), c.file);
    EXPECT_EQ(daemon::pairing_still_open(home.paths(), secret), c.open) << c.file;
  }
}

}  // namespace
}  // namespace corvanel::cli::testing
