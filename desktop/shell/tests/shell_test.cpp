#include "desktop/shell/gtk_shell.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

namespace corvanel::desktop {
namespace {

TEST(ShellOptions, AreExactWordsAnywhere) {
  struct Case {
    std::vector<const char*> argv;
    bool menu_bar;
    bool automation;
  };
  const Case cases[] = {
      {{"corvanel-desktop"}, false, false},
      {{"corvanel-desktop", "x", "--menu-bar"}, true, false},
      {{"corvanel-desktop", "--automation", "--menu-bar"}, true, true},
      {{"corvanel-desktop", "--menu-bar=1", "--menu-bar ", "-menu-bar", "menu-bar"}, false, false},
      {{"corvanel-desktop", "--Automation"}, false, false},
  };
  for (const auto& c : cases) {
    auto options = read_options(int(c.argv.size()), const_cast<char**>(c.argv.data()));
    EXPECT_EQ(options.menu_bar, c.menu_bar) << c.argv.size();
    EXPECT_EQ(options.automation, c.automation) << c.argv.size();
  }
}

TEST(WindowThread, OtherThreadsHopOntoIt) {
  struct State {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread::id window_thread = std::this_thread::get_id();
    std::thread::id ran_on;
    int calls = 0;
    bool now = false;
    bool queued_before_the_loop = false;
    std::thread runtime;
  } state;
  // Queued while no loop runs, from another thread: it waits for the loop.
  std::thread early([&] { invoke_on_window_thread([&] { state.queued_before_the_loop = true; }); });
  early.join();
  EXPECT_FALSE(state.queued_before_the_loop);
  // The other thread starts once the loop runs, so nothing races its start.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto& s = *static_cast<State*>(data);
        // On the window thread itself it runs at once.
        invoke_on_window_thread([&s] { s.now = true; });
        s.runtime = std::thread([&s] {
          invoke_on_window_thread([&s] { ++s.calls; });
          invoke_on_window_thread([&s] {
            ++s.calls;
            s.ran_on = std::this_thread::get_id();
            g_main_loop_quit(s.loop);
          });
        });
        return G_SOURCE_REMOVE;
      },
      &state);
  // Ends the test should the hop never come.
  guint limit = g_timeout_add_seconds(60, [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, state.loop);
  g_main_loop_run(state.loop);
  state.runtime.join();
  g_source_remove(limit);
  g_main_loop_unref(state.loop);
  EXPECT_TRUE(state.now);
  EXPECT_TRUE(state.queued_before_the_loop);
  EXPECT_EQ(state.calls, 2);
  EXPECT_EQ(state.ran_on, state.window_thread);
}

}  // namespace
}  // namespace corvanel::desktop
