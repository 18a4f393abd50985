/*
 * Checks the two forms of a SetupError, a JSON record and a text for the user, against one table
 * of cases. The record must stay the same in every language, while fixed sentences follow the
 * language set in the environment and reasons carried inside the error are shown as they came.
 */
#include "desktop/src/local/setup_error.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::ScopedEnv;

TEST(SetupError, RecordAndTextOfEachKind) {
  struct Case {
    SetupError error;
    std::optional<std::string> language;
    std::string json;
    std::string text;
  };
  // A service error shows its message, or its code when the message is empty, as in the "offline"
  // row. A start error puts the log's path in brackets after the reason.
  const std::vector<Case> cases = {
      {{SetupError::NeedSignIn{}}, std::nullopt, R"({"kind":"needSignIn"})", "Sign in first."},
      {{SetupError::NeedSignIn{}}, "ja", R"({"kind":"needSignIn"})", "先にサインインしてください。"},
      {{SetupError::Service{{"no_host", "no such computer", 404}}}, std::nullopt,
       R"({"kind":"service","said":{"code":"no_host","message":"no such computer","status":404}})",
       "no such computer"},
      {{SetupError::Service{{"offline", "", 503}}}, std::nullopt,
       R"({"kind":"service","said":{"code":"offline","message":"","status":503}})", "offline"},
      {{SetupError::Copy{"the app has no folder"}}, std::nullopt, R"({"kind":"copy","why":"the app has no folder"})",
       "the app has no folder"},
      {{SetupError::Start{"bind: address in use", "/h/logs/corvaneld.log"}}, std::nullopt,
       R"({"kind":"start","log":"/h/logs/corvaneld.log","why":"bind: address in use"})",
       "bind: address in use (/h/logs/corvaneld.log)"},
      {{SetupError::Relay{"the relay refused the token"}}, std::nullopt,
       R"({"kind":"relay","why":"the relay refused the token"})", "the relay refused the token"},
      {{SetupError::Busy{}}, std::nullopt, R"({"kind":"busy"})",
       "This is already in progress. Wait for it to finish."},
      {{SetupError::Busy{}}, "ja", R"({"kind":"busy"})", "すでに実行中です。終わるまでお待ちください。"},
  };
  // These are cleared so that LANGUAGE alone decides and the settings of the machine running the
  // test cannot change the expected texts.
  ScopedEnv no_choice("CORVANEL_LANG", std::nullopt);
  ScopedEnv all("LC_ALL", std::nullopt);
  ScopedEnv messages("LC_MESSAGES", std::nullopt);
  ScopedEnv lang("LANG", std::nullopt);
  for (const auto& c : cases) {
    ScopedEnv language("LANGUAGE", c.language);
    EXPECT_EQ(boost::json::serialize(setup_error_json(c.error)), c.json);
    EXPECT_EQ(setup_error_text(c.error), c.text) << c.json;
  }
}

}  // namespace
}  // namespace corvanel::desktop
