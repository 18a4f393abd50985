// Paging of the review views: cursors, page cuts and revisions.

#include "daemon/workspace/review_pages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvanel::daemon::workspace {
namespace {

// Paging rests on three pieces tested here: a cursor of the form revision:offset, the point where
// a page is cut, and the revisions that tell whether a cursor still fits its content. A cursor's
// number is checked first, then its revision, and its range last. Valid offsets run from 1 to
// total - 1, since the empty cursor already stands for the first page.
TEST(ReviewCursor, TableOfCursors) {
  const std::string rev = "0123456789abcdef";
  struct Case {
    std::string cursor;
    std::uint64_t total;
    std::string expected;  // the offset, or the error text
  };
  const Case cases[] = {
      {"", 10, "0"},
      {rev + ":5", 10, "5"},
      {rev + ":+5", 10, "5"},
      {"ffffffffffffffff:5", 10, "0"},          // an older revision starts again
      {"ffffffffffffffff:x", 10, "invalid review cursor"},  // the number is checked first
      {rev, 10, "invalid review cursor"},
      {rev + ":", 10, "invalid review cursor"},
      {rev + ":+", 10, "invalid review cursor"},
      {rev + ":-1", 10, "invalid review cursor"},
      {rev + ":18446744073709551616", 10, "invalid review cursor"},
      {rev + ":0", 10, "invalid review offset"},
      {rev + ":10", 10, "invalid review offset"},
      {rev + ":11", 10, "invalid review offset"},
  };
  for (const Case& c : cases) {
    auto got = parse_review_cursor(c.cursor, rev, c.total);
    std::string text = got ? std::to_string(*got) : got.error().message;
    EXPECT_EQ(text, c.expected) << c.cursor;
  }
}

TEST(PageCut, EndsAfterTheLastLineFeedOrOnACharacter) {
  EXPECT_EQ(page_cut_point(std::string(48000, 'a'), 48000), 48000u);
  // The last line feed before the limit ends at 101 + 47,801 = 47,902, so the 98 c's that would
  // still fit move to the next page.
  std::string lines = std::string(100, 'a') + "\n" + std::string(47800, 'b') + "\n" + std::string(500, 'c');
  EXPECT_EQ(page_cut_point(lines, 48000), 101u + 47801u);
  std::string no_lf = std::string(47999, 'a') + "é" + "zz";  // é spans bytes 47999 and 48000
  EXPECT_EQ(page_cut_point(no_lf, 48000), 47999u);
  std::string four = std::string(47998, 'a') + "😀" + "z";  // bytes 47998..48001
  // The character starts at 47,998 and needs four bytes, so the cut goes back two bytes to leave
  // it whole.
  EXPECT_EQ(page_cut_point(four, 48000), 47998u);
  // Nothing but continuation bytes still advances.
  std::string odd(10, '\x80');
  // No character starts here to cut at. A result of 0 would leave the next page at the same offset
  // for good.
  EXPECT_EQ(page_cut_point(odd, 4), 1u);
}

TEST(Revisions, SameInputSameRevisionAndEveryPartCounts) {
  std::string a = diff_revision("/r", "p", "diff");
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a, diff_revision("/r", "p", "diff"));
  // Joined end to end, both calls give the same letters, so the revision must keep its parts
  // apart.
  EXPECT_NE(a, diff_revision("/r", "pd", "iff"));
  EXPECT_NE(a, diff_revision("/r/", "p", "diff"));
  FileStamp stamp{.size = 3, .modified = std::pair{std::int64_t{10}, 5u}, .ctime = 7, .ctime_nsec = 1};
  FileStamp later = stamp;
  // Only the nanoseconds differ, 5 and 6: a second write within the same second, leaving the size
  // equal, must still count.
  later.modified->second = 6;
  EXPECT_NE(file_revision("/a/b", stamp), file_revision("/a/b", later));
  // Doubled separators and "." pieces are the same path.
  EXPECT_EQ(file_revision("/a//./b", stamp), file_revision("/a/b", stamp));
}

}  // namespace
}  // namespace corvanel::daemon::workspace
