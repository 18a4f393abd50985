#include "desktop/shell/preview_windows.hpp"

#include <memory>

#include "base/oneshot.hpp"

namespace corvanel::desktop {

namespace {

// `ask` on the window thread; its answer, or `otherwise` when the window
// thread dropped it unanswered (the program is ending).
template <class T, class Ask>
boost::asio::awaitable<T> on_window_thread(Ask ask, T otherwise) {
  auto [sender, receiver] = base::make_oneshot<T>();
  // std::function wants a copyable callable.
  auto reply = std::make_shared<base::OneshotSender<T>>(std::move(sender));
  invoke_on_window_thread([reply, ask = std::move(ask)]() mutable { reply->send(ask()); });
  std::optional<T> answer = co_await receiver.recv();
  co_return answer ? std::move(*answer) : std::move(otherwise);
}

}  // namespace

// Plain functions handing their lambdas to the coroutine: g++ 12 frees a
// temporary in a co_await expression wrongly.
boost::asio::awaitable<bool> GtkPreviewWindows::window_visible(std::string label) {
  return on_window_thread<bool>(
      [this, label = std::move(label)] {
        auto facts = shell_.window_facts(label);
        return facts && facts->visible;
      },
      false);
}

boost::asio::awaitable<Result<void>> GtkPreviewWindows::open_preview_window(PreviewWindowPlan plan) {
  return on_window_thread<Result<void>>([this, plan = std::move(plan)] { return shell_.build_preview_window(plan); },
                                        fail("the program is ending"));
}

void GtkPreviewWindows::close_window(std::string_view label) {
  invoke_on_window_thread([this, label = std::string(label)] { shell_.close_window(label); });
}

}  // namespace corvanel::desktop
