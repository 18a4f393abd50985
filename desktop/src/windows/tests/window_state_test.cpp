// The answer a window's page gets when it starts.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "desktop/src/windows/window_state.hpp"

namespace corvanel::desktop {
namespace {

namespace json = boost::json;

// Compares the whole text, so field order and spacing count. An absent view or event must appear
// as null and not be left out, and a payload may be a plain string as well as an object.
TEST(WindowState, ViewLanguageAndHeldEventInThatOrderNullWhenAbsent) {
  struct Case {
    WindowState state;
    std::string_view text;
  };
  for (const Case& c : {
           Case{WindowState{nullptr, "en", std::nullopt}, R"({"view":null,"lang":"en","pending":null})"},
           Case{WindowState{json::parse(R"({"desk":[1,"t2"]})"), "zh-CN", HeldEvent{"menu", "settings"}},
                R"({"view":{"desk":[1,"t2"]},"lang":"zh-CN","pending":{"event":"menu","payload":"settings"}})"},
           Case{WindowState{nullptr, "pt-BR", HeldEvent{"go", json::parse(R"({"term":"t1"})")}},
                R"({"view":null,"lang":"pt-BR","pending":{"event":"go","payload":{"term":"t1"}}})"},
       }) {
    // The language code passes through unchanged, region included, as in "zh-CN".
    EXPECT_EQ(serialize_window_state(c.state), c.text);
  }
}

}  // namespace
}  // namespace corvanel::desktop
