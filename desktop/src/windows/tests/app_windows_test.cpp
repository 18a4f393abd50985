/*
 * Runs AppWindows against a real Book in a temporary folder and a window system without a display.
 * The tests follow a window through restoring, opening, measuring, focusing and closing, and check
 * both sides after a step: what the window system holds and what the book recorded. Whether a
 * change marked the book is read from the result of save().
 */
#include "desktop/src/windows/app_windows.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <boost/json/parse.hpp>

#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/windows/fake_window_system.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::CapturedStderr;
using daemon::testing::TempHome;
using testing::FakeWindowSystem;

// The order of the members matters: the book needs the folder, and AppWindows keeps references to
// the system and the book, so it comes last.
struct AppWindowsTest : ::testing::Test {
  TempHome home;
  Book book{home.root()};
  FakeWindowSystem system;
  AppWindows windows{system, book};
};

TEST_F(AppWindowsTest, AnEmptyBookOpensOneWindowWithANullView) {
  ASSERT_TRUE(windows.restore_windows());
  ASSERT_EQ(system.windows.size(), 1u);
  const auto& w = system.windows[0];
  // The label is random, so only its form can be checked: "w-" and six bytes as twelve hex digits.
  EXPECT_TRUE(std::regex_match(w.label, std::regex("w-[0-9a-f]{12}"))) << w.label;
  EXPECT_EQ(w.plan.size, (Size{1280, 820}));
  EXPECT_FALSE(w.plan.centred);
  auto records = book.windows();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, w.label);
  EXPECT_EQ(records[0].view, nullptr);
  // The built window's frame is in the book at once.
  EXPECT_EQ(records[0].frame, (Frame{0, 0, 1280, 820}));
}

TEST_F(AppWindowsTest, RestoreSkipsAWindowThatFailsWithOneLine) {
  // The first record is the one that fails, which shows that the loop goes on to the second.
  book.add(Win{.id = "w-00000000000a", .frame = Frame{-2000, 100, 1000, 700}, .view = 1});
  book.add(Win{.id = "w-00000000000b", .view = 2});
  system.failing.insert("w-00000000000a");
  CapturedStderr err;
  ASSERT_TRUE(windows.restore_windows());
  EXPECT_EQ(err.text(), "a window could not be opened again: the window w-00000000000a could not be made\n");
  ASSERT_EQ(system.windows.size(), 1u);
  EXPECT_EQ(system.windows[0].label, "w-00000000000b");
  // The failed window keeps its record, so a later start can try it again.
  EXPECT_EQ(book.windows().size(), 2u);

  // None comes back: a new one opens, and its failure is the answer.
  FakeWindowSystem empty;
  // The new window's random label is not in this set, so its build succeeds and restore_windows()
  // with it. The book then holds the two failed records and the new one.
  empty.failing = {"w-00000000000a", "w-00000000000b"};
  AppWindows again{empty, book};
  CapturedStderr quiet;
  ASSERT_TRUE(again.restore_windows());
  ASSERT_EQ(empty.windows.size(), 1u);
  EXPECT_EQ(book.windows().size(), 3u);
}

TEST_F(AppWindowsTest, RestoredFramesAreBroughtOntoTheMonitor) {
  system.layout = {Rect{0, 0, 1366, 768}, {Rect{0, 0, 1366, 768}}};
  book.add(Win{.id = "w-00000000000a", .frame = Frame{-2000, 100, 1000, 700}});
  ASSERT_TRUE(windows.restore_windows());
  ASSERT_EQ(system.windows.size(), 1u);
  // The saved window ends at x = -1000, off the monitor, so it is centred: (1366 - 1000) / 2 = 183
  // and (768 - 700) / 2 = 34. Its size fits and is kept.
  EXPECT_EQ(system.windows[0].plan.frame, (Frame{183, 34, 1000, 700}));
  // build_app_window() measures the window after building it, so the corrected frame replaces the
  // saved one.
  EXPECT_EQ(book.windows()[0].frame, (Frame{183, 34, 1000, 700}));
}

TEST_F(AppWindowsTest, ANewWindowCascadesFromTheCallingWindow) {
  book.add(Win{.id = "w-00000000000a", .frame = Frame{100, 100, 1000, 700}});
  ASSERT_TRUE(windows.restore_windows());
  ASSERT_TRUE(windows.open_app_window("w-00000000000a", boost::json::parse(R"({"tabs":[]})")));
  ASSERT_EQ(system.windows.size(), 2u);
  // Both coordinates move by kCascade, 100 + 28 = 128, and the size is taken over.
  EXPECT_EQ(system.windows[1].plan.frame, (Frame{128, 128, 1000, 700}));
  auto records = book.windows();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].view, boost::json::parse(R"({"tabs":[]})"));

  // A caller whose frame cannot be read gives a window the system places.
  ASSERT_TRUE(windows.open_app_window("w-unknown", nullptr));
  EXPECT_EQ(system.windows[2].plan.frame, std::nullopt);
}

TEST_F(AppWindowsTest, AWindowThatCannotBeBuiltKeepsItsRecord) {
  // Labels are random, so every build fails here.
  struct Failing : FakeWindowSystem {
    Result<void> build_window(const WindowPlan&) override { return fail("no display"); }
  } failing;
  AppWindows broken{failing, book};
  auto opened = broken.open_app_window(std::nullopt, nullptr);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "no display");
  // The record is entered before the build and stays when the build fails.
  EXPECT_EQ(book.windows().size(), 1u);
  CapturedStderr err;
  // No window was ever built, so after the recorded one fails and is printed, another is opened.
  // Its error is returned and not printed, which is why the text below has one line.
  EXPECT_FALSE(broken.restore_windows());
  EXPECT_EQ(err.text(), "a window could not be opened again: no display\n");
}

TEST_F(AppWindowsTest, OnlyAShownWindowIsMeasured) {
  book.add(Win{.id = "w-00000000000a", .frame = Frame{100, 100, 1000, 700}});
  ASSERT_TRUE(windows.restore_windows());
  // A reference into the fake's vector, good only while no window is added or removed.
  auto& facts = system.find("w-00000000000a")->facts;
  const Frame moved{300, 300, 900, 600};

  facts.frame = moved;
  // The window has moved, but while it is minimised the new frame must not reach the book.
  facts.minimized = true;
  windows.book_window_frame("w-00000000000a");
  EXPECT_EQ(book.windows()[0].frame, (Frame{100, 100, 1000, 700}));

  facts.minimized = false;
  facts.visible = false;
  windows.book_window_frame("w-00000000000a");
  EXPECT_EQ(book.windows()[0].frame, (Frame{100, 100, 1000, 700}));

  facts.visible = true;
  facts.maximized = true;
  windows.book_window_frame("w-00000000000a");
  // Maximised is different from hidden: the flag is recorded, and only the frame keeps its earlier
  // value.
  EXPECT_TRUE(book.windows()[0].maximized);
  EXPECT_EQ(book.windows()[0].frame, (Frame{100, 100, 1000, 700}));

  facts.maximized = false;
  windows.book_window_frame("w-00000000000a");
  // Back to normal, the window's frame is taken at last and the flag is cleared.
  EXPECT_EQ(book.windows()[0].frame, moved);
  EXPECT_FALSE(book.windows()[0].maximized);
}

TEST_F(AppWindowsTest, FocusGoesToTheFirstAppWindow) {
  windows.focus_first_app_window();
  EXPECT_TRUE(system.focused.empty());
  // Put in directly, as preview windows are not opened through AppWindows and have no record.
  system.windows.push_back({.label = "preview-1"});
  windows.focus_first_app_window();
  EXPECT_TRUE(system.focused.empty());
  book.add(Win{.id = "w-00000000000a"});
  book.add(Win{.id = "w-00000000000b"});
  ASSERT_TRUE(windows.restore_windows());
  windows.focus_first_app_window();
  // The preview window is first in the system's list and is passed over; the app windows follow in
  // the book's order.
  EXPECT_EQ(system.focused, std::vector<std::string>{"w-00000000000a"});
}

TEST_F(AppWindowsTest, TheLastAppWindowIsHiddenNotClosed) {
  book.add(Win{.id = "w-00000000000a"});
  book.add(Win{.id = "w-00000000000b"});
  ASSERT_TRUE(windows.restore_windows());
  system.windows.push_back({.label = "preview-1"});
  // Clears the mark left by the adds and the measured frames, so that the later saves show only
  // what closing did.
  ASSERT_TRUE(book.save());

  EXPECT_TRUE(windows.close_app_window("w-00000000000a"));
  // close_app_window() only gives the answer and drops the record; the window system removes the
  // window, which the test does here.
  system.close("w-00000000000a");
  EXPECT_EQ(book.windows().size(), 1u);
  EXPECT_EQ(*book.save(), Saved::written);

  // A preview window does not count as an app window.
  EXPECT_FALSE(windows.close_app_window("w-00000000000b"));
  EXPECT_TRUE(system.find("w-00000000000b")->hidden);
  EXPECT_EQ(book.windows().size(), 1u);
  // Hiding touches no record, so the book stays unmarked.
  EXPECT_EQ(*book.save(), Saved::nothing_to_write);
  // Hidden, its moves change nothing (front_window brings it back: the turn tests).
  system.find("w-00000000000b")->facts.frame = Frame{1, 2, 3, 4};
  windows.book_window_frame("w-00000000000b");
  // The fake reports a hidden window as not visible, and book_window_frame() returns before it
  // writes.
  EXPECT_EQ(*book.save(), Saved::nothing_to_write);
}

// The last window closed is hidden, no longer open: a window opened after
// it is the last one when it closes, and it is the one given the focus.
TEST_F(AppWindowsTest, AHiddenWindowDoesNotCountAsOpen) {
  const std::string first = "w-00000000000a";
  book.add(Win{.id = first});
  ASSERT_TRUE(windows.restore_windows());
  EXPECT_FALSE(windows.close_app_window(first));
  ASSERT_TRUE(system.find(first)->hidden);

  // The view 7 makes the second record easy to recognise below.
  ASSERT_TRUE(windows.open_app_window(std::nullopt, 7));
  std::string second = system.windows.back().label;
  windows.focus_first_app_window();
  // The first window still comes first in the system's list, but being hidden it is skipped.
  EXPECT_EQ(system.focused, std::vector<std::string>{second});
  // The hidden first window does not count as another open one, so this is the last one shown and
  // is hidden in turn.
  EXPECT_FALSE(windows.close_app_window(second));
  EXPECT_TRUE(system.find(second)->hidden);
  EXPECT_EQ(book.view(second), 7);
  EXPECT_EQ(book.windows().size(), 2u);

  // While another one is shown, a hidden window's close goes ahead.
  system.show_window(second);
  EXPECT_TRUE(windows.close_app_window(first));
  // The close that went ahead removed the first record and left the second.
  ASSERT_EQ(book.windows().size(), 1u);
  EXPECT_EQ(book.windows()[0].id, second);
}

}  // namespace
}  // namespace corvanel::desktop
