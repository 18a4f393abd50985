// What a terminal leaves behind: killing it (forget_terminal) and the
// upkeep that drops terminals the registry no longer names erase every
// family of its state, so a terminal made again with the same id starts
// fresh while another terminal keeps its own; and status.json as the
// daemon wrote it before the statuses joined the terminals' records reads
// into those records and is written back byte for byte.
#include "daemon/agent_io/agent_memory.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/tests/run_until_done.hpp"
#include "daemon/agent_io/queue_store.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::TempHome;

constexpr std::string_view kTerm = "aaaa0001";
constexpr std::string_view kOther = "bbbb0002";

class TerminalState : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensure_home_folders(home.paths()).ok()); }

  std::shared_ptr<HostContext> host_knowing(const std::vector<std::string_view>& ids,
                                            std::optional<AgentMemory> memory = std::nullopt) {
    TermTable table;
    for (std::string_view id : ids) {
      table[std::string(id)] = StoredTerm{Term{.id = std::string(id), .name = "t", .agent = "codex"}, std::nullopt};
    }
    return new_host_context(std::make_shared<Sessions>(home.paths(), TmuxServer{}, std::move(table), clock),
                            std::move(memory));
  }

  TempHome home;
  base::SystemClock clock;
};

std::string viewer_of(HostContext& host, std::string_view term) {
  return viewer_key(host.sessions->tmux_server().socket, term);
}

// One family of per-terminal state: how a terminal gets some, and whether
// the terminal shows none of it.
struct Family {
  std::string name;
  std::function<void(HostContext&, std::string_view)> give;
  std::function<bool(HostContext&, std::string_view)> fresh;
};

TerminalRecord* record_of(HostContext& host, std::string_view term) { return host.terminals.value.find(term); }

const std::vector<Family>& families() {
  static const std::vector<Family> all = {
      {"status",
       [](HostContext& host, std::string_view term) {
         set_terminal_status(host.terminals, term, blocked_status("question", "which?"), false);
       },
       [](HostContext& host, std::string_view term) {
         return terminal_status(host.terminals, term) == TermStatus{} &&
                !snapshot_statuses(host.terminals).contains(std::string(term));
       }},
      {"agent part",
       [](HostContext& host, std::string_view term) {
         std::lock_guard lock(host.terminals.mutex);
         TerminalRecord& record = host.terminals.value.of(term);
         record.reporter = "codex";
         record.codex.busy = true;
         record.codex.interrupted_at = 5;
         record.opencode = OpencodeState{.session = "s"};
         record.agent.context = ContextUse{.limit = 100, .used = 10};
       },
       [](HostContext& host, std::string_view term) {
         std::lock_guard lock(host.terminals.mutex);
         const TerminalRecord* record = record_of(host, term);
         return record == nullptr || (record->reporter.empty() && !record->codex.busy &&
                                      record->codex.interrupted_at == 0 && !record->opencode &&
                                      record->agent == TermAgentRecord{});
       }},
      {"size hold",
       [](HostContext& host, std::string_view term) { size_hold_for(host, term)->send(true); },
       [](HostContext& host, std::string_view term) { return !size_hold_for(host, term)->borrow(); }},
      {"queue",
       [](HostContext& host, std::string_view term) { queue_registry_entry(host, term)->slot = QueueList{}; },
       [](HostContext& host, std::string_view term) { return !queue_registry_entry(host, term)->slot; }},
      {"viewer sizes",
       [](HostContext& host, std::string_view term) {
         host.viewer_sizes->register_viewer(viewer_of(host, term), TermSize{100, 30}, false);
       },
       [](HostContext& host, std::string_view term) {
         return !host.viewer_sizes->sizes_of(viewer_of(host, term));
       }},
  };
  return all;
}

TEST_F(TerminalState, KillAndUpkeepLeaveNothingOfATerminalBehind) {
  struct Way {
    std::string name;
    std::function<void(HostContext&)> forget;
  };
  const Way ways[] = {
      {"kill", [](HostContext& host) { forget_terminal(host, kTerm); }},
      {"upkeep",
       [](HostContext& host) {
         host.sessions->lock_terms()->erase(std::string(kTerm));
         forget_unlisted_terminals(host);
       }},
  };
  for (const Way& way : ways) {
    for (const Family& family : families()) {
      auto host = host_knowing({kTerm, kOther});
      family.give(*host, kTerm);
      family.give(*host, kOther);
      ASSERT_FALSE(family.fresh(*host, kTerm)) << way.name << ": " << family.name;
      way.forget(*host);
      EXPECT_TRUE(family.fresh(*host, kTerm)) << way.name << ": " << family.name;
      EXPECT_FALSE(family.fresh(*host, kOther)) << way.name << ": " << family.name << " of another terminal";
    }
  }
}

// Written by the daemon before the statuses moved into the records: one
// entry of each shape, ids in byte order, as its compact writer puts them.
constexpr std::string_view kSavedBefore =
    R"({"v":1,"terms":{)"
    R"("aaaa0001":{"status":{"state":"blocked","kind":"permission","msg":"Bash: ls","options":["Yes","No"],)"
    R"("keys":["1","\u001b"],"updatedAt":7},"reporter":"claude"},)"
    R"("aaaa0002":{"status":{"state":"blocked","kind":"question","msg":"which?","updatedAt":8},"reporter":"opencode",)"
    R"("opencode":{"children":["c1","c2"],"aborted":true,"failed":"c1","session":"s"}},)"
    R"("aaaa0003":{"status":{"state":"working","updatedAt":9},"reporter":"codex","codexBusy":true},)"
    R"("aaaa0004":{"status":{"state":"done","msg":"all done","updatedAt":10}},)"
    R"("aaaa0005":{"reporter":"claude"}}})";

TEST_F(TerminalState, StatusFileFromBeforeReadsIntoTheRecordsAndIsWrittenBackTheSame) {
  std::filesystem::path before = home.file("status.json");
  testing::write_file(before, std::string(kSavedBefore));
  AgentMemory memory = load_agent_memory(before);
  // Written to a second file, so the writer's skip of an unchanged text
  // cannot hide a difference.
  memory.path = home.file("status-after.json");
  memory.bytes.reset();
  auto host = host_knowing({"aaaa0001", "aaaa0002", "aaaa0003", "aaaa0004", "aaaa0005"}, std::move(memory));

  TermStatus permission = terminal_status(host->terminals, "aaaa0001");
  EXPECT_EQ(permission.keys, (PromptKeys{"1", "\x1b"}));
  EXPECT_EQ(permission.options, (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(permission.updated_at, 7u);
  EXPECT_EQ(terminal_status(host->terminals, "aaaa0004").msg, "all done");
  EXPECT_EQ(terminal_status(host->terminals, "aaaa0005"), TermStatus{});
  {
    std::lock_guard lock(host->terminals.mutex);
    const TerminalRecord& opencode = *host->terminals.value.find("aaaa0002");
    EXPECT_EQ(opencode.status->kind, "question");
    EXPECT_EQ(opencode.opencode->children, (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(opencode.opencode->failed, "c1");
    EXPECT_TRUE(host->terminals.value.find("aaaa0003")->codex.busy);
    EXPECT_FALSE(host->terminals.value.find("aaaa0005")->status);
  }

  save_agent_memory(*host);
  boost::asio::io_context io;
  base::testing::run_until_done(io, host->memory->settled());
  EXPECT_EQ(testing::read_file(home.file("status-after.json")), kSavedBefore);
}

}  // namespace
}  // namespace corvanel::daemon
