// The window tests' WebDriver harness itself: the port it takes, a driver
// that dies under a call, and the sanitizer reports of what it started.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "daemon/host/tests/home_fixture.hpp"
#include "tests/support/http_standin.hpp"
#include "tests/support/webdriver_client.hpp"

namespace corvanel::testing {
namespace {

using daemon::testing::ScopedEnv;

// Another server took the port the driver was to have, and answers as a
// ready driver would: the harness must not take it for its own.
TEST(WebDriverHarness, APortTakenByAnotherServerIsNotTaken) {
  const std::string ready = R"({"value":{"ready":true}})";
  HttpStandIn other("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(ready.size()) + "\r\nConnection: close\r\n\r\n" + ready);
  WebDriverServer server({.first_port = other.port()});
  ASSERT_TRUE(server.running()) << server.running().error().message;
  EXPECT_NE(server.port(), other.port());
  EXPECT_EQ(other.requests(), 0);
  EXPECT_NE(server.output().find("Unable to listen"), std::string::npos) << server.output();
}

// The driver exits under a call while a program it started still holds
// the connection: the call fails at once and says how the driver ended.
TEST(WebDriverHarness, ADriverDyingUnderACallFailsItWithHowItEnded) {
  ScopedEnv mode("WEBDRIVER_STANDIN", "die");
  WebDriverServer server({.program = WEBDRIVER_STANDIN_PATH});
  ASSERT_TRUE(server.running()) << server.running().error().message;
  WebDriverClient client(server);
  auto start = std::chrono::steady_clock::now();
  auto session = client.new_session("/bin/true", {});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message.rfind("webdriver-standin ended during the test (exit status 3)", 0), 0u)
      << session.error().message;
  EXPECT_LT(took, std::chrono::seconds(30));
  // Every later call says the same, without waiting.
  auto url = client.url();
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message, session.error().message);
}

TEST(WebDriverHarness, AReportOfAProgramItStartedFailsTheTest) {
  ScopedEnv mode("WEBDRIVER_STANDIN", "report");
  WebDriverServer server({.program = WEBDRIVER_STANDIN_PATH});
  WebDriverClient client(server);
  ASSERT_TRUE(client.new_session("/bin/true", {}));
  auto finished = server.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message,
            "a program started through WebDriver reported:\n"
            "==4242==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 8 byte(s)\n");
}

TEST(WebDriverHarness, SanitizerReportsAreFoundAndOtherLinesAreNot) {
  struct Case {
    const char* text;
    std::optional<std::string> report;
  };
  const Case cases[] = {
      {"(WebKitWebProcess:12): GLib-GIO-WARNING **: no portal\n", std::nullopt},
      {"-----------------------------------------------------\nSuppressions used:\n  count  bytes template\n"
       "     12   2560 libfontconfig.so\n",
       std::nullopt},
      {"line\n==77==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n#0 0x2 in f\n",
       "==77==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n#0 0x2 in f\n"},
      {"==77==ERROR: LeakSanitizer: detected memory leaks\n", "==77==ERROR: LeakSanitizer: detected memory leaks\n"},
      {"a\nbook.cpp:9:3: runtime error: signed integer overflow\n",
       "book.cpp:9:3: runtime error: signed integer overflow\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizer_report(c.text), c.report) << c.text;
}

}  // namespace
}  // namespace corvanel::testing
