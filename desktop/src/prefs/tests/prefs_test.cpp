#include "desktop/src/prefs/prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::read_file;
using daemon::testing::TempHome;

TEST(Prefs, WhatIsNotAPrefsObjectReadsAsBothFalse) {
  struct Case {
    std::string text;
    Prefs prefs;
  };
  const std::vector<Case> cases{
      {R"({"skipped_sign_in":true,"login_item_set":true})", {true, true}},
      {R"({"login_item_set":true,"skipped_sign_in":false})", {false, true}},
      {R"({"skipped_sign_in":true})", {true, false}},
      {R"({"skipped_sign_in":true,"other":[1]})", {true, false}},
      {"{}", {false, false}},
      {R"({"skipped_sign_in":1})", {false, false}},
      {R"({"skipped_sign_in":true,"skipped_sign_in":true})", {false, false}},
      {R"({"skipped_sign_in":true} x)", {false, false}},
      {"[true]", {false, false}},
      {"", {false, false}},
  };
  for (const auto& c : cases) {
    TempHome home;
    std::ofstream(home.root() / "prefs.json") << c.text;
    EXPECT_EQ(read_prefs(home.root()), c.prefs) << c.text;
  }
  TempHome empty;
  EXPECT_EQ(read_prefs(empty.root() / "missing"), Prefs{});
}

TEST(Prefs, SkipSignInKeepsTheOtherFlagAndWritesCompactly) {
  TempHome home;
  std::ofstream(home.root() / "prefs.json") << R"({ "login_item_set" : true })";
  ASSERT_TRUE(skip_sign_in(home.root()));
  EXPECT_EQ(read_file(home.root() / "prefs.json"), R"({"skipped_sign_in":true,"login_item_set":true})");
  struct stat info{};
  ASSERT_EQ(::stat((home.root() / "prefs.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A folder that is not there yet is made.
  ASSERT_TRUE(skip_sign_in(home.root() / "a" / "b"));
  EXPECT_EQ(read_file(home.root() / "a" / "b" / "prefs.json"), R"({"skipped_sign_in":true,"login_item_set":false})");

  // A write that cannot happen is the command's error.
  std::ofstream(home.root() / "file") << "x";
  auto failed = skip_sign_in(home.root() / "file");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find((home.root() / "file").string()), std::string::npos) << failed.error().message;
}

}  // namespace
}  // namespace corvanel::desktop
