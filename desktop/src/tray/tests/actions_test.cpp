/*
 * Feeds menu ids to tray_menu_event and compares its result and the calls it makes on a fake app
 * with what each id should cause. The fake logs each action as text, so one vector comparison
 * checks which actions ran, their arguments and their order.
 */
#include "desktop/src/tray/actions.hpp"

#include <gtest/gtest.h>

namespace corvanel::desktop {
namespace {

// Records every action as one line.
class FakeTrayApp : public TrayApp {
 public:
  std::vector<device::AttentionTerm> waiting_now;
  // When set, set_awake fails with this text.
  std::optional<std::string> awake_refusal;
  std::vector<std::string> done;

  void open() override { done.push_back("open"); }
  void deliver(std::string event, std::string payload) override { done.push_back(event + " " + payload); }
  std::vector<device::AttentionTerm> waiting() override { return waiting_now; }
  Result<void> set_awake(records::Awake mode) override {
    // Logged before the refusal is looked at, so a refused call still leaves its line. The mode
    // appears as its number, which ties the table below to off 0, working 1 and plugged 2.
    done.push_back("awake " + std::to_string(static_cast<int>(mode)));
    if (awake_refusal) return fail(*awake_refusal);
    return {};
  }
  void show_error(std::string title, std::string text) override { done.push_back("error " + title + ": " + text); }
  void start_update() override { done.push_back("update"); }
  void ask_quit() override { done.push_back("ask quit"); }
};

TEST(TrayMenuEvent, EachIdRunsItsAction) {
  // The order matters: the id "waiting" goes to the first terminal, %4 here.
  const std::vector<device::AttentionTerm> two{{"%4", "a"}, {"remote:pc:%1", "b"}};
  const std::vector<device::AttentionTerm> none;
  struct Case {
    const char* id;
    std::vector<device::AttentionTerm> waiting;
    // The expected return value: false for an id with no action, which must also leave `done`
    // empty.
    bool known;
    std::vector<std::string> done;
  };
  // Only the leading "go:" is cut off, so "go:remote:pc:%1" keeps its other colons and delivers
  // "remote:pc:%1".
  const Case cases[] = {
      {"open", none, true, {"open"}},
      {"go:%4", two, true, {"go %4"}},
      {"go:remote:pc:%1", two, true, {"go remote:pc:%1"}},
      // No longer waiting, or only a prefix of a waiting id: the window alone.
      {"go:%5", two, true, {"open"}},
      {"go:%", two, true, {"open"}},
      {"waiting", two, true, {"go %4"}},
      {"waiting", none, true, {"open"}},
      {"add-phone", none, true, {"menu add-phone"}},
      {"awake-off", none, true, {"awake 0"}},
      {"awake-working", none, true, {"awake 1"}},
      {"awake-plugged", none, true, {"awake 2"}},
      {"update", none, true, {"update"}},
      {"quit", none, true, {"ask quit"}},
      {"status", two, false, {}},
      {"awake", two, false, {}},
      {"awake-", two, false, {}},
      {"Open", two, false, {}},
      {"", two, false, {}},
  };
  for (const auto& c : cases) {
    FakeTrayApp app;
    app.waiting_now = c.waiting;
    EXPECT_EQ(tray_menu_event(app, UiLang::en, c.id), c.known) << c.id;
    EXPECT_EQ(app.done, c.done) << c.id;
  }
}

TEST(TrayMenuEvent, RefusedKeepAwakeShowsTheErrorInTheLanguage) {
  FakeTrayApp app;
  app.awake_refusal = "settings.json: permission denied";
  // Still true although the action failed: the result says that the id was known, not that it
  // worked.
  EXPECT_TRUE(tray_menu_event(app, UiLang::fr, "awake-working"));
  EXPECT_EQ(app.done, (std::vector<std::string>{"awake 1", "error " +
                                                               std::string(ui_text(UiLang::fr, UiKey::awake_failed)) +
                                                               ": settings.json: permission denied"}));
}

}  // namespace
}  // namespace corvanel::desktop
