// The changes list from git's raw output: codes, renames, counts, paging.

#include "daemon/workspace/review_reads.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

namespace corvanel::daemon::workspace {
namespace {

using namespace std::string_literals;

// The parsers are fed handwritten git output, so no repository is needed. A two-letter code
// becomes one letter by precedence: a conflict, including AA and DD, wins as U, then a deletion on
// either side, so AD and RD give D, and a copy or a type change falls back to M. The list tests
// then join status and numstat text by path and page the result.
TEST(StatusLetter, TableOfCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"MM", "M"}, {" M", "M"}, {"AD", "D"}, {"UU", "U"}, {"AA", "U"}, {"DD", "U"}, {"AU", "U"},
      {"A ", "A"}, {"R ", "R"}, {"C ", "M"}, {"T ", "M"}, {"??", "?"}, {" D", "D"}, {"RD", "D"},
  };
  for (const auto& [code, letter] : cases) EXPECT_EQ(status_letter(code), letter) << code;
}

TEST(ReadChanges, RenamesCopiesAndBinaryCounts) {
  // Entries end in a NUL, and a rename or copy is followed by a second field with the old name.
  // The s suffix keeps the NULs inside the string.
  std::string status = "R  new.txt\0old.txt\0C  copy.txt\0src.txt\0 M pic.png\0M  plain.txt\0x\0"s;
  // The literal is split after the first \0 because "\03" would be read as one octal character.
  // Dashes for counts mean binary, "+1" is read as 1, and "bad", having no tabs, is skipped.
  std::string numstat = "-\t-\tpic.png\0" "3\t+1\tplain.txt\0" "bad\0"s;
  auto answer = read_changes("/nonexistent-root", "main", status, numstat, "");
  ASSERT_TRUE(answer) << answer.error().message;
  const auto& files = answer->at("files").as_array();
  ASSERT_EQ(files.size(), 4u);  // "x" is too short to be an entry
  EXPECT_EQ(files[0].at("path").as_string(), "new.txt");
  EXPECT_EQ(files[0].at("from").as_string(), "old.txt");
  EXPECT_EQ(files[0].at("status").as_string(), "R");
  EXPECT_EQ(files[1].at("status").as_string(), "M");
  EXPECT_EQ(files[1].at("from").as_string(), "src.txt");
  EXPECT_TRUE(files[2].at("binary").as_bool());
  EXPECT_TRUE(files[2].at("counted").as_bool());
  EXPECT_EQ(files[2].at("added").to_number<int>(), 0);
  EXPECT_EQ(files[3].at("added").to_number<int>(), 3);
  EXPECT_EQ(files[3].at("removed").to_number<int>(), 1);
  EXPECT_FALSE(files[3].at("binary").as_bool());
  // Keys go out in byte order.
  EXPECT_EQ(boost::json::serialize(*answer).substr(0, 10), R"({"branch":)");
}

TEST(ReadChanges, ExactlyThreeHundredIsOnePage) {
  std::string status;
  for (int i = 0; i < 300; ++i) status += " M f" + std::to_string(i) + '\0';
  auto answer = read_changes("/r", "main", status, "", "");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("files").as_array().size(), 300u);
  EXPECT_FALSE(answer->at("more").as_bool());
  EXPECT_FALSE(answer->as_object().contains("nextPage"));
  std::string rev(answer->at("revision").as_string());
  // The rows are numbered 0 to 299, so offset 300 is already past the end. The revision matches
  // because the input is the same.
  EXPECT_EQ(read_changes("/r", "main", status, "", rev + ":300").error().message, "invalid review offset");
}

}  // namespace
}  // namespace corvanel::daemon::workspace
