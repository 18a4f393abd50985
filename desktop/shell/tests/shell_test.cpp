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
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto window_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  int calls = 0;
  std::thread runtime([&] {
    invoke_on_window_thread([&] { ++calls; });
    invoke_on_window_thread([&] {
      ++calls;
      ran_on = std::this_thread::get_id();
      g_main_loop_quit(loop);
    });
  });
  // Ends the test should the hop never come.
  guint limit = g_timeout_add_seconds(60, [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  runtime.join();
  g_source_remove(limit);
  g_main_loop_unref(loop);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ran_on, window_thread);

  // On the window thread itself it runs at once.
  bool now = false;
  invoke_on_window_thread([&] { now = true; });
  EXPECT_TRUE(now);
}

}  // namespace
}  // namespace corvanel::desktop
