// The account's computers commands against the stand-in, one row per mode,
// and what a sign-out or another account does to computers being taken.

#include <gtest/gtest.h>

#include <functional>

#include "core/hex.hpp"
#include "desktop/src/account/sign_in.hpp"
#include "desktop/src/remote/computers.hpp"
#include "desktop/src/remote/tests/remote_rig.hpp"

namespace corvanel::desktop {
namespace {

using testing::RemoteRig;

// Checks how an account's computers are listed, taken, removed and dropped, with a scripted
// account service in place of the real one. Most cases are rows of a table, each run on a rig of
// its own: sign in, script the service's answers, call the command, then compare its result with
// the kept machines, their file and the events sent. The later tests hook the account to the
// machines and change the account at chosen moments, to show that a computer is never stored for
// an account that has gone.
constexpr const char* kAda = "ada@example.com";
constexpr const char* kBob = "bob@example.com";
// 64 hex digits, the text form of a 32-byte key.
const std::string kHostKey(64, 'c');

void sign_in_as(RemoteRig& rig, const std::string& email) {
  rig.account.standin.set_code(email, "1");
  auto signed_in = rig.run(sign_in(rig.account.account, email, "1"));
  ASSERT_TRUE(signed_in.ok()) << signed_in.error().message;
}

// Body of the answer to a connect request: how to reach the computer and the name it goes by. Only
// name and dial vary, so a second answer with another dial token can be told from the first.
std::string way(const std::string& name, const std::string& dial = "dial-1") {
  return R"({"relays":["wss://relay.example"],"hostKey":")" + kHostKey + R"(","hostName":")" + name +
         R"(","dialToken":")" + dial + R"(","grant":"00ff","grantUntil":1893456000})";
}

// The row "here" stands for the computer the app runs on, whose id some calls pass so that it is
// left out.
const char* kRows = R"([{"id":"p1","name":"Desk","online":true,"linked":true,"ready":true},)"
                    R"({"id":"here","name":"This one","linked":true,"ready":true}])";
// Team rows carry the parts from which the app builds one id: "team", team, member, version,
// permission and host joined by dots. The first row gives team.T.M.2.operator.H, shown as "Acme /
// Build". The third is linked but not ready, which listing allows and taking does not.
const char* kTeamRows = R"([{"id":"H","name":"Build","teamId":"T","memberId":"M","teamName":"Acme",)"
                        R"("permission":"operator","version":2,"readOnly":false,"linked":true,"ready":true},)"
                        R"({"id":"here","name":"Me","teamId":"T","memberId":"M","teamName":"Acme",)"
                        R"("permission":"operator","version":2,"readOnly":false,"linked":true,"ready":true},)"
                        R"({"id":"N","name":"New","teamId":"T","memberId":"M","teamName":"Acme",)"
                        R"("permission":"viewer","version":2,"readOnly":true,"linked":true,"ready":false}])";

// One table row: the name becomes the trace of a failure, and run receives a fresh rig.
struct Mode {
  const char* name;
  std::function<void(RemoteRig&)> run;
};

TEST(AccountComputers, Modes) {
  const Mode modes[] = {
      {"remote_account with nobody signed in answers [] without asking",
       [](RemoteRig& rig) {
         EXPECT_EQ(rig.run(remote_account(*rig.machines, rig.account.account, "here")).value(), "[]");
         // No request at all may go out, not even one that would be turned down.
         EXPECT_TRUE(rig.account.standin.requests().empty());
       }},
      {"remote_account leaves out this computer, also as a team row, and the kept ones",
       [](RemoteRig& rig) {
         sign_in_as(rig, kAda);
         rig.account.standin.set_hosts(kAda, kRows, kTeamRows);
         auto rows = rig.run(remote_account(*rig.machines, rig.account.account, "here"));
         ASSERT_TRUE(rows.ok()) << rows.error().message;
         // "here" is gone from both lists. The team rows came without an online field and are
         // given as offline, and the row that is not ready is still listed.
         EXPECT_EQ(*rows,
                   R"([{"id":"p1","name":"Desk","online":true,"linked":true,"ready":true},)"
                   R"({"id":"team.T.M.2.operator.H","name":"Acme / Build","online":false,"linked":true,"ready":true},)"
                   R"({"id":"team.T.M.2.viewer.N","name":"Acme / New","online":false,"linked":true,"ready":false}])");
         rig.account.standin.answer("POST", "/v1/hosts/p1/connect", {200, way("Desk")});
         ASSERT_TRUE(rig.run(remote_take(rig.events, *rig.machines, rig.account.account, "p1", "desk")).ok());
         // With no own id passed, "here" comes back, while "p1" is now hidden because this account
         // has taken it.
         rows = rig.run(remote_account(*rig.machines, rig.account.account, std::nullopt));
         EXPECT_EQ(rows->find("\"p1\""), std::string::npos);
         EXPECT_NE(rows->find("\"here\""), std::string::npos);
       }},
      {"a computer kept from another account does not hide the row",
       [](RemoteRig& rig) {
         // The machines are not hooked to the account in this row, so the computer Bob took stays
         // kept when Ada signs in. It has Bob as owner, and so must not hide Ada's row with the
         // same id.
         sign_in_as(rig, kBob);
         rig.account.standin.answer("POST", "/v1/hosts/p1/connect", {200, way("Desk")});
         ASSERT_TRUE(rig.run(remote_take(rig.events, *rig.machines, rig.account.account, "p1", "desk")).ok());
         sign_in_as(rig, kAda);
         rig.account.standin.set_hosts(kAda, kRows);
         auto rows = rig.run(remote_account(*rig.machines, rig.account.account, std::nullopt));
         EXPECT_NE(rows->find("\"p1\""), std::string::npos);
       }},
      {"remote_account passes the service's message on",
       [](RemoteRig& rig) {
         sign_in_as(rig, kAda);
         // Of the failed answer only the message text reaches the caller, not its code.
         rig.account.standin.answer("GET", "/v1/me", {500, R"({"code":"DOWN","message":"try later"})"});
         EXPECT_EQ(rig.run(remote_account(*rig.machines, rig.account.account, std::nullopt)).error().message, "try later");
       }},
      {"remote_take of a personal computer keeps it with the account's way and name",
       [](RemoteRig& rig) {
         sign_in_as(rig, kAda);
         rig.account.standin.answer("POST", "/v1/hosts/p1/connect", {200, way("Desk at home")});
         auto taken = rig.run(remote_take(rig.events, *rig.machines, rig.account.account, "p1", "my desk"));
         ASSERT_TRUE(taken.ok()) << taken.error().message;
         // The name is the hostName from the service's answer. The last argument, "my desk", names
         // this device when it is registered, as the request body below shows.
         EXPECT_EQ(serialize_machine_entry(*taken), R"({"id":"p1","name":"Desk at home"})");
         // Asking again gives the key pair that remote_take used, so its public half can be
         // compared with the one sent to the service.
         auto pair = rig.run(rig.machines->app_device_key());
         auto devices = rig.account.standin.requests("POST", "/v1/devices");
         ASSERT_EQ(devices.size(), 1u);
         EXPECT_EQ(devices[0].body, R"({"key":")" + hex::encode(ByteView(pair->public_key)) + R"(","name":"my desk"})");
         Machine kept{.id = "p1", .name = "Desk at home", .relays = {"wss://relay.example"}, .dialToken = "dial-1",
                      .hostKey = kHostKey, .grant = "00ff", .grantUntil = 1893456000, .owner = rig.owner(kAda)};
         // The whole file is compared as text, so a lost field or an extra one shows up, and not
         // just a wrong value.
         EXPECT_EQ(rig.file(), machines_text({kept}));
         EXPECT_EQ(rig.events.sent(), (std::vector<std::string>{"machines-changed"}));
         EXPECT_EQ(rig.run(remote_list(*rig.machines, rig.account.account)), R"([{"id":"p1","name":"Desk at home"}])");
         // Taken again with the same host key: replaced in place, and said again.
         rig.account.standin.answer("POST", "/v1/hosts/p1/connect", {200, way("Desk", "dial-2")});
         ASSERT_TRUE(rig.run(remote_take(rig.events, *rig.machines, rig.account.account, "p1", "my desk")).ok());
         // The id is the same, so the new dial token replaces the old one: still one machine, but
         // a second event.
         EXPECT_EQ(rig.machines->find_machine("p1")->dialToken, "dial-2");
         EXPECT_EQ(rig.machines->kept().size(), 1u);
         EXPECT_EQ(rig.events.sent().size(), 2u);
       }},
      {"remote_take of a team computer keeps it without a way",
       [](RemoteRig& rig) {
         sign_in_as(rig, kAda);
         rig.account.standin.set_hosts(kAda, "[]", kTeamRows);
         auto taken = rig.run(remote_take(rig.events, *rig.machines, rig.account.account, "team.T.M.2.operator.H", "d"));
         ASSERT_TRUE(taken.ok()) << taken.error().message;
         EXPECT_EQ(taken->name, "Acme / Build");
         // Only id, name and owner are set. Relays, host key, dial token and grant stay at their
         // defaults, and no device was registered for it.
         EXPECT_EQ(*rig.machines->find_machine("team.T.M.2.operator.H"),
                   (Machine{.id = "team.T.M.2.operator.H", .name = "Acme / Build", .owner = rig.owner(kAda)}));
         EXPECT_TRUE(rig.account.standin.requests("POST", "/v1/devices").empty());
         EXPECT_EQ(rig.events.sent(), (std::vector<std::string>{"machines-changed"}));
       }},
      {"a team computer that is linked but not ready is not taken",
       [](RemoteRig& rig) {
         sign_in_as(rig, kAda);
         rig.account.standin.set_hosts(kAda, "[]", kTeamRows);
         // This is the row with linked true and ready false. The refusal must leave neither a kept
         // machine nor an event.
         auto taken = rig.run(remote_take(rig.events, *rig.machines, rig.account.account, "team.T.M.2.viewer.N", "d"));
         ASSERT_FALSE(taken.ok());
         EXPECT_EQ(taken.error().message, "team_access_lost");
         EXPECT_TRUE(rig.machines->kept().empty());
         EXPECT_TRUE(rig.events.sent().empty());
       }},
      {"remote_take with nobody signed in",
       [](RemoteRig& rig) {
         // Both forms of id are tried, personal and team, and both are refused before any request
         // is made.
         for (const char* id : {"p1", "team.T.M.2.operator.H"}) {
           auto taken = rig.run(remote_take(rig.events, *rig.machines, rig.account.account, id, "d"));
           ASSERT_FALSE(taken.ok());
           EXPECT_EQ(taken.error().message, "sign in before adding a computer");
         }
         EXPECT_TRUE(rig.account.standin.requests().empty());
         // A refusal must not even create the file.
         EXPECT_FALSE(std::filesystem::exists(rig.folder / "machines.json"));
       }},
      {"remote_take passes the account's message on",
       [](RemoteRig& rig) {
         sign_in_as(rig, kAda);
         auto taken = rig.run(remote_take(rig.events, *rig.machines, rig.account.account, "p 1", "d"));
         EXPECT_EQ(taken.error().message, "no such computer");
       }},
      {"remote_remove of an unknown id answers null and still says so",
       [](RemoteRig& rig) {
         // Removing is not an error when there is nothing to remove: the list is written out, here
         // as "[]", and the event is sent just the same.
         ASSERT_TRUE(rig.run(remote_remove(rig.events, *rig.machines, "nobody")).ok());
         EXPECT_EQ(rig.events.sent(), (std::vector<std::string>{"machines-changed"}));
         EXPECT_EQ(rig.file(), "[]");
       }},
  };
  // A new rig for each row keeps sign-ins, scripted answers and events from leaking into the next.
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    RemoteRig rig;
    mode.run(rig);
  }
}

TEST(AccountComputers, SignOutWhileTheDeviceIsRegisteredStoresNothing) {
  RemoteRig rig;
  // Lets a change of account reach the machines; the sign-out below depends on it.
  rig.hook_to_machines();
  sign_in_as(rig, kAda);
  rig.account.standin.answer("POST", "/v1/hosts/p1/connect", {200, way("Desk")});
  // The hold is set before the command starts, otherwise the request could get through before the
  // sign-out.
  rig.account.standin.hold("POST", "/v1/devices");
  auto taking = rig.account.runtime.start(remote_take(rig.events, *rig.machines, rig.account.account, "p1", "desk"));
  // Now the command is known to be halfway, waiting for the registration, so the sign-out falls in
  // the middle of it.
  ASSERT_TRUE(rig.account.standin.wait_held("POST", "/v1/devices"));
  ASSERT_TRUE(rig.run(sign_out(rig.account.account)).ok());
  rig.account.standin.release("POST", "/v1/devices");
  auto taken = taking.get();
  ASSERT_FALSE(taken.ok());
  EXPECT_TRUE(rig.machines->kept().empty());
  EXPECT_EQ(rig.file(), "[]");
  // Only the sign-out is announced. No "machines-changed" may follow once the held request is let
  // go.
  EXPECT_EQ(rig.events.sent(), (std::vector<std::string>{"account-changed"}));
}

TEST(AccountComputers, SignOutAfterTheWayCameStoresNothing) {
  // The way has come back; the account is disconnected before it is stored.
  RemoteRig rig;
  rig.hook_to_machines();
  sign_in_as(rig, kAda);
  rig.account.standin.answer("POST", "/v1/hosts/p1/connect", {200, way("Desk")});
  // The signal is taken while still signed in, as a mark of the account at that moment. The change
  // announced next makes it outdated, and save_machine_key must refuse a machine that comes with
  // it. Calling the steps one by one fixes their order without any timing.
  auto since = rig.machines->account_signal();
  ASSERT_TRUE(rig.run(rig.machines->emit_account_changed(rig.events)).ok());
  auto stored = rig.run(rig.machines->save_machine_key(
      Machine{.id = "p1", .name = "Desk", .hostKey = kHostKey, .grant = "00", .owner = rig.owner(kAda)}, since,
      std::nullopt));
  EXPECT_EQ(stored.error().message, "signed out while adding the computer");
  EXPECT_TRUE(rig.machines->kept().empty());
}

TEST(AccountComputers, AnotherAccountSigningInDisconnectsTheFirstOnesComputers) {
  RemoteRig rig;
  rig.hook_to_machines();
  sign_in_as(rig, kAda);
  rig.account.standin.answer("POST", "/v1/hosts/p1/connect", {200, way("Desk")});
  ASSERT_TRUE(rig.run(remote_take(rig.events, *rig.machines, rig.account.account, "p1", "desk")).ok());
  Key device{};
  // Kept by pairing, without an owner, so no change of account may remove it. The computer taken
  // above belongs to Ada.
  ASSERT_TRUE(rig.run(rig.machines->store_paired_machine(
                          Machine{.id = "paired", .name = "Den", .dialToken = "d", .hostKey = kHostKey}, device))
                  .ok());
  sign_in_as(rig, kAda);  // the same address again changes nothing
  EXPECT_EQ(rig.machines->kept().size(), 2u);
  // A different address drops what belongs to Ada: of two machines, only "paired" remains.
  sign_in_as(rig, kBob);
  EXPECT_EQ(rig.machines->kept().size(), 1u);
  EXPECT_EQ(rig.machines->kept()[0].id, "paired");
  // The first event is from the take, the second from Bob's sign-in. Neither Ada's first sign-in
  // nor her repeated one added any.
  EXPECT_EQ(rig.events.sent(), (std::vector<std::string>{"machines-changed", "account-changed"}));
  EXPECT_EQ(rig.run(remote_list(*rig.machines, rig.account.account)), R"([{"id":"paired","name":"Den"}])");
}

}  // namespace
}  // namespace corvanel::desktop
