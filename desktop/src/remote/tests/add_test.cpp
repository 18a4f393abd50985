// Adding a computer by the code that `corvanel pair` prints on it, against
// the real corvaneld and corvanel behind the relay stand-in; and the codes
// refused before any network work.
#include <gtest/gtest.h>

#include "core/pairing.hpp"
#include "desktop/src/remote/add.hpp"
#include "desktop/src/remote/tests/open_fixture.hpp"
#include "tests/support/relay_computer.hpp"

namespace corvanel::desktop {
namespace {

using corvanel::testing::eventually;
using daemon::testing::Process;
using daemon::testing::read_file;
using namespace testing;

constexpr const char* kWindow = "w-0123456789ab";

// Returns the text from the URI prefix up to the end of its line. An empty result means no code
// has been printed yet, which the polling below relies on.
std::string code_in(const std::string& text) {
  std::size_t at = text.find(pairing::kUriPrefix);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

class RemoteAdd : public ::testing::Test {
 protected:
  // The relay must exist before init because the far computer is given its URL, and a code is of
  // use only once that computer is connected. A failed wait here is fatal, so gtest skips the test
  // body.
  void SetUp() override {
    far.init(relay.url(), "far-host");
    far.start();
    ASSERT_TRUE(relay.wait_until([](const auto& state) { return state.connected("far-host"); }));
  }
  void TearDown() override { far.stop(); }

  // `corvanel` on the far home, to its end.
  daemon::testing::DaemonHome::Finished corvanel(const std::string& name, const std::vector<std::string>& args) {
    // The program path goes first, as argv[0], then the arguments. The name picks the output
    // files: "list" writes list.out and list.err, apart from the pair.out and pair.err of the
    // pairing process.
    std::vector<std::string> argv{CORVANEL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Process process(argv, far.home.environment(), far.home.output(name + ".out"), far.home.output(name + ".err"));
    auto status = process.wait(60s);
    return {status, read_file(far.home.output(name + ".out")), read_file(far.home.output(name + ".err"))};
  }

  Result<MachineEntry> add(std::string code) {
    return open.run(remote_add(open.reach, open.rig.events, std::move(code)));
  }

  // Members are destroyed in reverse order, so the relay outlives both the far computer and the
  // rig that use it.
  corvanel::testing::RelayStandin relay{
      corvanel::testing::RelayStandinOptions{.host_token = kHostToken, .dial_token = kDialToken}};
  FarComputer far;
  OpenRig open;
};

TEST_F(RemoteAdd, TheCodeOfCorvanelPairAddsTheComputerOnceAndItOpensLater) {
  // 65 bytes: the claim carries the last whole character within 64.
  std::string cut = "Desk-";
  // "Desk-" is 5 bytes and 29 two-byte characters add 58, so cut holds 63 bytes. The thirtieth
  // character fills bytes 64 and 65, so a plain cut at 64 would split it; the name expected back
  // is therefore the 63-byte one.
  for (int i = 0; i < 29; ++i) cut += "\xc3\xa9";
  open.device_name = cut + "\xc3\xa9";
  // Started without waiting: the process has to stay alive, with its code on offer, while
  // remote_add claims it.
  Process pair({CORVANEL_PATH, "pair", "--no-qr"}, far.home.environment(), far.home.output("pair.out"),
               far.home.output("pair.err"));
  // The process writes its file in its own time, so the file is read again until a code shows up
  // or 60 s pass.
  ASSERT_TRUE(eventually([&] { return !code_in(read_file(far.home.output("pair.out"))).empty(); }, 60s));
  const std::string code = code_in(read_file(far.home.output("pair.out")));

  // Blanks and line ends around the code stand for a careless paste and must not matter.
  auto added = add(" \n" + code + "\r\n ");
  ASSERT_TRUE(added) << added.error().message;
  // The exit comes first, so the output read next is complete and holds the "paired:" line.
  EXPECT_EQ(pair.wait(60s), 0) << read_file(far.home.output("pair.err"));
  const std::string paired = read_file(far.home.output("pair.out"));
  // The " (key " right after the name proves that nothing follows the 63 bytes.
  EXPECT_NE(paired.find("paired: " + cut + " (key "), std::string::npos) << paired;
  auto kept = open.rig.machines->kept();
  ASSERT_EQ(kept.size(), 1u);
  const Machine& machine = kept.front();
  EXPECT_EQ(machine.id, far.host_id);
  EXPECT_EQ(*added, (MachineEntry{machine.id, machine.name}));
  EXPECT_NE(machine.name, "computer") << "the hello names the computer";
  EXPECT_EQ(machine.hostKey, far.key);
  EXPECT_EQ(machine.dialToken, kDialToken);
  ASSERT_FALSE(machine.relays.empty());
  EXPECT_TRUE(machine.relays.front().starts_with(relay.url())) << machine.relays.front();
  EXPECT_FALSE(machine.grant);
  // No owner ties this computer to an account, unlike the ones remote_take keeps.
  EXPECT_FALSE(machine.owner);
  EXPECT_EQ(open.rig.events.sent(), std::vector<std::string>{"machines-changed"});
  // The far computer lists the new key: the one kept for it here.
  ASSERT_TRUE(machine.deviceKey);
  // The kept deviceKey is the private half in hex. The public half is derived from it and looked
  // for in the far computer's own device list, which proves that both sides hold the same pair.
  auto private_key = hex::decode_key(*machine.deviceKey);
  ASSERT_TRUE(private_key);
  auto listed = corvanel("list", {"device", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::string public_key = hex::encode(ByteView(noise::StaticKey::from_private(*private_key).value().public_key()));
  EXPECT_NE(listed.out.find(public_key), std::string::npos) << listed.out;

  // A later open with that key.
  auto bytes = std::make_shared<PageChannel>();
  auto route = std::make_shared<PageChannel>();
  auto opened = open.run(desktop::remote_open(open.reach, open.pipes, kWindow, far.host_id, bytes, route));
  ASSERT_TRUE(opened) << opened.error().message;
  // The closure is a temporary that lives until the end of this full expression. Since open.run
  // finishes the coroutine within it, the captured references stay valid throughout.
  json::value listed_terms = open.run([&]() -> asio::awaitable<json::value> {
    auto session = co_await page_session(open.pipes, kWindow, 1, std::string(opened->at("hostKey").as_string()),
                                         *bytes, open.clock);
    if (!session.ok()) co_return nullptr;
    json::value reply = co_await page_request(*session, R"({"id":1,"op":"list"})");
    session->close_session();
    co_return reply;
  }());
  // When no session came about the value is null, not an object. It is then compared as false, so
  // the check fails with a message instead of throwing in at().
  EXPECT_EQ(listed_terms.is_object() ? listed_terms.at("ok") : json::value(false), true) << listed_terms;
  // As local_close does: the pump ends with the page's side.
  open.pipes.close_pipe(kWindow, 1);
  EXPECT_TRUE(eventually([&] { return open.open_count() == 0; }));

  // The code works once: the same again is refused and nothing is kept.
  auto again = add(code);
  // The refusal must leave no trace: the kept list equals the earlier copy and the event list
  // still has its single entry.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kNotAccepted);
  EXPECT_EQ(open.rig.machines->kept(), kept);
  EXPECT_EQ(open.rig.events.sent(), std::vector<std::string>{"machines-changed"});
}

// A computer that takes the claim but never answers the hello: the code is
// spent there, so the computer is kept, under the name "computer".
TEST(RemoteAddHello, AComputerThatTookTheClaimButNeverAnsweredIsKeptAsComputer) {
  // The time limits of the commands stand still; the sessions' own run on.
  base::ManualClock clock;
  base::SystemClock sessions;
  corvanel::testing::RelayStandin relay{corvanel::testing::RelayStandinOptions{}};
  RemoteRig rig{std::nullopt};
  Reach reach{*rig.machines, rig.account.account, clock,
              net::RelayDialer{&sessions, nullptr, net::resolve_with_system},
              []() -> asio::awaitable<std::string> { co_return "desk"; }};
  corvanel::testing::TestComputer quiet(sessions, relay.url(), "quiet-host");
  ASSERT_TRUE(relay.wait_until([](const auto& state) { return state.connected("quiet-host"); }));
  // Built by hand because no pairing process runs here. The secret is recognisable, so the decoded
  // claim can be matched to this offer below.
  pairing::Offer offer{relay.url(), "quiet-host", quiet.public_key(), pairing::Secret{7, 7, 7}, "token"};

  // Started rather than run to its end, since the test has to move the clock while the command
  // waits.
  auto added = rig.account.runtime.start(remote_add(reach, rig.events, pairing::format_pairing_uri(offer)));
  // The hello's stream is open: its 20 s run out.
  ASSERT_TRUE(eventually([&] { return quiet.streams() == 1; }));
  // The stream must be open before this step. A limit that began only after the advance would end
  // 20 s further on, and get() would wait for it in vain.
  clock.advance(20s);
  auto entry = added.get();
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(*entry, (MachineEntry{"quiet-host", "computer"}));
  auto claim = pairing::Claim::decode(quiet.seen().at(0).payload);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->secret, offer.secret);
  EXPECT_EQ(claim->name, "desk");
  // With no hello to learn from, the relay and host key kept are the ones the offer carried.
  auto kept = rig.machines->find_machine("quiet-host");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->relays, std::vector<std::string>{relay.url()});
  EXPECT_EQ(kept->hostKey, hex::encode(ByteView(quiet.public_key())));
  EXPECT_EQ(rig.events.sent(), std::vector<std::string>{"machines-changed"});
}

TEST(RemoteAddCodes, RefusedBeforeAnyDial) {
  base::SystemClock clock;
  RemoteRig rig{std::nullopt};
  Reach reach{*rig.machines, rig.account.account, clock, net::RelayDialer{&clock, nullptr, net::resolve_with_system},
              []() -> asio::awaitable<std::string> { co_return "desk"; }};
  pairing::Offer offer{"ws://127.0.0.1:9", "host-1", Key{}, pairing::Secret{}, "token"};
  const std::string good = pairing::format_pairing_uri(offer);
  // Only the host changes, to an id of the team form, so the different refusal comes from that id
  // alone.
  offer.host = "team.t1.m1.1.operator.host-1";
  const std::string team = pairing::format_pairing_uri(offer);
  // Erases one parameter with its leading '&'. The search for the next '&' starts one past the
  // first: "a&h=X&t=Y" without "&h=" becomes "a&t=Y". For the last parameter the count runs past
  // the end and erase stops there.
  auto without = [&](std::string_view param) {
    std::string text = good;
    std::size_t at = text.find(param);
    return text.erase(at, text.find('&', at + 1) - at);
  };
  std::string newer = good;
  // The rest of the code stays well formed, so the version alone decides the message.
  newer.replace(newer.find("v=1"), 3, "v=2");
  struct Case {
    std::string code;
    std::string text;
  };
  const std::vector<Case> cases{
      {"", "not a pairing code"},
      {"https://example.com/pair?v=1", "not a pairing code"},
      {newer, "this pairing code needs a newer version of the app"},
      {without("&h="), "the pairing code is incomplete or damaged (h)"},
      {without("&s="), "the pairing code is incomplete or damaged (s)"},
      {team, std::string(kTeamNeedsAccount)},
  };
  for (const Case& c : cases) {
    auto added = rig.run(remote_add(reach, rig.events, c.code));
    ASSERT_FALSE(added) << c.code;
    EXPECT_EQ(added.error().message, c.text) << c.code;
  }
  // Checked once after the loop, on the one rig that all the cases share.
  EXPECT_TRUE(rig.machines->kept().empty());
  EXPECT_TRUE(rig.events.sent().empty());
}

}  // namespace
}  // namespace corvanel::desktop
