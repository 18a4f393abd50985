// The monitor's merge: remote keys and names, the daemon watch's value
// passed on unchanged, and reports of replaced watchers dropped.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "desktop/src/monitor/monitor.hpp"
#include "desktop/src/monitor/tests/fake_computers.hpp"

namespace corvanel::desktop {
namespace {

namespace asio = boost::asio;
using device::AttentionTerm;
using device::Seen;
using Terms = std::vector<AttentionTerm>;
using Sent = base::BoundedSender<MonitorEvent>::TrySend;

TEST(AddRemoteAttention, KeysEncodeTheComputerIdByteByByteAndNeverTheTerminalId) {
  struct Case {
    Terms list;
    std::string machine, name;
    Terms terms;
    Terms want;
  };
  for (const Case& c : {
           Case{{}, "far one:\xc3\xa9", "Far", {{"t1", "shell"}, {"t:2 x", "\xe2\x9a\xa0 tests"}},
                {{"remote:far%20one%3A%C3%A9:t1", "Far \xc2\xb7 shell"},
                 {"remote:far%20one%3A%C3%A9:t:2 x", "Far \xc2\xb7 \xe2\x9a\xa0 tests"}}},
           Case{{}, "aZ09-_.!~*'()/%+", "N", {{"t", ""}}, {{"remote:aZ09-_.!~*'()%2F%25%2B:t", "N \xc2\xb7 "}}},
           // A key already in the list, local or remote, keeps its first entry.
           Case{{{"remote:m:t1", "local one"}}, "m", "M", {{"t1", "a"}, {"t2", "b"}, {"t2", "c"}},
                {{"remote:m:t1", "local one"}, {"remote:m:t2", "M \xc2\xb7 b"}}},
       }) {
    Terms list = c.list;
    add_remote_attention(list, c.machine, c.name, c.terms);
    EXPECT_EQ(list, c.want) << c.machine;
  }
}

Seen local_with(Terms terms) { return Seen{std::move(terms), device::LocalUnreadable{}}; }

// The monitor on a manual clock that never moves, so its watchers stay in
// their first wait and the test speaks for them on the inbox.
class Monitor : public ::testing::Test {
 protected:
  Monitor() {
    auto [sender, receiver] = base::make_watch(local_with({{"l1", "here"}}));
    local.emplace(std::move(sender));
    auto [merged_sender, merged_receiver] = base::make_watch(receiver.borrow());
    merged.emplace(std::move(merged_receiver));
    auto [inbox_sender, events] = base::make_bounded_channel<MonitorEvent>(kReportCapacity);
    inbox.emplace(inbox_sender);
    task = base::spawn(io.get_executor(), monitor_task(computers, std::move(receiver), std::move(merged_sender),
                                                       std::move(inbox_sender), std::move(events), clock));
    settle();
  }
  ~Monitor() override {
    task = {};
    settle();
  }

  void settle() {
    io.restart();
    io.poll();
  }
  void report(std::string machine, std::uint64_t generation, Terms terms) {
    EXPECT_EQ(inbox->try_send(MonitorEvent{WatchReport{std::move(machine), generation, std::move(terms)}}),
              Sent::Sent);
    settle();
  }
  void reconcile(std::vector<VisibleMachine> visible) {
    computers->set_visible(std::move(visible));
    computers->set_connections({});
    settle();
  }
  // Whether the merged value changed since last asked.
  bool woken() {
    bool changed = false;
    auto waiter = base::spawn(io.get_executor(), [](base::WatchReceiver<Seen>& r, bool& out) -> asio::awaitable<void> {
      out = co_await r.changed();
    }(*merged, changed));
    settle();
    return changed;
  }

  asio::io_context io;
  base::ManualClock clock;
  std::shared_ptr<testing::FakeComputers> computers = std::make_shared<testing::FakeComputers>(clock);
  std::optional<base::WatchSender<Seen>> local;
  std::optional<base::WatchReceiver<Seen>> merged;
  std::optional<base::BoundedSender<MonitorEvent>> inbox;
  base::Task task;
};

TEST_F(Monitor, WithNoComputersTheMergedValueIsTheDaemonWatchsAndChangesExactlyWhenItDoes) {
  EXPECT_EQ(merged->borrow(), local_with({{"l1", "here"}}));
  local->send(local_with({{"l2", "there"}}));
  settle();
  EXPECT_TRUE(woken());
  EXPECT_EQ(merged->borrow(), local_with({{"l2", "there"}}));
  // An equal value published again wakes nobody.
  local->send(local_with({{"l2", "there"}}));
  settle();
  EXPECT_FALSE(woken());
  // Nor does a report that changes nothing.
  report("gone", 1, {});
  EXPECT_FALSE(woken());
}

TEST_F(Monitor, AReportOfAReplacedWatcherIsDroppedNeverMerged) {
  reconcile({{"m1", "One"}});
  report("m1", 1, {{"t1", "a"}});
  EXPECT_EQ(merged->borrow(), local_with({{"l1", "here"}, {"remote:m1:t1", "One \xc2\xb7 a"}}));
  // Gone from the list: its entries go at the next merge.
  reconcile({});
  EXPECT_EQ(merged->borrow(), local_with({{"l1", "here"}}));
  // Back again under the next generation; the first one's late word is not taken.
  reconcile({{"m1", "One"}});
  report("m1", 1, {{"t9", "late"}});
  EXPECT_EQ(merged->borrow(), local_with({{"l1", "here"}}));
  report("m1", 2, {{"t2", "b"}});
  EXPECT_EQ(merged->borrow(), local_with({{"l1", "here"}, {"remote:m1:t2", "One \xc2\xb7 b"}}));
  // A new name shows without a new watcher: generation 2 still reports.
  reconcile({{"m1", "Renamed"}});
  report("m1", 2, {{"t3", "c"}});
  EXPECT_EQ(merged->borrow(), local_with({{"l1", "here"}, {"remote:m1:t3", "Renamed \xc2\xb7 c"}}));
}

TEST_F(Monitor, RemoteEntriesFollowTheLocalOnesInComputerIdOrderAndTeamComputersNeedAWindow) {
  reconcile({{"zeta", "Z"}, {"team.t1", "Team"}, {"alpha", "A"}});
  // Started in the list's order: zeta 1, alpha 2; the team computer has no watcher.
  report("zeta", 1, {{"t", "z"}});
  report("alpha", 2, {{"t", "a"}});
  report("team.t1", 3, {{"t", "team"}});
  EXPECT_EQ(merged->borrow(), local_with({{"l1", "here"}, {"remote:alpha:t", "A \xc2\xb7 a"},
                                          {"remote:zeta:t", "Z \xc2\xb7 z"}}));
  // The daemon watch's change keeps the remote entries.
  local->send(Seen{{}, device::LocalAbsent{}});
  settle();
  EXPECT_EQ(merged->borrow(),
            (Seen{{{"remote:alpha:t", "A \xc2\xb7 a"}, {"remote:zeta:t", "Z \xc2\xb7 z"}}, device::LocalAbsent{}}));
}

TEST_F(Monitor, TheMonitorEndsWithTheDaemonWatchAndItsReadersLearnIt) {
  reconcile({{"m1", "One"}});
  local.reset();
  settle();
  EXPECT_TRUE(task.done());
  EXPECT_TRUE(merged->closed());
  // The watchers' reports have nowhere to go.
  EXPECT_EQ(inbox->try_send(MonitorEvent{LocalChanged{}}), Sent::Closed);
}

TEST_F(Monitor, TheMonitorEndsOnceNobodyReadsTheMergedValue) {
  merged.reset();
  settle();
  EXPECT_TRUE(task.done());
}

}  // namespace
}  // namespace corvanel::desktop
