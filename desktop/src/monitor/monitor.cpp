/*
 * Keeps one watcher for each computer that should be followed and publishes the local Seen with
 * the watchers' attention lists appended. Everything arrives through one inbox: helper coroutines
 * turn changes of the watched sources into events, and watchers send their reports there too. A
 * single loop takes events one at a time, so the watcher table is changed from that loop alone. A
 * change of connections rebuilds the table, a report updates one entry, and each event that
 * doesn't end the loop is followed by a fresh merge.
 */
#include "desktop/src/monitor/monitor.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/task.hpp"
#include "core/pairing.hpp"
#include "desktop/src/monitor/watch_machine.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;
using device::AttentionTerm;
using device::Seen;

namespace {

// The bytes a computer id keeps in its key, beside letters and digits.
constexpr std::string_view kKeptInKey = "-_.!~*'()";

struct Watcher {
  // The window's connection it was given; none: its own.
  std::optional<std::uint64_t> serial;
  std::string name;
  std::vector<AttentionTerm> attention;
  base::Task task;
  std::uint64_t generation = 0;
};

// Word of every change of `cell` into the inbox; `gone`, when given, once its writer is gone.
template <class T>
asio::awaitable<void> forward_changes(base::WatchReceiver<T> cell, base::BoundedSender<MonitorEvent> inbox,
                                      MonitorEvent changed, std::optional<MonitorEvent> gone) {
  // The event carries no value: the loop borrows the current one when it handles it, so several
  // changes may be served by one read.
  for (;;) {
    // Awaited apart from the tests: with the awaits in the conditions g++ 12
    // built a loop that never suspended.
    bool more = co_await cell.changed();
    if (!more) {
      if (gone) co_await inbox.send(std::move(*gone));
      co_return;
    }
    bool taken = co_await inbox.send(changed);
    if (!taken) co_return;
  }
}

// Holds `merged` by reference, so it must be stopped before the Monitor that owns the sender goes
// away.
asio::awaitable<void> forward_unread(const base::WatchSender<Seen>& merged, base::BoundedSender<MonitorEvent> inbox) {
  co_await merged.unread();
  MonitorEvent ends(MonitorEnds{});
  co_await inbox.send(std::move(ends));
}

class Monitor {
 public:
  Monitor(std::shared_ptr<Computers> computers, base::WatchReceiver<Seen> local, base::WatchSender<Seen> merged,
          base::BoundedSender<MonitorEvent> inbox, base::Clock& clock)
      : computers_(std::move(computers)),
        local_(std::move(local)),
        merged_(std::move(merged)),
        connections_(computers_->open_connections()),
        inbox_(std::move(inbox)),
        clock_(clock) {}

  asio::awaitable<void> run(base::Receiver<MonitorEvent> events) {
    auto executor = co_await asio::this_coro::executor;
    executor_ = executor;
    // The forwarders start before the first reconcile, so a change that comes while it waits for
    // the visible computers is queued, not missed.
    base::Task connections = base::spawn(executor, forward_changes(connections_, inbox_, ConnectionsChanged{}, {}));
    base::Task local = base::spawn(executor, forward_changes(local_, inbox_, LocalChanged{}, MonitorEnds{}));
    base::Task readers = base::spawn(executor, forward_unread(merged_, inbox_));
    co_await reconcile();
    merge();
    for (;;) {
      std::optional<MonitorEvent> event = co_await events.recv();
      // The monitor holds a sender of its own inbox, so the channel can't be relied on to close by
      // itself; MonitorEnds is what breaks the loop.
      if (!event || std::holds_alternative<MonitorEnds>(*event)) break;
      if (std::holds_alternative<ConnectionsChanged>(*event)) co_await reconcile();
      if (auto* report = std::get_if<WatchReport>(&*event)) apply(std::move(*report));
      // LocalChanged has no branch of its own, since merging again is all it needs.
      merge();
    }
    co_await connections.stop();
    co_await local.stop();
    co_await readers.stop();
  }

 private:
  asio::awaitable<void> reconcile() {
    std::vector<VisibleMachine> visible = co_await computers_->visible_machines();
    std::erase_if(watchers_, [&](const auto& entry) {
      return std::none_of(visible.begin(), visible.end(), [&](const VisibleMachine& m) { return m.id == entry.first; });
    });
    // Borrowed after the wait above, so the choices below use the connections as they stand now;
    // nothing suspends from here to the end.
    OpenConnections open = connections_.borrow();
    for (VisibleMachine& machine : visible) {
      std::optional<OpenConnection> connection = open.find_open(machine.id);
      if (!connection && computers_->is_team(machine.id)) {
        watchers_.erase(machine.id);
        continue;
      }
      std::optional<std::uint64_t> serial;
      if (connection) serial = connection->serial;
      auto current = watchers_.find(machine.id);
      // Two empty serials are equal too, so a watcher on its own connection is kept with its
      // attention list. Going from serial 5 to 6, or from 5 to none, replaces it.
      if (current != watchers_.end() && current->second.serial == serial) {
        current->second.name = std::move(machine.name);
        continue;
      }
      ++generation_;
      base::Task task = base::spawn(
          executor_, watch_machine(computers_, machine.id, inbox_, generation_, std::move(connection), clock_));
      // One already there under the id is cancelled as it is dropped.
      watchers_.insert_or_assign(machine.id,
                                 Watcher{serial, std::move(machine.name), {}, std::move(task), generation_});
    }
  }

  void apply(WatchReport report) {
    auto watcher = watchers_.find(report.machine);
    // Reports may still be queued when their watcher is replaced: one sent under generation 3 is
    // dropped once the entry holds 4, as is one for a computer no longer in the table.
    if (watcher == watchers_.end() || watcher->second.generation != report.generation) return;
    watcher->second.attention = std::move(report.attention);
  }

  void merge() {
    // Built anew from the local value each time, so entries of dropped watchers vanish without
    // being removed one by one. Local entries come first.
    Seen seen = local_.borrow();
    for (const auto& [id, watcher] : watchers_) add_remote_attention(seen.attention, id, watcher.name, watcher.attention);
    device::publish_seen(merged_, std::move(seen));
  }

  // Declared before `connections_`, whose initializer calls through it; members are initialized in
  // declaration order.
  std::shared_ptr<Computers> computers_;
  base::WatchReceiver<Seen> local_;
  base::WatchSender<Seen> merged_;
  base::WatchReceiver<OpenConnections> connections_;
  base::BoundedSender<MonitorEvent> inbox_;
  base::Clock& clock_;
  asio::any_io_executor executor_;
  // Byte-wise ascending by id, the order of the remote entries.
  std::map<std::string, Watcher> watchers_;
  std::uint64_t generation_ = 0;
};

}  // namespace

void add_remote_attention(std::vector<AttentionTerm>& list, std::string_view machine, std::string_view name,
                          const std::vector<AttentionTerm>& terms) {
  // A colon in the id is encoded, so it can't be taken for the separator: "a:b" with term "t1"
  // gives "remote:a%3Ab:t1".
  std::string prefix = "remote:" + pairing::percent_encode(machine, kKeptInKey) + ":";
  for (const AttentionTerm& term : terms) {
    std::string key = prefix + term.id;
    if (std::any_of(list.begin(), list.end(), [&](const AttentionTerm& held) { return held.id == key; })) continue;
    list.push_back(AttentionTerm{std::move(key), std::string(name) + " \u00b7 " + term.name});
  }
}

asio::awaitable<void> monitor_task(std::shared_ptr<Computers> computers, base::WatchReceiver<Seen> local,
                                   base::WatchSender<Seen> merged, base::BoundedSender<MonitorEvent> inbox,
                                   base::Receiver<MonitorEvent> events, base::Clock& clock) {
  // Lives in this coroutine's frame until run() has returned, which keeps the references its
  // helpers hold valid.
  Monitor monitor(std::move(computers), std::move(local), std::move(merged), std::move(inbox), clock);
  co_await monitor.run(std::move(events));
}

base::WatchReceiver<Seen> start_monitor(asio::any_io_executor executor, std::shared_ptr<Computers> computers,
                                        base::WatchReceiver<Seen> local, base::Clock& clock) {
  auto [merged, reader] = base::make_watch(local.borrow());
  auto [inbox, events] = base::make_bounded_channel<MonitorEvent>(kReportCapacity);
  base::spawn(executor, monitor_task(std::move(computers), std::move(local), std::move(merged), std::move(inbox),
                                     std::move(events), clock))
      .detach();
  // A structured binding isn't moved implicitly on return, so without std::move the reader would
  // be copied.
  return std::move(reader);
}

}  // namespace corvanel::desktop
