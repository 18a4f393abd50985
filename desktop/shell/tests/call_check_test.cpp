/*
 * Puts window labels, page addresses and command names through hand_over and call_allowed and
 * checks which calls get through. Counted stands in for the commands: its handler counts what
 * arrives, and the call it builds keeps whatever answer comes back. That tells three outcomes
 * apart: refused (false, no call, no answer), taken (true, one call), and passed on but not taken
 * (true, one call, a failure as answer).
 */
#include "desktop/shell/call_check.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace corvanel::desktop {
namespace {

// Both lambdas hold `this`, so a Counted has to stay in place until its call is done. Use a fresh
// one per case, as the count is never reset.
struct Counted {
  int calls = 0;
  std::optional<Answer> answer;
  // What the handler returns; false makes hand_over itself answer that the command was not found.
  bool taken = true;

  std::function<bool(Call)> handler() {
    return [this](Call) {
      ++calls;
      return taken;
    };
  }
  Call call(std::string window, std::string name = "window_state") {
    return Call{.name = std::move(name),
                .payload = boost::json::object{},
                .window = std::move(window),
                .channel = {},
                .answer = [this](Answer a) { answer = std::move(a); }};
  }
};

// A refused call reaches no command and is not answered here: each wire
// refuses in its own way (a reply, or 403).
TEST(CallCheck, RefusedCallsRunNothing) {
  struct Case {
    std::string label;
    std::string uri;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"w-0123456789ab", "app://localhost/desktop.html", true},
      {"w-0123456789ab", "app://localhost/", true},
      {"w-0123456789ab", "app://localhost/automation/page.html?x#y", true},
      // Off the app's pages.
      {"w-0123456789ab", "app://localhost", false},
      {"w-0123456789ab", "app://localhost.example/desktop.html", false},
      {"w-0123456789ab", "app://localhos/desktop.html", false},
      {"w-0123456789ab", "APP://localhost/desktop.html", false},
      {"w-0123456789ab", "http://localhost/desktop.html", false},
      {"w-0123456789ab", "about:blank", false},
      {"w-0123456789ab", "", false},
      // Another label.
      {"preview-0123456789ab", "app://localhost/desktop.html", false},
      {"w-0123456789AB", "app://localhost/desktop.html", false},
      {"w-0123456789a", "app://localhost/desktop.html", false},
      {"w-0123456789abc", "app://localhost/desktop.html", false},
      {"w-0123456789ag", "app://localhost/desktop.html", false},
      {"x-0123456789ab", "app://localhost/desktop.html", false},
      {"w_0123456789ab", "app://localhost/desktop.html", false},
      {"", "app://localhost/desktop.html", false},
  };
  for (const auto& c : cases) {
    Counted counted;
    bool handed = hand_over(c.uri, counted.call(c.label), counted.handler());
    EXPECT_EQ(handed, c.allowed) << c.label << " " << c.uri;
    EXPECT_EQ(counted.calls, c.allowed ? 1 : 0) << c.label << " " << c.uri;
    // Empty for allowed rows too: a handler that returns true owes the answer, and this one never
    // gives it.
    EXPECT_FALSE(counted.answer) << c.label << " " << c.uri;
    EXPECT_EQ(call_allowed(c.label, c.uri, "local_send"), c.allowed) << c.label << " " << c.uri;
  }
}

// Only a key the permission table holds reaches the commands: a misspelt
// name is refused; a shell key no command takes is answered not found.
TEST(CallCheck, ANameNoCommandTakesIsRefusedOrAnsweredNotFound) {
  Counted refused;
  EXPECT_FALSE(hand_over("app://localhost/desktop.html", refused.call("w-0123456789ab", "window_stat"),
                         refused.handler()));
  EXPECT_EQ(refused.calls, 0);
  EXPECT_FALSE(refused.answer);

  Counted counted;
  counted.taken = false;
  ASSERT_TRUE(hand_over("app://localhost/desktop.html", counted.call("w-0123456789ab", "plugin:event|listen"),
                        counted.handler()));
  EXPECT_EQ(counted.calls, 1);
  // ASSERT, because the next line dereferences the answer.
  ASSERT_TRUE(counted.answer);
  EXPECT_EQ(*counted.answer, Answer::failure(boost::json::string("Command plugin:event|listen not found")));
}

}  // namespace
}  // namespace corvanel::desktop

namespace corvanel::desktop {
namespace {

TEST(CallCheck, TheWindowTestsCommandOnlyUnderAutomation) {
  constexpr std::string_view kPage = "app://localhost/desktop.html";
  EXPECT_FALSE(call_allowed("w-0123456789ab", kPage, kAutomationCommand));
  EXPECT_TRUE(call_allowed("w-0123456789ab", kPage, kAutomationCommand, true));
  // The flag adds a command, not a kind of window: a preview label stays refused.
  EXPECT_FALSE(call_allowed("preview-0123456789ab", kPage, kAutomationCommand, true));
  EXPECT_FALSE(call_allowed("w-0123456789ab", kPage, "automation_emi", true));
  EXPECT_TRUE(call_allowed("w-0123456789ab", kPage, "window_state", true));
}

}  // namespace
}  // namespace corvanel::desktop
