/*
 * Two forwarding tasks turn changes of either watch into Wake messages on one channel. The loop
 * builds a model, applies it only if it differs from the one shown, then waits for a message or
 * the timeout. r.last carries the shown model from one pass to the next.
 */
#include "desktop/src/tray/refresh.hpp"

#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "base/inbox.hpp"
#include "base/task.hpp"

namespace corvanel::desktop {
namespace {

enum class Wake { Changed, Ended };

// Every change of `watch` as one Changed, then Ended once its writer is gone.
template <class T>
boost::asio::awaitable<void> forward_changes(base::WatchReceiver<T> watch, base::Sender<Wake> inbox) {
  co_await base::forward_to_inbox<Wake>(
      [&]() -> boost::asio::awaitable<std::optional<Wake>> {
        if (co_await watch.changed()) co_return Wake::Changed;
        co_return std::nullopt;
      },
      std::move(inbox), Wake::Ended);
}

}  // namespace

TrayModel tray_model_now(const device::Seen& seen, const UpdateState& update, const std::filesystem::path& config,
                         std::string_view host) {
  // One metadata call; whatever fails counts as not set up.
  std::error_code error;
  // The error_code overload reports a failed lookup in `error` instead of throwing out of the
  // refresh loop.
  const bool configured = std::filesystem::exists(config, error) && !error;
  return tray_model(
      TrayInputs{.seen = seen, .configured = configured, .lang = ui_language(), .update = update, .host = host});
}

boost::asio::awaitable<void> tray_refresh_task(TrayRefresh r) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto [sender, inbox] = base::make_channel<Wake>();
  base::Task seen_changes = base::spawn(executor, forward_changes(r.seen, sender));
  base::Task update_changes = base::spawn(executor, forward_changes(r.updates, std::move(sender)));
  for (;;) {
    // A Wake carries no value, so both watches are read afresh here.
    TrayModel next = tray_model_now(r.seen.borrow(), r.updates.borrow(), r.config, r.host);
    if (next != r.last) r.tray.apply(r.last, next);
    r.last = std::move(next);
    auto woke = co_await base::race(inbox.recv(), r.clock.sleep_for(kTrayRefresh));
    // Index 0 is the inbox; when the sleep wins, the loop simply goes round and looks at
    // config.json again.
    if (woke.index() == 0) {
      const auto& wake = std::get<0>(woke);
      if (!wake || *wake == Wake::Ended) co_return;
    }
  }
}

}  // namespace corvanel::desktop
