#include "desktop/shell/window_thread.hpp"

#include <glib.h>

#include <utility>

namespace corvanel::desktop {

void invoke_on_window_thread(std::function<void()> fn) {
  using Fn = std::function<void()>;
  GMainContext* context = g_main_context_default();
  // At once only on the thread running the window system's loop. Any other
  // thread queues it, even while no loop runs: GLib's own invoke would run it
  // on the caller then, GTK calls and all.
  if (g_main_context_is_owner(context)) {
    fn();
    return;
  }
  g_autoptr(GSource) source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
  g_source_attach(source, context);
}

}  // namespace corvanel::desktop
