// The front window on the window system without a display: which window an
// event from outside goes to, and when it is held for the window's page.
#include "desktop/src/turn/front.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/windows/fake_window_system.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::CapturedStderr;
using daemon::testing::TempHome;
using testing::FakeWindowSystem;

// One recorded send. The payload is kept as JSON text, so the string t1 is compared with its
// quotes, as "t1".
struct Sent {
  std::string label;
  std::string name;
  std::string payload;
  friend bool operator==(const Sent&, const Sent&) = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& s) {
  return out << s.label << " " << s.name << " " << s.payload;
}

// Notes each send in call order instead of reaching a page, so a test compares the whole list and
// an extra or missing send shows up.
class RecordingSender : public EventSender {
 public:
  std::vector<Sent> sent;
  void send_event(std::string_view label, std::string_view name, const boost::json::value& payload) override {
    sent.push_back({std::string(label), std::string(name), boost::json::serialize(payload)});
  }
  void send_event_to_all(std::string_view name, const boost::json::value& payload) override {
    // The star marks a send to all windows; no test here expects one, so an event broadcast by
    // mistake fails the comparison.
    sent.push_back({"*", std::string(name), boost::json::serialize(payload)});
  }
};

struct Open {
  std::string label;
  bool hidden = false;
  bool minimized = false;
  bool focused = false;
};

// One row: the windows at the start, the events delivered and what must be seen afterwards. A
// field left out keeps its empty or false default and is still checked, so a row without sent
// demands that nothing was sent.
struct Case {
  std::string name;
  std::vector<std::string> book;
  std::vector<Open> open;
  bool builds_fail = false;
  std::vector<std::pair<std::string, std::string>> events;
  // What the window's page then gets from window_state, as JSON text.
  std::string held;
  std::vector<Sent> sent;
  // The label focused last; empty when no window may have been focused at all.
  std::string raised;
  std::vector<std::string> still_minimized;
  std::string printed;
};

TEST(FrontWindow, EventsFromOutsideGoToTheFrontWindowOrWaitForItsPage) {
  const std::vector<Case> cases = {
      {.name = "no window: the book's window comes back and holds the event",
       .book = {"w-00000000000a"},
       .events = {{"go", "t1"}},
       .held = R"({"event":"go","payload":"t1"})",
       .raised = "w-00000000000a"},
      {.name = "only a preview open: it is no app window, the book's window comes back and holds the event",
       .book = {"w-00000000000a"},
       .open = {{.label = "preview-0123", .focused = true}},
       .events = {{"go", "t1"}},
       .held = R"({"event":"go","payload":"t1"})",
       .raised = "w-00000000000a"},
      {.name = "two events for a new window: only the later is held",
       .book = {"w-00000000000a"},
       .events = {{"go", "t1"}, {"menu", "add-phone"}},
       .held = R"({"event":"menu","payload":"add-phone"})",
       .raised = "w-00000000000a"},
      {.name = "the only window was hidden: shown and sent to, nothing held",
       .book = {"w-00000000000a"},
       .open = {{.label = "w-00000000000a", .hidden = true}},
       .events = {{"go", "t1"}},
       .sent = {{"w-00000000000a", "go", R"("t1")"}},
       .raised = "w-00000000000a"},
      {.name = "a focused preview is never chosen: the first app window is",
       .open = {{.label = "preview-0123", .focused = true}, {.label = "w-00000000000a"}, {.label = "w-00000000000b"}},
       .events = {{"menu", "add-phone"}},
       .sent = {{"w-00000000000a", "menu", R"("add-phone")"}},
       .raised = "w-00000000000a"},
      {.name = "the focused app window is chosen",
       .open = {{.label = "w-00000000000a"}, {.label = "w-00000000000b", .focused = true}},
       .events = {{"go", "t2"}},
       .sent = {{"w-00000000000b", "go", R"("t2")"}},
       .raised = "w-00000000000b"},
      {.name = "minimised windows: all shown, only the chosen one unminimised",
       .open = {{.label = "w-00000000000a", .hidden = true, .minimized = true},
                {.label = "w-00000000000b", .minimized = true}},
       .events = {{"go", "t3"}},
       .sent = {{"w-00000000000a", "go", R"("t3")"}},
       .raised = "w-00000000000a",
       .still_minimized = {"w-00000000000b"}},
      {.name = "no window can be opened: the event is dropped and the failure printed",
       .book = {"w-00000000000a"},
       .builds_fail = true,
       .events = {{"go", "t1"}},
       .printed = "no window could be opened: the window w-"},
  };
  // Every row gets its own home, book, fake windows and Pending, so nothing held or focused in one
  // row reaches the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    Book book(home.root());
    for (const auto& label : c.book) book.add(Win{.id = label});
    FakeWindowSystem system;
    system.failing_all = c.builds_fail;
    for (const auto& open : c.open) {
      system.windows.push_back({.label = open.label,
                                .facts = WindowFacts{.minimized = open.minimized, .focused = open.focused},
                                .hidden = open.hidden});
    }
    AppWindows windows(system, book);
    Pending pending;
    RecordingSender sender;
    CapturedStderr err;
    // All events are delivered before the page takes anything, so in the row with two events the
    // second finds the first still held: go t1 is overwritten and only menu add-phone is left to
    // take.
    for (const auto& [event, payload] : c.events) deliver_to_front(system, windows, pending, sender, event, boost::json::string(payload));
    std::string printed = err.text();

    // The row in which no window opens raises none; its book's label is asked instead, to show
    // that the dropped event was not left behind there.
    std::string front = c.raised.empty() ? "w-00000000000a" : c.raised;
    auto held = pending.take_pending_event(front);
    // Compared as text, so event must come before payload, the order in which pending_event_json
    // writes them.
    EXPECT_EQ(held ? boost::json::serialize(pending_event_json(*held)) : "", c.held);
    // window_state takes it once.
    EXPECT_FALSE(pending.take_pending_event(front));
    EXPECT_EQ(sender.sent, c.sent);
    EXPECT_EQ(system.focused.empty() ? "" : system.focused.back(), c.raised);
    for (const auto& w : system.windows) {
      if (!is_app_window(w.label)) continue;
      EXPECT_FALSE(w.hidden) << w.label;
      bool minimized = std::find(c.still_minimized.begin(), c.still_minimized.end(), w.label) !=
                       c.still_minimized.end();
      EXPECT_EQ(w.facts.minimized, minimized) << w.label;
    }
    // Stderr may carry other lines too, so the text is searched for, not compared whole.
    if (c.printed.empty()) {
      EXPECT_EQ(printed.find("no window could be opened"), std::string::npos) << printed;
    } else {
      // The expected text stops after w-, so the label of the window that failed does not matter.
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }
  }
}

// Walks one window through both ways of delivery: t1 is held because its window has just been
// opened, t2 is sent because the page has taken t1 and so is listening.
TEST(FrontWindow, AnEventAfterThePageTookTheHeldOneIsSent) {
  TempHome home;
  Book book(home.root());
  book.add(Win{.id = "w-00000000000a"});
  FakeWindowSystem system;
  AppWindows windows(system, book);
  Pending pending;
  RecordingSender sender;
  deliver_to_front(system, windows, pending, sender, "go", "t1");
  ASSERT_TRUE(pending.take_pending_event("w-00000000000a"));
  deliver_to_front(system, windows, pending, sender, "go", "t2");
  EXPECT_FALSE(pending.take_pending_event("w-00000000000a"));
  // t1 is absent: it was only held, and taking it does not send it.
  EXPECT_EQ(sender.sent, (std::vector<Sent>{{"w-00000000000a", "go", R"("t2")"}}));
  // A second start needs no event: the window is brought forward all the same.
  system.find("w-00000000000a")->hidden = true;
  auto front = front_window(system, windows);
  EXPECT_EQ(front, (FrontWindow{"w-00000000000a", false}));
  EXPECT_FALSE(system.find("w-00000000000a")->hidden);
  // Still one window: the hidden one was shown again and no second one was opened.
  EXPECT_EQ(system.windows.size(), 1u);
}

}  // namespace
}  // namespace corvanel::desktop
