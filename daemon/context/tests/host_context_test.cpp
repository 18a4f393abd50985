// The host state as the run builds it: what the restore of status.json puts
// where, the set-once slots, and keep-awake on Linux.
#include "daemon/context/host_context.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "base/clock.hpp"
#include "base/tests/run_until_done.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::CapturedStderr;
using testing::TempHome;
using testing::write_file;

// One keep-awake step of the background tick: the mode read and stored.
records::Awake tick(HostContext& ctx) {
  // Each step runs on a loop of its own until the read is done. The mode returned comes from the
  // report, so it has passed through the stored state and not straight from the file.
  boost::asio::io_context io;
  records::Awake mode = base::testing::run_until_done(io, read_keep_awake_mode(ctx));
  store_keep_awake_mode(ctx, mode);
  return keep_awake_report(ctx).awake;
}

// Gives each test its own home folder, made before the body runs. The home and the clock are
// members, so they outlast the registries and contexts a test body creates.
class HostState : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensure_home_folders(home.paths()).ok()); }

  // A registry that knows these terminal ids.
  std::shared_ptr<Sessions> registry(const std::vector<std::string>& ids) {
    TermTable table;
    for (const auto& id : ids) table[id] = StoredTerm{Term{.id = id, .name = id, .agent = "claude"}, std::nullopt};
    return std::make_shared<Sessions>(home.paths(), TmuxServer{}, std::move(table), clock);
  }

  // Goes through the real file and its loader, so these tests cover the parsing of status.json
  // along with the restore. Only the terminals in `ids` are known to the registry.
  std::shared_ptr<HostContext> restored(const std::string& status_json, const std::vector<std::string>& ids) {
    write_file(home.file("status.json"), status_json);
    return new_host_context(registry(ids), load_agent_memory(home.file("status.json")));
  }

  TempHome home;
  base::SystemClock clock;
};

// Five saved entries meet a registry that knows four of them. Between them they cover a status
// with keys, OpenCode's children, a busy Codex, an entry with a reporter but no status, and a
// terminal that is gone.
TEST_F(HostState, TheRestoreFillsEachRecordFromItsEntry) {
  auto ctx = restored(
      R"({"v":1,"terms":{)"
      R"("aaaa0001":{"status":{"state":"blocked","kind":"permission","msg":"ok?","keys":["1","\u001b"],"updatedAt":7},"reporter":"claude"},)"
      R"("aaaa0002":{"status":{"state":"blocked","kind":"question","msg":"which?","updatedAt":8},"reporter":"opencode",)"
      R"("opencode":{"children":["c2","c1","c2"],"aborted":true,"session":"s"}},)"
      R"("aaaa0003":{"status":{"state":"working","updatedAt":9},"codexBusy":true},)"
      R"("aaaa0004":{"reporter":"claude"},)"
      R"("gone0000":{"status":{"state":"working","updatedAt":1},"reporter":"claude","codexBusy":true,"opencode":{}}}})",
      {"aaaa0001", "aaaa0002", "aaaa0003", "aaaa0004"});

  EXPECT_EQ(terminal_status(ctx->terminals, "aaaa0001").keys, (PromptKeys{"1", "\x1b"}));
  EXPECT_EQ(terminal_status(ctx->terminals, "aaaa0002").kind, "question");
  EXPECT_EQ(terminal_status(ctx->terminals, "aaaa0003").updated_at, 9u);
  // Four records but three statuses: aaaa0004 was saved with a reporter only.
  EXPECT_EQ(snapshot_statuses(ctx->terminals).size(), 3u);

  struct Expected {
    std::string id, reporter;
    bool codex_busy, busy_at_start;
    std::optional<OpencodeState> opencode;
    std::optional<AnnouncedState> announced;
  };
  // Busy at start: working, or blocked in Claude Code.
  const std::vector<Expected> expected = {
      {"aaaa0001", "claude", false, true, std::nullopt, AnnouncedState{"blocked", 7}},
      {"aaaa0002", "opencode", false, false, OpencodeState{{"c2", "c1"}, true, std::nullopt, "s"},
       AnnouncedState{"blocked", 8}},
      {"aaaa0003", "", true, true, std::nullopt, AnnouncedState{"working", 9}},
      {"aaaa0004", "claude", false, false, std::nullopt, std::nullopt},
  };
  const TerminalRecords& records = ctx->terminals.value;
  // The equal size is what shows that gone0000 left no record; the loop below looks up only the
  // expected ids.
  ASSERT_EQ(records.by_id.size(), expected.size());
  for (const Expected& e : expected) {
    const TerminalRecord& record = records.by_id.at(e.id);
    EXPECT_EQ(record.reporter, e.reporter) << e.id;
    EXPECT_EQ(record.codex.busy, e.codex_busy) << e.id;
    EXPECT_EQ(record.busy_at_start, e.busy_at_start) << e.id;
    // The saved list c2, c1, c2 comes back as c2, c1: the first place of a repeated child counts.
    EXPECT_EQ(record.opencode, e.opencode) << e.id;
    EXPECT_EQ(record.announced, e.announced) << e.id;
  }
  // One restored status is enough to raise this, and three entries had one.
  EXPECT_TRUE(records.announced_baseline);
  ASSERT_TRUE(ctx->memory);
  EXPECT_EQ(ctx->memory->path(), home.file("status.json"));
}

TEST_F(HostState, AnotherVersionStartsOver) {
  // Made before the restore, because the message is written while the file is loaded.
  CapturedStderr err;
  auto ctx = restored(R"({"v":2,"terms":{"aaaa0001":{"status":{"state":"working","updatedAt":9},"reporter":"claude"}}})",
                      {"aaaa0001"});
  std::string path = home.file("status.json").string();
  EXPECT_EQ(err.text(), path + ": version 2 is not one this corvaneld reads; statuses start over (kept as " + path +
                            ".damaged)\n");
  EXPECT_EQ(terminal_status(ctx->terminals, "aaaa0001"), TermStatus{});
  // Also shows that the status read above made no record: it looks the terminal up without
  // creating it.
  EXPECT_TRUE(ctx->terminals.value.by_id.empty());
}

// Covers both ways to have no baseline: a memory whose entry has no status, and no memory at all.
// Only the second leaves the context without a writer for status.json.
TEST_F(HostState, WithoutSavedStatusesThereIsNoBaseline) {
  auto ctx = restored(R"({"v":1,"terms":{"aaaa0001":{"reporter":"claude"}}})", {"aaaa0001"});
  EXPECT_FALSE(ctx->terminals.value.announced_baseline);
  auto empty = new_host_context(registry({}), std::nullopt);
  EXPECT_FALSE(empty->terminals.value.announced_baseline);
  EXPECT_EQ(empty->memory, nullptr);
}

TEST_F(HostState, AnErasedRecordComesBackFreshWhileHoldersKeepTheOldOne) {
  auto ctx = restored(R"({"v":1,"terms":{"aaaa0001":{"status":{"state":"working","updatedAt":9},"reporter":"claude",)"
                      R"("codexBusy":true,"opencode":{"children":["c1"]}}}})",
                      {"aaaa0001"});
  auto lock = send_lock_for(*ctx, "aaaa0001");
  // Stays held to the end of the test, standing for a send still under way while its terminal is
  // erased.
  auto held = lock->try_lock();
  ASSERT_TRUE(held);
  auto hold = size_hold_for(*ctx, "aaaa0001");
  hold->send(true);
  // Two callers must get the very same object, or they would not wait for each other.
  EXPECT_EQ(send_lock_for(*ctx, "aaaa0001"), lock);
  EXPECT_EQ(size_hold_for(*ctx, "aaaa0001"), hold);

  erase_terminal_state(*ctx, [](std::string_view id) { return id == "aaaa0001"; });
  // `find` is used because it makes nothing; asking through `of` or a lock getter would create the
  // record anew.
  EXPECT_EQ(ctx->terminals.value.find("aaaa0001"), nullptr);
  EXPECT_FALSE(lock->try_lock()) << "the holder keeps the lock";

  auto fresh_lock = send_lock_for(*ctx, "aaaa0001");
  // The old lock is still owned here, so its address cannot have been used again and differing
  // pointers do mean a new object. The same goes for the size hold below.
  EXPECT_NE(fresh_lock, lock);
  EXPECT_TRUE(fresh_lock->try_lock()) << "the next user of the id is not held up";
  EXPECT_NE(size_hold_for(*ctx, "aaaa0001"), hold);
  // The record exists again because asking for the send lock made it; nothing of the restored
  // entry may show in it.
  const TerminalRecord& record = *ctx->terminals.value.find("aaaa0001");
  EXPECT_EQ(record.reporter, "");
  EXPECT_FALSE(record.codex.busy);
  EXPECT_FALSE(record.busy_at_start);
  EXPECT_EQ(record.opencode, std::nullopt);
  EXPECT_EQ(record.announced, std::nullopt);
  // The old hold was set to true above, so false here proves that the new record does not share
  // it.
  EXPECT_FALSE(record.size_hold->borrow());
}

TEST_F(HostState, SlotsKeepTheirFirstValue) {
  auto ctx = new_host_context(registry({}), std::nullopt);
  EXPECT_EQ(ctx->home.get(), nullptr);
  EXPECT_TRUE(ctx->home.set(HomeSlot{home.paths(), true}));
  HomePaths other{"/elsewhere", "x"};
  // The second value differs in both its path and its flag, so the checks below would notice even
  // a partial overwrite.
  EXPECT_FALSE(ctx->home.set(HomeSlot{other, false}));
  EXPECT_EQ(ctx->home.get()->paths.home, home.paths().home);
  EXPECT_TRUE(ctx->home.get()->account_linked);
}

TEST_F(HostState, KeepAwakeFollowsSettingsButHoldsNothingOnLinux) {
  auto ctx = new_host_context(registry({}), std::nullopt);
  write_file(home.file("settings.json"), R"({"awake":"plugged"})");
  // The file already asks for plugged, yet without a home slot it is not looked at.
  EXPECT_EQ(tick(*ctx), records::Awake::off);  // no home slot yet
  ctx->home.set(HomeSlot{home.paths(), false});
  // The cases share one context, so each mode has to replace the one before; the empty object last
  // brings working back to off.
  for (auto [text, mode] : {std::pair{R"({"awake":"plugged"})", records::Awake::plugged},
                            std::pair{R"({"awake":"working"})", records::Awake::working},
                            std::pair{R"({})", records::Awake::off}}) {
    write_file(home.file("settings.json"), text);
    EXPECT_EQ(tick(*ctx), mode) << text;
    EXPECT_FALSE(keep_awake_report(*ctx).holding);
    EXPECT_FALSE(ctx->keep_awake.value.child);
  }
  // A well-formed file with an unknown mode counts as damaged. The mode was off already after the
  // last case, so the message and the file set aside are what show that the damage was noticed.
  write_file(home.file("settings.json"), R"({"awake":"always"})");
  CapturedStderr err;
  EXPECT_EQ(tick(*ctx), records::Awake::off);
  EXPECT_NE(err.text().find("settings.json is damaged: "), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(home.file("settings.json.damaged")));
}

TEST_F(HostState, AFifoInPlaceOfTheSettingsIsReadAsNothingSetWithoutWaiting) {
  auto ctx = new_host_context(registry({}), std::nullopt);
  ctx->home.set(HomeSlot{home.paths(), false});
  // Starts from plugged, so that off afterwards can only come from the tick having stored what it
  // read.
  store_keep_awake_mode(*ctx, records::Awake::plugged);
  testing::FifoInPlace fifo(home.file("settings.json"));
  // A plain open of a FIFO for reading waits until someone opens it for writing. The bound is
  // wide, as it only has to tell waiting from not waiting.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(tick(*ctx), records::Awake::off);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // It cannot be read, which is not damage: it stays where it is.
  EXPECT_TRUE(std::filesystem::is_fifo(home.file("settings.json")));
  // Unlike the unknown mode in the test above, which does get its file renamed.
  EXPECT_FALSE(std::filesystem::exists(home.file("settings.json.damaged")));
}

TEST(ShCommand, QuotesThePath) {
  // The quote in o'neil closes the quoted part, is written escaped, and opens a new one; the
  // doubled backslash is only C++ spelling for one.
  EXPECT_EQ(sh_command_for("/home/o'neil/start"), "sh '/home/o'\\''neil/start'");
}

}  // namespace
}  // namespace corvanel::daemon
