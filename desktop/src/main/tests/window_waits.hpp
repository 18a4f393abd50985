#pragma once
// What the window tests share: the wait on a real window under Xvfb, and the
// two page scripts every one of them runs.

#include <chrono>
#include <string_view>

#include "tests/support/eventually.hpp"

namespace corvanel::desktop::window_tests {

// A real window on a machine loaded by a whole test run can take a minute.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return corvanel::testing::eventually(condition, limit);
}

inline constexpr std::string_view kThere = "return document.querySelector(arguments[0]) !== null;";
inline constexpr std::string_view kClick = "document.querySelector(arguments[0]).click(); return true;";

}  // namespace corvanel::desktop::window_tests
