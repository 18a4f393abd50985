/*
 * Checks what list_dirs answers for a folder and the order in which names are listed. The folder
 * tests build a small tree in a temporary folder that is also HOME, so the empty path and the "~"
 * forms resolve inside it, and then compare the fields of the JSON answer. The order tests need no
 * file system: they call dir_name_before and sort_folder_names directly. Two names that differ
 * only in case are equal to the comparison, so their place depends on the sort being stable.
 */
#include "daemon/requests/folders.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace fs = std::filesystem;

class FoldersTest : public ::testing::Test {
 protected:
  fs::path folder(const std::string& relative) {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }
  // Works only where the parent folder exists already, since a stream does not create folders.
  void file(const std::string& relative) { std::ofstream(root_ / relative) << "x"; }

  static std::vector<std::string> dirs_of(const boost::json::value& answer) {
    std::vector<std::string> names;
    for (const auto& name : answer.at("dirs").as_array()) names.emplace_back(name.as_string());
    return names;
  }

  testing::TempFolder temp_{"corvanel-dirs"};
  // The order of these members matters: root_ comes from temp_, and home_ from root_. They are
  // destroyed in reverse, so home_ ends while the folder is still there.
  fs::path root_ = temp_.path();
  testing::ScopedEnv home_{"HOME", root_.string()};
};

TEST_F(FoldersTest, ListsFoldersPlainFirstWithoutCaseAndHiddenLast) {
  // Docs lands between build and src because it is compared as "docs"; by plain bytes the capital
  // would put it first. The README file is no folder and is left out.
  for (const char* name : {"p/src", "p/.git", "p/Docs", "p/build", "p/.cache"}) folder(name);
  file("p/README");
  auto answer = list_dirs((root_ / "p").string());
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(dirs_of(*answer), (std::vector<std::string>{"build", "Docs", "src", ".cache", ".git"}));
  EXPECT_EQ(answer->at("path").as_string(), (root_ / "p").string());
  EXPECT_EQ(answer->at("parent").as_string(), root_.string());
  EXPECT_EQ(answer->at("home").as_string(), root_.string());
  EXPECT_FALSE(answer->at("more").as_bool());
}

TEST_F(FoldersTest, LinksCountByTheirTargetAndBadNamesAreLeftOut) {
  folder("p/real");
  folder("target");
  file("afile");
  // Three links, of which one counts: the link to a folder is listed under its own name, while the
  // broken one and the one to a file are dropped.
  fs::create_directory_symlink(root_ / "target", root_ / "p/to-folder");
  fs::create_symlink(root_ / "missing", root_ / "p/broken");
  fs::create_symlink(root_ / "afile", root_ / "p/to-file");
  // The byte 0xFF never occurs in UTF-8, so this folder has a name that cannot be given as valid
  // JSON text.
  folder(std::string("p/bad\xff"));
  auto answer = list_dirs((root_ / "p").string());
  ASSERT_TRUE(answer);
  EXPECT_EQ(dirs_of(*answer), (std::vector<std::string>{"real", "to-folder"}));
}

TEST_F(FoldersTest, TildeFormsAndTheRootFolder) {
  folder("proj/inner");
  struct Case {
    std::string cwd;
    std::string path;
  };
  // The empty path and "~" both mean HOME, and "~/proj" a folder in it. The answer gives the full
  // path, never the short form.
  for (const Case& c : {Case{"", root_.string()}, Case{"~", root_.string()},
                        Case{"~/proj", (root_ / "proj").string()}}) {
    auto answer = list_dirs(c.cwd);
    ASSERT_TRUE(answer) << c.cwd;
    EXPECT_EQ(answer->at("path").as_string(), c.path) << c.cwd;
  }
  auto root = list_dirs("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->at("path").as_string(), "/");
  // The root has no folder above it, which the answer shows as an empty parent.
  EXPECT_EQ(root->at("parent").as_string(), "");
}

TEST_F(FoldersTest, AFolderReachedThroughALinkAnswersItsTarget) {
  folder("target/sub");
  fs::create_directory_symlink(root_ / "target", root_ / "link");
  auto answer = list_dirs((root_ / "link").string());
  ASSERT_TRUE(answer);
  // The path is the link's target and not the name that was asked for.
  EXPECT_EQ(answer->at("path").as_string(), (root_ / "target").string());
  EXPECT_EQ(dirs_of(*answer), (std::vector<std::string>{"sub"}));
}

TEST_F(FoldersTest, ErrorsNameThePath) {
  auto missing = list_dirs("~/nowhere");
  ASSERT_FALSE(missing);
  // The message names the expanded path, not the "~" form of the request.
  EXPECT_EQ(missing.error().message, "not a directory: " + (root_ / "nowhere").string());
  file("plain");
  // The "." in the request is gone from the message, so the path is tidied before the folder is
  // opened.
  auto plain = list_dirs((root_ / "." / "plain").string());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, (root_ / "plain").string() + ": Not a directory");
}

TEST_F(FoldersTest, KeepsTheFirstFiveHundredInOrder) {
  struct Case {
    int plain;
    int hidden;
    std::size_t listed;
    bool more;
  };
  int round = 0;
  // The limit is exact: 500 folders are all listed and more is false, 501 give 500 and true. With
  // 500 plain and 20 hidden the hidden ones are cut, which shows that sorting comes before
  // cutting.
  for (const Case& c : {Case{0, 0, 0, false}, Case{500, 0, 500, false}, Case{501, 0, 500, true},
                        Case{500, 20, 500, true}}) {
    // A folder of its own for each round, so the counts do not add up.
    std::string base = "r" + std::to_string(round++);
    folder(base);
    for (int i = 0; i < c.plain; ++i) folder(base + "/d" + std::to_string(i));
    for (int i = 0; i < c.hidden; ++i) folder(base + "/.h" + std::to_string(i));
    auto answer = list_dirs((root_ / base).string());
    ASSERT_TRUE(answer);
    std::vector<std::string> names = dirs_of(*answer);
    EXPECT_EQ(names.size(), c.listed) << base;
    EXPECT_EQ(answer->at("more").as_bool(), c.more) << base;
    for (const std::string& name : names) EXPECT_NE(name.front(), '.') << base;
  }
}

TEST(FolderNameOrder, HiddenLastThenLowerCaseBytesWithStableTies) {
  EXPECT_TRUE(dir_name_before("a", "ab"));
  // "B" counts as "b", and "ab" is less than "b".
  EXPECT_TRUE(dir_name_before("ab", "B"));
  EXPECT_TRUE(dir_name_before("Zeta", ".alpha"));
  EXPECT_FALSE(dir_name_before(".alpha", "Zeta"));
  // False in both directions means equal: names that differ only in case have no order of their
  // own.
  EXPECT_FALSE(dir_name_before("Docs", "docs"));
  EXPECT_FALSE(dir_name_before("docs", "Docs"));
  // Not only ASCII letters are lowered: Ä sorts as ä, after z's bytes.
  EXPECT_TRUE(dir_name_before("z", "Ä"));
  EXPECT_FALSE(dir_name_before("Äb", "äa"));

  // "A" is listed before "a" and stays so, because equal names keep their order.
  std::vector<std::string> names = {"b", ".a", "A", "a"};
  sort_folder_names(names);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", ".a"}));
}

TEST(FolderNameOrder, Table) {
  struct Case {
    std::vector<std::string> listed;
    std::vector<std::string> sorted;
  };
  std::vector<Case> cases = {
      {{"zeta", "Alpha", ".git", "beta", ".Cache"}, {"Alpha", "beta", "zeta", ".Cache", ".git"}},
      // The underscore (0x5F) is below the lower-case letters; digits are bytes.
      {{"alpha", "_tmp", "Alpha", "9", "10"}, {"10", "9", "_tmp", "alpha", "Alpha"}},
      // Equal under the order: the listing's order stays.
      {{"docs", "Docs", "ABC", "abc"}, {"ABC", "abc", "docs", "Docs"}},
      {{"Docs", "docs"}, {"Docs", "docs"}},
      {{"abc", "ab", ""}, {"", "ab", "abc"}},
      // Non-ASCII after every ASCII letter and digit, compared lower-cased.
      {{"Ärger", "zz", "äpfel", "0"}, {"0", "zz", "äpfel", "Ärger"}},
      // A capital sigma ends a word as the final small sigma (U+03C2), which
      // sorts before the small sigma (U+03C3): ΟΔΟΣ is οδος, ΟΔΟΣA is οδοσa.
      {{"ΟΔΟΣA", "ΟΔΟΣ"}, {"ΟΔΟΣ", "ΟΔΟΣA"}},
      {{"οδοσ", "ΟΔΟΣ"}, {"ΟΔΟΣ", "οδοσ"}},
  };
  // Sorts a copy, so that the message can still name the row by its first listed entry.
  for (const Case& c : cases) {
    std::vector<std::string> names = c.listed;
    sort_folder_names(names);
    EXPECT_EQ(names, c.sorted) << c.listed.front();
  }
  EXPECT_FALSE(dir_name_before("ABC", "abc"));
  EXPECT_FALSE(dir_name_before("abc", "ABC"));
  EXPECT_TRUE(dir_name_before("", "a"));
  // The empty name counts as plain, so it stands before a hidden one.
  EXPECT_FALSE(dir_name_before(".a", ""));
  // ΟΔΟΣ ends in the final sigma, οδοσ in the small one.
  EXPECT_TRUE(dir_name_before("ΟΔΟΣ", "οδοσ"));
}

}  // namespace
}  // namespace corvanel::daemon
