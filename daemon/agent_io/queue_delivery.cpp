#include "daemon/agent_io/queue_delivery.hpp"

#include <atomic>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "base/blocking.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/paste_typing.hpp"
#include "daemon/agent_io/queue_store.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/host/log.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

namespace {

bool deliverable(const std::optional<QueueList>& slot) {
  return slot && !slot->list.sending && slot->list.paused.empty() && !slot->list.items.empty();
}

void log_dispatch(const Error& error) { log_line("queue dispatch: " + error.message); }

asio::awaitable<bool> device_still_allowed(HostContext& host, Key device) {
  HomePaths paths;
  bool linked = false;
  if (const HomeSlot* home = host.home.get()) {
    paths = home->paths;
    linked = home->account_linked;
  } else {
    paths.home = host.sessions->home();
  }
  try {
    auto check = [paths, device, linked] { return device_allowed(paths, device, linked); };
    co_return co_await base::run_blocking(std::move(check));
  } catch (const std::exception&) {
  }
  co_return false;
}

// Whether a Codex conversation outside the daemon's live session server is
// still the one the item was written in.
asio::awaitable<bool> codex_conversation_holds(std::shared_ptr<HostContext> host, const std::string& term,
                                               const records::Target& target) {
  const AgentTyping& typing = agent_typing_of(*host);
  auto live = co_await typing.current_conversation(host, term);
  if (!live || !*live || !same_target(target, **live)) co_return false;
  if (target.session.empty()) co_return false;
  co_return co_await typing.message_in_conversation(host, term, target);
}

asio::awaitable<void> deliver(std::shared_ptr<HostContext> host, std::string term, std::shared_ptr<QueueEntry> entry,
                              base::AsyncMutex::Guard send_guard) {
  HostContext& ctx = *host;
  std::optional<base::AsyncMutex::Guard> guard(co_await entry->mutex.lock());
  if (!deliverable(entry->slot)) co_return;
  TermStatus status = terminal_status(ctx.terminals, term);
  if (records::is_busy(status.state)) co_return;
  std::uint64_t stamp = status.updated_at;
  records::Item item = entry->slot->list.items.front();
  QueueList copy = *entry->slot;

  bool ready = true;
  auto check = [item, uploads = ctx.sessions->home() / "uploads"] { return attachments_in_uploads(item, uploads); };
  bool usable = co_await base::run_blocking(std::move(check));
  if (!usable) ready = false;
  // No sign of the agent having taken the last message yet.
  if (ready && copy.sent_mark && copy.sent_mark->status_stamp == stamp) ready = false;
  std::optional<AgentKind> agent = agent_from_key(item.target.agent);
  bool found_by_message = agent && driver_of(ctx, *agent).session_found_by_message;
  if (ready && found_by_message && !item.target.managed_codex) {
    ready = co_await codex_conversation_holds(host, term, item.target);
  }
  if (ready) {
    QueueReadiness readiness = co_await queue_readiness(host, term, item.target);
    ready = readiness == QueueReadiness::ready;
    if (readiness == QueueReadiness::screen_not_free) {
      auto now = ctx.sessions->clock().now();
      std::optional<StatusMark>& wait = entry->slot->screen_wait;
      if (!wait || wait->status_stamp != stamp) wait = StatusMark{stamp, now};
      if (now < wait->at || now - wait->at < kScreenSettle) co_return;
    }
  }
  if (!ready) {
    copy.list.paused = "check";
    auto saved = co_await save_queue(entry, std::move(copy));
    if (!saved) log_dispatch(saved.error());
    co_return;
  }
  copy.list.sending = true;
  if (auto saved = co_await save_queue(entry, std::move(copy)); !saved) {
    log_dispatch(saved.error());
    co_return;
  }
  guard.reset();

  std::string text = queued_message_text(item);
  auto typed = std::make_shared<std::atomic<bool>>(false);
  ReadyToType still_ready = [host, term, target = item.target] { return queue_ready_to_type(host, term, target); };
  auto outcome = co_await agent_typing_of(ctx).send_to_agent(host, term, std::move(text), std::move(still_ready), typed);

  guard.emplace(co_await entry->mutex.lock());
  if (!entry->slot) co_return;
  const records::List& now = entry->slot->list;
  if (!now.sending || now.items.empty() || now.items.front().id != item.id) {
    log_dispatch(fail("queue changed; check the latest list"));
    co_return;
  }
  QueueList after = *entry->slot;
  after.list.sending = false;
  bool sent = outcome && outcome->is_object() && outcome->as_object().if_contains("sent") &&
              outcome->as_object().at("sent") == true;
  if (sent) {
    after.list.items.erase(after.list.items.begin());
    after.sent_mark = StatusMark{stamp, ctx.sessions->clock().now()};
    if (after.list.items.empty()) after.list.paused.clear();
  } else {
    after.list.paused = typed->load() ? "unsure" : "check";
  }
  if (auto saved = co_await save_queue(entry, std::move(after)); !saved) {
    // The file still says sending, which a restart reads as unsure too.
    records::List& held = entry->slot->list;
    held.sending = false;
    held.paused = "unsure";
    if (auto revision = random_hex_id()) held.revision = std::move(*revision);
    log_dispatch(saved.error());
  }
  (void)send_guard;
}

asio::awaitable<void> delivery_task(std::shared_ptr<HostContext> host, std::string term,
                                    std::shared_ptr<QueueEntry> entry, base::AsyncMutex::Guard send_guard) {
  try {
    co_await deliver(std::move(host), std::move(term), std::move(entry), std::move(send_guard));
  } catch (const std::exception& error) {
    log_line(std::string("queue task: ") + error.what());
  }
}

}  // namespace

void queue_delivery_step(std::shared_ptr<HostContext> host, base::TaskSet& deliveries,
                         asio::any_io_executor executor) {
  HostContext& ctx = *host;
  std::vector<std::pair<std::string, std::shared_ptr<QueueEntry>>> queues;
  {
    std::lock_guard lock(ctx.terminals.mutex);
    for (const auto& [id, record] : ctx.terminals.value.by_id) {
      if (record.queue) queues.emplace_back(id, record.queue);
    }
  }
  auto now = ctx.sessions->clock().now();
  for (auto& [term, entry] : queues) {
    auto held = entry->mutex.try_lock();
    if (!held || !deliverable(entry->slot)) continue;
    TermStatus status = terminal_status(ctx.terminals, term);
    if (records::is_busy(status.state)) continue;
    const std::optional<StatusMark>& mark = entry->slot->sent_mark;
    if (mark && mark->status_stamp == status.updated_at && !(now >= mark->at && now - mark->at >= kSignOfLife)) {
      continue;
    }
    auto send_guard = send_lock_for(ctx, term)->try_lock();
    if (!send_guard) continue;
    deliveries.spawn(executor, delivery_task(host, term, entry, std::move(*send_guard)));
  }
}

asio::awaitable<QueueReadiness> queue_readiness(std::shared_ptr<HostContext> host, std::string term,
                                                records::Target target) {
  HostContext& ctx = *host;
  if (target.device) {
    bool allowed = co_await device_still_allowed(ctx, *target.device);
    if (!allowed) co_return QueueReadiness::refused;
  }
  const AgentTyping& typing = agent_typing_of(ctx);
  if (target.managed_codex) typing.forget_codex_live(ctx, term);
  auto live = co_await typing.current_conversation(host, term);
  if (!live || !*live || !same_target(target, **live)) co_return QueueReadiness::refused;
  bool free = co_await typing.input_is_free(host, term, (*live)->agent);
  if (!free) co_return QueueReadiness::screen_not_free;
  AgentState state = terminal_status(ctx.terminals, term).state;
  if (state != AgentState::idle && state != AgentState::done) co_return QueueReadiness::screen_not_free;
  co_return QueueReadiness::ready;
}

asio::awaitable<bool> queue_ready_to_type(std::shared_ptr<HostContext> host, std::string term,
                                          records::Target target) {
  co_return co_await queue_readiness(std::move(host), std::move(term), std::move(target)) == QueueReadiness::ready;
}

}  // namespace corvanel::daemon
