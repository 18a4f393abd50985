// Opening a kept computer for a window: against the real corvaneld behind
// the relay stand-in the pipe carries the page's own handshake and its
// requests, and the computer's end ends the pipe; the refusals before and
// during the dial; the hello read and checked, on sessions played here.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/value_from.hpp>

#include "daemon/host/config.hpp"
#include "desktop/src/account/sign_in.hpp"
#include "desktop/src/remote/computers.hpp"
#include "desktop/src/remote/tests/open_fixture.hpp"
#include "net/tests/session_fixture.hpp"
#include "tests/support/relay_computer.hpp"

namespace corvanel::desktop {
namespace {

using corvanel::testing::eventually;
using namespace testing;

constexpr const char* kWindow = "w-0123456789ab";

class RemoteOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    far.init(relay.url(), "far-host", {"--account-key", standin().account_key_hex()});
    far.start();
    // A dial made before the daemon has registered would be answered as offline, so the setup
    // waits for the relay to see it.
    ASSERT_TRUE(relay.wait_until([](const auto& state) { return state.connected("far-host"); }));
    // Comes last because the daemon's public key is known only after start has read it from the
    // daemon's output.
    standin().add_computer(far.host_id, {relay.url(), far.key, kDialToken, "Far"});
  }
  // Stopping does nothing when the daemon is already stopped, so a test may stop it as part of
  // what it checks.
  void TearDown() override { far.stop(); }

  corvanel::testing::AccountStandin& standin() { return open.rig.account.standin; }
  void sign_in(const std::string& email) {
    standin().set_code(email, "111111");
    ASSERT_TRUE(open.run(desktop::sign_in(open.rig.account.account, email, "111111")));
  }
  // Kept from the account, with a grant for this desktop's key.
  void take_far() {
    // Needs a signed-in account. It leaves the computer in the list with an owner and a grant, in
    // place of a device key of its own.
    auto taken = open.run(remote_take(open.rig.events, *open.rig.machines, open.rig.account.account, far.host_id,
                                      "test desk"));
    ASSERT_TRUE(taken) << taken.error().message;
  }
  std::size_t connects() { return standin().requests("POST", "/v1/hosts/" + far.host_id + "/connect").size(); }

  // The page's session on pipe `number`, and a list request's answer on it.
  json::value page_list(std::uint32_t number, const std::string& host_key, PageChannel& bytes,
                        std::optional<net::Session>& page) {
    // The lambda's captures live in the closure, not in the coroutine. This works because run
    // blocks until the coroutine is done, while the temporary closure still exists.
    return open.run([&]() -> asio::awaitable<json::value> {
      // The handshake is made on the first call only. Later calls with the same page reuse the
      // session, which lets a test show that an open pipe still works and not merely that a new
      // one can be made.
      if (!page) {
        auto session = co_await page_session(open.pipes, kWindow, number, host_key, bytes, open.clock);
        // A failed handshake is returned as its text in a JSON string, so a caller has to expect
        // something other than an object.
        if (!session.ok()) co_return json::string(net::relay_error_text(session.error()));
        page.emplace(std::move(*session));
      }
      co_return co_await page_request(*page, R"({"id":1,"op":"list"})");
    }());
  }

  // Keeps the far computer as paired with `device`, admitted there when `admitted`.
  void keep_paired(const noise::Keypair& device, bool admitted = true, Machine machine = {}) {
    // A machine without an id stands for the default, the far computer with its real key and
    // relay.
    if (machine.id.empty()) {
      machine = Machine{.id = far.host_id, .name = "Far", .relays = {relay.url()}, .dialToken = kDialToken,
                        .hostKey = far.key};
    }
    // Pairing has two halves: the far computer learns the public key and the desktop keeps the
    // private one. Leaving out the first gives a desktop that knows the computer but is not
    // admitted there.
    if (admitted) {
      ASSERT_TRUE(daemon::add_device(far.paths(), "desktop", device.public_key));
    }
    ASSERT_TRUE(open.run(open.rig.machines->store_paired_machine(machine, device.private_key)));
  }

  Result<json::value> remote_open(const std::string& id, std::shared_ptr<PageChannel> bytes,
                                  std::shared_ptr<PageChannel> route) {
    return open.run(desktop::remote_open(open.reach, open.pipes, kWindow, id, bytes, route));
  }

  // Members are destroyed in reverse order, so the desktop's runtime and sessions go first, then
  // the daemon, and the relay that both are connected to goes last.
  corvanel::testing::RelayStandin relay{
      corvanel::testing::RelayStandinOptions{.host_token = kHostToken, .dial_token = kDialToken}};
  FarComputer far;
  OpenRig open;
};

TEST_F(RemoteOpen, ThePipeCarriesThePagesHandshakeAndRequestsUntilTheComputerGoes) {
  auto device = noise::Keypair::generate().value();
  keep_paired(device);
  // A relay the computer reports, and one kept that it does not.
  ASSERT_TRUE(open.run(open.rig.machines->update_machine_relays(far.host_id, {"ws://127.0.0.1:9/old", relay.url()})));
  auto bytes = std::make_shared<PageChannel>();
  auto route = std::make_shared<PageChannel>();

  auto opened = remote_open(far.host_id, bytes, route);
  ASSERT_TRUE(opened) << opened.error().message;
  const json::object& answer = opened->as_object();
  // The answer has exactly two members, with the pipe first, and the first pipe of a window is
  // number 1.
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer.begin()->key(), "pipe");
  EXPECT_EQ(answer.at("pipe"), 1);
  const std::string host_key(answer.at("hostKey").as_string());
  EXPECT_EQ(host_key.size(), 64u);
  EXPECT_NE(host_key, far.key) << "the page never sees the computer's own key";
  EXPECT_EQ(open.open_count(), 1u);
  EXPECT_EQ(open.rig.machines->connections().borrow().table.begin()->second.id, far.host_id);
  // Previews of the window find the session by the pipe and the computer.
  EXPECT_NE(open.pipes.pipe_for_preview(kWindow, far.host_id, 1), nullptr);
  EXPECT_EQ(open.pipes.pipe_for_preview("w-other", far.host_id, 1), nullptr);
  // The relay that answered comes first now.
  EXPECT_EQ(open.rig.machines->find_machine(far.host_id)->relays.front(), relay.url());
  // The first notice may arrive after the open has been answered, so it is waited for. It says
  // that the session starts out over the relay.
  EXPECT_TRUE(eventually([&] { return !route->values().empty(); }));
  EXPECT_EQ(json::serialize(route->values().front()), R"({"direct":false,"relayLost":false})");

  std::optional<net::Session> page;
  // The page's handshake is made under the key from the answer. A list that comes back proves the
  // whole path from the page's session through the pipe and the desktop to the daemon and back.
  json::value listed = page_list(1, host_key, *bytes, page);
  ASSERT_TRUE(listed.is_object()) << listed;
  EXPECT_EQ(listed.at("ok"), true) << listed;
  EXPECT_TRUE(listed.at("data").is_array()) << listed;

  far.stop();
  // An empty message marks the end of the byte channel, so a last length of 0 means that the page
  // was told.
  EXPECT_TRUE(eventually([&] { auto got = bytes->lengths(); return !got.empty() && got.back() == 0; }));
  EXPECT_TRUE(eventually([&] { return open.open_count() == 0; }));
  auto lengths = bytes->lengths();
  // The end must be announced once, even though both the far session and the pipe come to an end
  // here.
  EXPECT_EQ(std::count(lengths.begin(), lengths.end(), std::size_t{0}), 1);
  EXPECT_EQ(open.pipes.pipe_for_preview(kWindow, far.host_id, 1), nullptr);
  page.reset();
}

TEST_F(RemoteOpen, RefusalsAnswerTheirTextsAndLeaveNothingOpen) {
  auto admitted = noise::Keypair::generate().value();
  auto stranger = noise::Keypair::generate().value();
  const std::string email = "ada@example.com";
  open.rig.account.standin.set_code(email, "111111");
  ASSERT_TRUE(open.run(desktop::sign_in(open.rig.account.account, email, "111111")));
  const std::string owner = open.rig.owner(email);
  Machine good{.id = far.host_id, .name = "Far", .relays = {relay.url()}, .dialToken = kDialToken, .hostKey = far.key};
  // Copies the good machine and changes one thing, so that a case's refusal can come only from
  // that change or from the id.
  auto with = [&](std::string id, auto change) {
    Machine machine = good;
    machine.id = std::move(id);
    change(machine);
    return machine;
  };
  struct Case {
    std::string name;
    std::optional<Machine> kept;  // none: nothing kept under the id
    // The private half goes into the desktop's list, and only the key named admitted is known to
    // the far computer.
    const noise::Keypair* key;
    std::string id;
    std::string text;
  };
  // Taken from the same function that words relay errors, so that the test does not repeat the
  // text.
  const std::string offline = net::relay_error_text(net::RelayError{net::RelayError::HostOffline{}});
  // The cases follow the checks in depth. An owner that is missing or different answers just like
  // an unknown id, so that nothing is said about another account's computers. One host key has the
  // right length but is not hex, the other is hex but too short. The damaged grant carries the
  // right owner, as otherwise the owner check would answer first.
  std::vector<Case> cases{
      {"not kept", std::nullopt, &admitted, "nobody", std::string(kNotInList)},
      {"granted, another owner", with("g1", [](Machine& m) { m.grant = "00"; m.owner = "http://x\nbob@example.com"; }),
       &admitted, "g1", std::string(kNotInList)},
      {"granted, no owner", with("g2", [](Machine& m) { m.grant = "00"; }), &admitted, "g2", std::string(kNotInList)},
      {"key not hex", with("k1", [](Machine& m) { m.hostKey = std::string(64, 'z'); }), &admitted, "k1",
       std::string(kKeyDamaged)},
      {"key too short", with("k2", [](Machine& m) { m.hostKey = "abcd"; }), &admitted, "k2", std::string(kKeyDamaged)},
      {"grant not hex", with("g3", [&](Machine& m) { m.grant = "0g"; m.owner = owner; }), &admitted, "g3",
       std::string(kGrantDamaged)},
      {"no relay", with("r1", [](Machine& m) { m.relays.clear(); }), &admitted, "r1", std::string(kNoRelay)},
      {"not admitted", with(far.host_id, [](Machine&) {}), &stranger, far.host_id, std::string(kNotAccepted)},
      {"offline", with("gone-host", [](Machine&) {}), &admitted, "gone-host", offline},
  };
  // The stranger is left out on purpose: that case passes the local checks, reaches the daemon and
  // is refused there.
  ASSERT_TRUE(daemon::add_device(far.paths(), "desktop", admitted.public_key));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kept) {
      // Stores the record as given, including a grant or damaged fields, which lets the opening
      // itself meet them.
      ASSERT_TRUE(open.run(open.rig.machines->store_paired_machine(*c.kept, c.key->private_key)));
    }
    auto bytes = std::make_shared<PageChannel>();
    auto route = std::make_shared<PageChannel>();
    auto opened = remote_open(c.id, bytes, route);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, c.text);
    // A refusal must leave no entry in the table of connections and nothing on either channel, not
    // even an end or a first route notice.
    EXPECT_EQ(open.open_count(), 0u);
    EXPECT_TRUE(bytes->lengths().empty());
    EXPECT_TRUE(route->values().empty());
  }
  // The pipe numbers were never taken.
  auto bytes = std::make_shared<PageChannel>();
  auto route = std::make_shared<PageChannel>();
  // The case of the stranger left this same id with a key the daemon does not accept, so the
  // computer is stored again with the admitted one.
  ASSERT_TRUE(open.run(open.rig.machines->store_paired_machine(good, admitted.private_key)));
  auto opened = remote_open(far.host_id, bytes, route);
  ASSERT_TRUE(opened) << opened.error().message;
  // Nine refused opens came before this one, and the number is still 1, so a number is taken only
  // once an open succeeds.
  EXPECT_EQ(opened->at("pipe"), 1);
  open.pipes.close_pipe(kWindow, 1);
  EXPECT_TRUE(eventually([&] { return open.open_count() == 0; }));
}

TEST_F(RemoteOpen, ASignOutEndsAGrantedPipeWhileAPairedOneStays) {
  // A second daemon without an account key, so the only way into it is a device added on the
  // computer itself.
  FarComputer paired;
  paired.init(relay.url(), "paired-host");
  paired.start();
  ASSERT_TRUE(relay.wait_until([](const auto& state) { return state.connected("paired-host"); }));
  auto device = noise::Keypair::generate().value();
  ASSERT_TRUE(daemon::add_device(paired.paths(), "desktop", device.public_key));
  ASSERT_TRUE(open.run(open.rig.machines->store_paired_machine(
      Machine{.id = paired.host_id, .name = "Paired", .relays = {relay.url()}, .dialToken = kDialToken,
              .hostKey = paired.key},
      device.private_key)));
  sign_in("ada@example.com");
  take_far();
  ASSERT_TRUE(open.rig.machines->find_machine(far.host_id)->grant);

  // Each open needs channels and a page of its own, because the page's reader refers to the byte
  // channel for as long as its session lives.
  struct Opened {
    std::shared_ptr<PageChannel> bytes = std::make_shared<PageChannel>();
    std::shared_ptr<PageChannel> route = std::make_shared<PageChannel>();
    std::optional<net::Session> page;
    std::string host_key;
  };
  Opened granted, kept;
  // The order matters: the granted computer becomes pipe 1 and the paired one pipe 2, and the list
  // requests below use these numbers.
  for (auto [opened, id] : {std::pair{&granted, far.host_id}, std::pair{&kept, paired.host_id}}) {
    auto answer = remote_open(id, opened->bytes, opened->route);
    ASSERT_TRUE(answer) << id << ": " << answer.error().message;
    opened->host_key = std::string(answer->at("hostKey").as_string());
  }
  // The grant let this desktop in: the far daemon has no device of its own for it.
  EXPECT_EQ(page_list(1, granted.host_key, *granted.bytes, granted.page).at("ok"), true);
  EXPECT_EQ(page_list(2, kept.host_key, *kept.bytes, kept.page).at("ok"), true);
  EXPECT_EQ(open.open_count(), 2u);

  // What sign-out's hook runs.
  ASSERT_TRUE(open.run(open.rig.machines->emit_account_changed(open.rig.events)));
  EXPECT_TRUE(eventually([&] { auto got = granted.bytes->lengths(); return !got.empty() && got.back() == 0; }));
  EXPECT_TRUE(eventually([&] { return open.open_count() == 1; }));
  // The count alone would not tell which of the two is left, so the remaining entry is checked to
  // be the paired computer.
  EXPECT_EQ(open.rig.machines->connections().borrow().table.begin()->second.id, paired.host_id);
  // Runs on the session made before the sign-out, which shows that the paired pipe was not closed
  // and opened anew.
  EXPECT_EQ(page_list(2, kept.host_key, *kept.bytes, kept.page).at("ok"), true);
  auto lengths = kept.bytes->lengths();
  EXPECT_EQ(std::count(lengths.begin(), lengths.end(), std::size_t{0}), 0);
  // Forgotten with the account, it cannot be opened again.
  auto again = remote_open(far.host_id, std::make_shared<PageChannel>(), std::make_shared<PageChannel>());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kNotInList);

  open.pipes.close_window_pipes(kWindow);
  EXPECT_TRUE(eventually([&] { return open.open_count() == 0; }));
  // The teardown stops only the fixture's own daemon, so this one has to be stopped here.
  paired.stop();
}

// A sign-out while the dial is under way: the relay holds every message
// for a while, and the account's computers are disconnected once the
// handshake is through but before the hello is answered. The granted
// computer's open fails and its far session is closed; a paired computer
// opened the same way is not bound to the account and opens.
TEST_F(RemoteOpen, ASignOutWhileConnectingFailsAGrantedOpenButNotAPairedOne) {
  sign_in("ada@example.com");
  take_far();
  // Holding messages back widens the gap between handshake and hello enough for the sign-out to
  // land in it reliably.
  relay.set_pass_delay(1500ms);
  auto open_during_sign_out = [&] {
    // The relay's counter keeps running over both opens, so the two handshake messages are counted
    // from here and not from zero.
    const std::size_t before = relay.state().passed;
    auto opened = open.rig.account.runtime.start(desktop::remote_open(
        open.reach, open.pipes, kWindow, far.host_id, std::make_shared<PageChannel>(), std::make_shared<PageChannel>()));
    // Both handshake messages went across: the hello's question and answer
    // are each held 1.5 s still.
    EXPECT_TRUE(relay.wait_until([&](const auto& state) { return state.passed >= before + 2; }));
    // Run while the open is still waiting for its hello, and finished before the open's result is
    // collected.
    EXPECT_TRUE(open.run(open.rig.machines->emit_account_changed(open.rig.events)));
    return opened.get();
  };
  auto granted = open_during_sign_out();
  ASSERT_FALSE(granted);
  EXPECT_EQ(granted.error().message, kSignedOutConnecting);
  EXPECT_EQ(open.open_count(), 0u);
  // Refusing the open is not enough: the session already made to the far computer must end too,
  // which the relay sees as having no pair left.
  EXPECT_TRUE(relay.wait_until([](const auto& state) { return state.pairs == 0; }));

  auto device = noise::Keypair::generate().value();
  // The sign-out has forgotten the granted machine, so the same id is now kept as a paired one
  // with a device key.
  keep_paired(device);
  auto paired = open_during_sign_out();
  ASSERT_TRUE(paired) << paired.error().message;
  EXPECT_EQ(open.open_count(), 1u);
  open.pipes.close_window_pipes(kWindow);
  EXPECT_TRUE(eventually([&] { return open.open_count() == 0; }));
}

// The computer offers the direct path in its hello: while the page views a
// terminal the native side takes the path over loopback (the relay made
// slower than it), and the route notice says so.
TEST_F(RemoteOpen, ADirectPathIsTakenWhileATerminalIsViewedAndTheNoticeSaysSo) {
  FarComputer direct;
  direct.init(relay.url(), "direct-host");
  json::value config = json::parse(daemon::testing::read_file(direct.home.file("config.json")));
  // The configuration is changed between init and start, so that the daemon reads it when it
  // starts.
  config.as_object()["direct"] = true;
  daemon::testing::write_file(direct.home.file("config.json"), json::serialize(config));
  direct.start();
  ASSERT_TRUE(relay.wait_until([](const auto& state) { return state.connected("direct-host"); }));
  // The delay is kept short here: enough to make loopback the faster path, but small enough for
  // the session over the relay to work normally.
  relay.set_pass_delay(25ms);
  auto device = noise::Keypair::generate().value();
  ASSERT_TRUE(daemon::add_device(direct.paths(), "desktop", device.public_key));
  ASSERT_TRUE(open.run(open.rig.machines->store_paired_machine(
      Machine{.id = direct.host_id, .name = "Direct", .relays = {relay.url()}, .dialToken = kDialToken,
              .hostKey = direct.key},
      device.private_key)));
  auto bytes = std::make_shared<PageChannel>();
  auto route = std::make_shared<PageChannel>();
  auto opened = remote_open(direct.host_id, bytes, route);
  ASSERT_TRUE(opened) << opened.error().message;

  std::optional<net::Session> page;
  // The stream is held outside the coroutine, because the terminal counts as viewed only while its
  // stream is open.
  std::optional<net::SessionStream> view;
  open.run([&]() -> asio::awaitable<void> {
    auto session = co_await page_session(open.pipes, kWindow, 1, std::string(opened->at("hostKey").as_string()),
                                         *bytes, open.clock);
    EXPECT_TRUE(session.ok());
    if (!session.ok()) co_return;
    page.emplace(std::move(*session));
    // The terminal is created first, and the id from the reply then names it in the opening
    // message of the terminal stream.
    json::object create{{"id", 1}, {"op", "create"}, {"cwd", direct.home.home().string()}, {"cols", 80}, {"rows", 24}};
    json::value created = co_await page_request(*page, json::serialize(create));
    EXPECT_EQ(created.at("ok"), true) << created;
    if (created.at("ok") != true) co_return;
    json::object term{{"kind", "term"}, {"term", created.at("data").at("id")}};
    auto stream = co_await page->request_stream(text_bytes(json::serialize(term)));
    EXPECT_TRUE(stream.ok());
    if (stream.ok()) view.emplace(std::move(*stream));
  }());
  ASSERT_TRUE(view);
  // Notices pile up in the channel, so the latest one is compared and the first one, still over
  // the relay, is checked separately.
  auto on_direct = [&] {
    auto notices = route->values();
    return !notices.empty() && json::serialize(notices.back()) == R"({"direct":true,"relayLost":false})";
  };
  EXPECT_TRUE(eventually(on_direct, 60s)) << json::serialize(json::value_from(route->values()));
  EXPECT_EQ(json::serialize(route->values().front()), R"({"direct":false,"relayLost":false})");
  // Let go from the inside out: the terminal stream, the page's session that carried it, then the
  // pipe beneath both.
  view.reset();
  page.reset();
  open.pipes.close_pipe(kWindow, 1);
  EXPECT_TRUE(eventually([&] { return open.open_count() == 0; }));
  direct.stop();
}

TEST_F(RemoteOpen, ATeamComputerOpensOnlyForTheRoleOfItsIdAndASignOutEndsItsPipe) {
  TeamComputer team;
  // A fatal failure inside start returns only from there, so it is turned into the end of this
  // test.
  ASSERT_NO_FATAL_FAILURE(team.start(standin()));
  sign_in("ada@example.com");
  const std::string owner = open.rig.owner("ada@example.com");
  auto keep = [&](const std::string& role, std::optional<std::string> pass_role) {
    // The role is part of the id, just before the host, and is what the hello's permission is
    // measured against.
    std::string id = "team.team-1.m1.1." + role + "." + kTeamHost;
    EXPECT_TRUE(open.run(open.rig.machines->save_machine_key(Machine{.id = id, .name = "Team / Far", .owner = owner},
                                                            std::nullopt, std::nullopt)));
    standin().add_team_computer(kTeamHost, {team.relay.url(), team.far.key, "dial", "Far"},
                                {"team-1", role, std::move(pass_role)});
    return id;
  };
  struct Case {
    std::string role;
    std::optional<std::string> pass_role;  // the role the computer sees
    std::string text;                      // empty: opened
  };
  // A mismatch is refused in both directions: an id for a viewer does not open with the wider
  // rights of an operator, nor the other way round.
  const std::vector<Case> cases{{"operator", std::nullopt, ""},
                                {"viewer", std::nullopt, ""},
                                {"viewer", "operator", std::string(kTeamAccessLost)},
                                {"operator", "viewer", std::string(kTeamAccessLost)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role + " seen as " + c.pass_role.value_or(c.role));
    std::string id = keep(c.role, c.pass_role);
    auto bytes = std::make_shared<PageChannel>();
    auto opened = remote_open(id, bytes, std::make_shared<PageChannel>());
    if (!c.text.empty()) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, c.text);
      EXPECT_EQ(open.open_count(), 0u);
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().message << "\n"
                        << daemon::testing::read_file(team.far.home.output("daemon.err"));
    std::optional<net::Session> page;
    // The number is taken from the answer, since earlier cases have already opened pipes in the
    // same window.
    EXPECT_EQ(page_list(opened->at("pipe").to_number<std::uint32_t>(), std::string(opened->at("hostKey").as_string()),
                        *bytes, page)
                  .at("ok"),
              true);
    page.reset();
    open.pipes.close_window_pipes(kWindow);
    EXPECT_TRUE(eventually([&] { return open.open_count() == 0; }));
  }
  // The team's way is never kept.
  EXPECT_TRUE(open.rig.machines->find_machine("team.team-1.m1.1.operator." + std::string(kTeamHost))->relays.empty());

  std::string id = keep("operator", std::nullopt);
  auto bytes = std::make_shared<PageChannel>();
  auto opened = remote_open(id, bytes, std::make_shared<PageChannel>());
  ASSERT_TRUE(opened) << opened.error().message;
  std::optional<net::Session> page;
  EXPECT_EQ(page_list(opened->at("pipe").to_number<std::uint32_t>(), std::string(opened->at("hostKey").as_string()),
                      *bytes, page)
                .at("ok"),
            true);
  // No grant is kept for a team computer, yet its pipe ends with the sign-out just as a granted
  // one does, because it has an owner.
  ASSERT_TRUE(open.run(open.rig.machines->emit_account_changed(open.rig.events)));
  EXPECT_TRUE(eventually([&] { auto got = bytes->lengths(); return !got.empty() && got.back() == 0; }));
  EXPECT_TRUE(eventually([&] { return open.open_count() == 0; }));
  page.reset();
  team.far.stop();
}

TEST_F(RemoteOpen, AGrantEndingWithinFifteenDaysIsRenewedBeforeTheDial) {
  sign_in("ada@example.com");
  // Renewed: one more way asked for before the dial; the open works on.
  auto open_counting = [&]() -> std::size_t {
    // Read after the computer was taken, so only requests made by the open itself are counted.
    std::size_t before = connects();
    auto opened = remote_open(far.host_id, std::make_shared<PageChannel>(), std::make_shared<PageChannel>());
    EXPECT_TRUE(opened) << opened.error().message;
    std::size_t asked = connects() - before;
    open.pipes.close_window_pipes(kWindow);
    EXPECT_TRUE(eventually([&] { return open.open_count() == 0; }));
    return asked;
  };
  // A minute to either side of the limit decides the case and leaves room for the time the test
  // takes. With 60 seconds more than the limit no new way is asked for, with 60 seconds less one
  // is.
  standin().set_grant_length(std::chrono::seconds(kRenewAhead + 60));
  take_far();
  EXPECT_EQ(open_counting(), 0u);
  // The length stays in force for renewed grants as well, so each renewal yields a grant that is
  // due again, and the steps below can count on a renewal at every open.
  standin().set_grant_length(std::chrono::seconds(kRenewAhead - 60));
  take_far();
  EXPECT_EQ(open_counting(), 1u);
  // Two opens of a due computer at once: their renewals take turns.
  const std::string connect = "/v1/hosts/" + far.host_id + "/connect";
  // Held requests stay unanswered, so the first renewal is still under way when the second open
  // wants its own.
  standin().hold("POST", connect);
  auto first = open.rig.account.runtime.start(
      desktop::remote_open(open.reach, open.pipes, kWindow, far.host_id, std::make_shared<PageChannel>(),
                           std::make_shared<PageChannel>()));
  auto second = open.rig.account.runtime.start(
      desktop::remote_open(open.reach, open.pipes, kWindow, far.host_id, std::make_shared<PageChannel>(),
                           std::make_shared<PageChannel>()));
  ASSERT_TRUE(standin().wait_held("POST", connect, 1));
  // The second renewal must not reach the service while the first is held. Within one second
  // nothing more arrives, so it is waiting its turn on the desktop.
  EXPECT_FALSE(standin().wait_held("POST", connect, 2, 1s));
  standin().release("POST", connect);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  open.pipes.close_window_pipes(kWindow);
  EXPECT_TRUE(eventually([&] { return open.open_count() == 0; }));
  // A renewal that fails leaves the kept way, and the open still goes through with it.
  standin().answer("POST", "/v1/hosts/" + far.host_id + "/connect", {503, R"({"message":"down"})"});
  auto due = open.rig.machines->find_machine(far.host_id);
  // One request was sent and answered with 503, and the open inside still had to succeed. The
  // grant is then compared with the one from before.
  EXPECT_EQ(open_counting(), 1u);
  EXPECT_EQ(open.rig.machines->find_machine(far.host_id)->grant, due->grant);
}

// A computer that takes the dial and never answers the handshake: the whole
// dial is bounded by 20 s, whatever the relay's own waits.
TEST(ReachLimit, ADialUnansweredFor20SecondsIsNotInTime) {
  // Two clocks keep two kinds of waiting apart. The manual one drives the limit on the dial, while
  // the sessions run on real time, so advancing it cannot set off the relay's own waits.
  base::ManualClock clock;
  base::SystemClock sessions;
  corvanel::testing::RelayStandin relay{corvanel::testing::RelayStandinOptions{}};
  RemoteRig rig{std::nullopt};
  Reach reach{*rig.machines, rig.account.account, clock,
              net::RelayDialer{&sessions, nullptr, net::resolve_with_system},
              []() -> asio::awaitable<std::string> { co_return "desk"; }};
  corvanel::testing::TestComputer silent(sessions, relay.url(), "silent-host", corvanel::testing::Answering::Silent);
  ASSERT_TRUE(relay.wait_until([](const auto& state) { return state.connected("silent-host"); }));
  auto device = noise::Keypair::generate().value();
  ASSERT_TRUE(rig.run(rig.machines->store_paired_machine(
      Machine{.id = "silent-host", .name = "Silent", .relays = {relay.url()},
              .hostKey = hex::encode(ByteView(silent.public_key()))},
      device.private_key)));
  Pipes pipes{rig.account.runtime.executor()};
  auto opened = rig.account.runtime.start(desktop::remote_open(reach, pipes, kWindow, "silent-host",
                                                               std::make_shared<PageChannel>(),
                                                               std::make_shared<PageChannel>()));
  // The clock may move only once the computer has seen the dial. Advanced earlier, the time could
  // pass before the limit began to count.
  ASSERT_TRUE(eventually([&] { return silent.seen().size() == 1; }));
  // After 19 seconds the open must still be waiting, and one more second makes the full 20. The
  // short real wait gives a limit that fires too early the time to show itself.
  clock.advance(19s);
  EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  clock.advance(1s);
  auto answer = opened.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, kNotInTime);
}

// A viewer must be said to be read-only, so a missing readOnly does not fit. For an operator a
// missing or false readOnly fits and true does not. Unknown members such as direct are ignored,
// while a wrong type or a reply that is not an object simply does not fit.
TEST(TeamHello, FitsOnlyTheRoleOfTheId) {
  struct Case {
    std::string data;
    std::string role;
    bool fits;
  };
  const std::vector<Case> cases{
      {R"({"team":true,"permission":"operator"})", "operator", true},
      {R"({"team":true,"permission":"operator","readOnly":false})", "operator", true},
      {R"({"team":true,"permission":"operator","readOnly":true})", "operator", false},
      {R"({"team":true,"permission":"viewer","readOnly":true})", "viewer", true},
      {R"({"team":true,"permission":"viewer","readOnly":false})", "viewer", false},
      {R"({"team":true,"permission":"viewer"})", "viewer", false},
      {R"({"team":true,"permission":"viewer","readOnly":true})", "operator", false},
      {R"({"team":true,"permission":"operator","direct":true})", "operator", true},
      {R"({"permission":"operator"})", "operator", false},
      {R"({"team":"yes","permission":"operator"})", "operator", false},
      {R"({"team":true,"permission":["operator"]})", "operator", false},
      {R"([true,"operator"])", "operator", false},
      {"null", "operator", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(team_hello_fits(json::parse(c.data), c.role), c.fits) << c.data << " as " << c.role;
  }
}

TEST(GrantRenewal, DueWithinFifteenDaysOfTheWallClock) {
  base::ManualClock clock;
  const std::uint64_t now = 1'900'000'000;
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(now)));
  struct Case {
    std::optional<std::uint64_t> until;
    bool due;
  };
  // The limit itself is not due: with exactly kRenewAhead seconds left nothing is renewed, with
  // one second less it is. A grant already past is due, and a machine without an end date never
  // is.
  for (const Case& c : std::vector<Case>{{std::nullopt, false},
                                         {now + kRenewAhead - 1, true},
                                         {now + kRenewAhead, false},
                                         {now - 5, true},
                                         {now + 16 * 86400, false}}) {
    Machine machine{.id = "p1", .grant = "00", .grantUntil = c.until};
    EXPECT_EQ(grant_due(machine, clock), c.due) << (c.until ? std::to_string(*c.until - now) : "none");
  }
  // A clock before 1970 counts as 1970.
  clock.set_wall(std::chrono::system_clock::time_point(-std::chrono::seconds(100)));
  // These two values catch both mistakes. Measured from 100 seconds before 1970, the first grant
  // would have kRenewAhead + 99 seconds left and not be due. Read as an unsigned number, the time
  // would be enormous and the second grant would be due.
  EXPECT_TRUE(grant_due(Machine{.grantUntil = kRenewAhead - 1}, clock));
  EXPECT_FALSE(grant_due(Machine{.grantUntil = kRenewAhead}, clock));
}

// The computer's side of the hello, played: each message in turn on the
// control stream, then the stream closed.
asio::awaitable<void> play_hello(net::Session computer, std::vector<std::string> messages) {
  {
    // The inner block ends the life of the control stream, which closes it after the last message
    // while the session itself goes on.
    auto control = co_await computer.accept_stream();
    if (!control) co_return;
    auto event = co_await control->stream.stream_recv();
    auto* data = event ? std::get_if<net::StreamData>(&*event) : nullptr;
    // A coroutine cannot contain the plain return of a fatal assertion, so the check is followed
    // by its own way out.
    EXPECT_TRUE(data != nullptr);
    if (data == nullptr) co_return;
    EXPECT_EQ(std::string(data->bytes.begin(), data->bytes.end()), R"({"id":1,"op":"hello"})");
    for (const std::string& message : messages) (void)co_await control->stream.stream_send(text_bytes(message));
  }
  // Keeps the session, which this coroutine owns, alive until the other side closes it. Returning
  // at once would tear it down while the hello may still be read.
  while (co_await computer.accept_stream()) {
  }
}

TEST(ControlHello, TheReplyToTheFirstRequestDecides) {
  struct Case {
    std::vector<std::string> messages;
    std::string answer;  // the data, or the error text
  };
  // Replies to other requests and events are passed over until the one for request 1 comes.
  // Success without data gives null. An error reply, the id as text followed by something that is
  // not JSON, and a stream closed without a message all give the same error.
  const std::vector<Case> cases{
      {{R"({"re":2,"ok":true,"data":"other"})", R"({"ev":"terms"})", R"({"re":1,"ok":true,"data":{"host":"Desk"}})"},
       R"({"host":"Desk"})"},
      {{R"({"re":1,"ok":true})"}, "null"},
      {{R"({"re":1,"ok":false,"error":"no"})"}, std::string(kNoAnswer)},
      {{R"({"re":"1","ok":true,"data":1})", "not json"}, std::string(kNoAnswer)},
      {{}, std::string(kNoAnswer)},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    base::SystemClock clock;
    auto pair = net::testing::connect_sessions(io, clock);
    std::string answer;
    net::testing::run(io, [&]() -> asio::awaitable<void> {
      base::Task computer = base::spawn(co_await asio::this_coro::executor, play_hello(std::move(pair.computer), c.messages));
      auto hello = co_await control_hello(pair.device, clock);
      answer = hello ? json::serialize(*hello) : hello.error().message;
      // Closing from the device's side ends the accept loop of the played computer. Without it the
      // join on the next step would wait forever.
      pair.device.close_session();
      co_await computer.join();
    });
    EXPECT_EQ(answer, c.answer) << c.messages.size();
  }
}

TEST(MergeRelays, TheAnsweringRelayFirstThenTheReportedTexts) {
  EXPECT_EQ(merge_relays("ws://a", json::parse(R"({"relays":["ws://b","ws://a",3,"ws://c","ws://b"]})")),
            (std::vector<std::string>{"ws://a", "ws://b", "ws://c"}));
  EXPECT_EQ(merge_relays("ws://a", json::parse(R"({"relays":"ws://b"})")), std::vector<std::string>{"ws://a"});
  EXPECT_EQ(merge_relays("ws://a", json::parse("null")), std::vector<std::string>{"ws://a"});
}

}  // namespace
}  // namespace corvanel::desktop
