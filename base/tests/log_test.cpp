// Lines of one kind held back and told: what is written when, with which
// count, whether a later line of the kind comes or only the interval ends.
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanel::base {
namespace {

using namespace std::chrono_literals;

TEST(RepeatedLines, WhatIsWrittenAndWhen) {
  // A line of the kind at `at` seconds, or a flush when `line` is empty.
  struct Step {
    int at;
    std::string line;
    std::string written;  // "" when nothing is written
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const std::string more1 = " (and 1 more like it since the last such line)";
  const std::string more2 = " (and 2 more like it since the last such line)";
  const Case cases[] = {
      {"a line after the interval carries the count",
       {{0, "a", "a"}, {1, "b", ""}, {2, "c", ""}, {10, "d", "d" + more2}}},
      {"the interval's end writes the last line held back with the others' count",
       {{0, "a", "a"}, {1, "b", ""}, {2, "c", ""}, {9, "", ""}, {10, "", "c" + more1}, {11, "", ""}}},
      {"one line held back is written as it was",
       {{0, "a", "a"}, {5, "b", ""}, {10, "", "b"}}},
      {"the flush starts a new interval",
       {{0, "a", "a"}, {1, "b", ""}, {10, "", "b"}, {15, "c", ""}, {19, "", ""}, {20, "", "c"}, {21, "d", ""}}},
      {"nothing held back, nothing flushed",
       {{0, "", ""}, {0, "a", "a"}, {10, "", ""}, {30, "", ""}, {31, "b", "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepeatedLines lines;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    for (const Step& step : c.steps) {
      const auto now = start + std::chrono::seconds(step.at);
      auto out = step.line.empty() ? lines.flush(now) : lines.take(step.line, now);
      EXPECT_EQ(out.value_or(""), step.written) << "at " << step.at;
    }
  }
}

TEST(RepeatedLines, AtTheEndWhatIsHeldBackIsWrittenAtOnce) {
  RepeatedLines lines;
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(lines.take("a", start), "a");
  EXPECT_EQ(lines.flush(start + 1s, true), std::nullopt);
  EXPECT_EQ(lines.take("b", start + 2s), std::nullopt);
  EXPECT_EQ(lines.take("c", start + 3s), std::nullopt);
  EXPECT_EQ(lines.flush(start + 4s, true), "c (and 1 more like it since the last such line)");
  EXPECT_EQ(lines.flush(start + 5s, true), std::nullopt);
}

}  // namespace
}  // namespace corvanel::base
