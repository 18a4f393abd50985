// The git changes view over real repositories and the real git program.

#include "daemon/workspace/git_changes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <boost/json.hpp>

#include "daemon/workspace/review_reads.hpp"
#include "daemon/terminals/tests/registry_fixture.hpp"
#include "daemon/workspace/tests/git_fixture.hpp"

namespace corvanel::daemon::workspace {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::GitRepo;
using testing::run;

// These tests build real repositories in a temporary folder, ask the view for changes, diffs and
// file text, and check the JSON answer or the exact error text. Each one goes through the
// fixture's helpers, or calls the functions straight when it needs another git program. A folder
// is a plain directory until init() runs, and tests that need something to compare with commit
// first and edit afterwards. Paged answers carry a revision and, when more follows, a nextPage
// cursor that the test hands back for the next page.
ReviewPlaces places(const fs::path& daemon_home = "/nonexistent-daemon-home") {
  return ReviewPlaces{GitTool{}, daemon_home};
}

// Success gives the empty string, so comparing with a message also fails when a call that should
// be refused goes through.
std::string error_of(const Result<json::value>& result) { return result ? "" : result.error().message; }

// Path to its row.
std::map<std::string, json::object> rows_of(const json::value& answer) {
  // Keyed by path: two rows with the same path would collapse into one, the later winning.
  std::map<std::string, json::object> rows;
  for (const auto& row : answer.at("files").as_array()) rows[std::string(row.at("path").as_string())] = row.as_object();
  return rows;
}

// Each test gets its own object and so its own repository folder, which is not a git repository
// until the test calls init().
class GitView : public ::testing::Test {
 protected:
  GitRepo repo;

  // An empty folder stands for the repository root, so a really empty folder name cannot be asked
  // for through this helper.
  Result<json::value> changes(std::string cursor = "", std::string folder = "") {
    return run(git_changes(places(), folder.empty() ? repo.root().string() : folder, cursor));
  }
  Result<json::value> diff(std::string path, std::string cursor = "") {
    return run(file_diff(places(), repo.root().string(), path, cursor));
  }
  // The last argument names the daemon's home, which is closed to reading. The default does not
  // exist, so it gets in the way of no ordinary test.
  Result<json::value> file(std::string path, std::string cursor = "", std::string folder = "",
                           fs::path home = "/nonexistent-daemon-home") {
    return run(read_folder_file(places(home), folder.empty() ? repo.root().string() : folder, path, cursor));
  }
};

TEST_F(GitView, ChangesListEveryKindOfChange) {
  repo.init();
  repo.write("kept.txt", "one\ntwo\n");
  repo.write("old.txt", "moving\n");
  repo.write("gone.txt", "bye\n");
  // The length is given because the literal starts with a NUL and would otherwise make an empty
  // string. The NUL is also what makes git take the file as binary.
  repo.write("image.bin", std::string("\x00\x01\x02", 3));
  repo.commit_all();
  // One line is replaced and one is new, which git counts as 2 added and 1 removed.
  repo.write("kept.txt", "one\nTWO\nthree\n");
  // git mv stages the move at once, so status reports a rename with its old name; the other edits
  // here stay unstaged.
  repo.git({"mv", "old.txt", "new.txt"});
  fs::remove(repo.root() / "gone.txt");
  repo.write("image.bin", std::string("\x00\x09\x09\x09", 4));
  // There is one line feed but two lines: a last line without an ending still counts, hence 2
  // added.
  repo.write("fresh/two.txt", "a\nb");
  repo.write("fresh/empty.txt", "");
  repo.write("fresh/nul.txt", std::string("a\0b", 3));
  // Twice kCountedFileLimit, so the row says it was not counted, and does not claim to be binary.
  repo.write("fresh/big.txt", std::string(2 * 1048576, 'x'));
  // The link points at a file of three lines, yet its row has no counts: the link itself is
  // listed, and its target is not read for it.
  fs::create_symlink("kept.txt", repo.root() / "link");
  // Git by default quotes such names in its line output; the row must carry the plain UTF-8 bytes.
  repo.write("ünï.txt", "x\n");

  auto answer = changes();
  ASSERT_TRUE(answer) << error_of(answer);
  EXPECT_EQ(answer->at("root").as_string(), repo.root().string());
  EXPECT_EQ(answer->at("branch").as_string(), "main");
  EXPECT_FALSE(answer->at("more").as_bool());
  EXPECT_FALSE(answer->as_object().contains("nextPage"));
  auto rows = rows_of(*answer);
  struct Want {
    std::string path, status, from;
    std::uint64_t added, removed;
    bool binary, counted;
  };
  // A tracked binary file is counted with zeros, since git's own numstat covers it, while an
  // untracked one with a NUL is binary and not counted.
  const Want wants[] = {
      {"kept.txt", "M", "", 2, 1, false, true},
      {"new.txt", "R", "old.txt", 1, 0, false, true},  // counted without renames
      {"gone.txt", "D", "", 0, 1, false, true},
      {"image.bin", "M", "", 0, 0, true, true},
      {"fresh/two.txt", "?", "", 2, 0, false, true},
      {"fresh/empty.txt", "?", "", 0, 0, false, true},
      {"fresh/nul.txt", "?", "", 0, 0, true, false},
      {"fresh/big.txt", "?", "", 0, 0, false, false},
      {"link", "?", "", 0, 0, true, false},
      {"ünï.txt", "?", "", 1, 0, false, true},
  };
  for (const Want& want : wants) {
    // This must come before rows[want.path], which would insert an empty row for a path that is
    // not there.
    ASSERT_TRUE(rows.contains(want.path)) << want.path << " in " << json::serialize(*answer);
    const json::object& row = rows[want.path];
    EXPECT_EQ(row.at("status").as_string(), want.status) << want.path;
    EXPECT_EQ(row.at("from").as_string(), want.from) << want.path;
    EXPECT_EQ(row.at("added").to_number<std::uint64_t>(), want.added) << want.path;
    EXPECT_EQ(row.at("removed").to_number<std::uint64_t>(), want.removed) << want.path;
    EXPECT_EQ(row.at("binary").as_bool(), want.binary) << want.path;
    EXPECT_EQ(row.at("counted").as_bool(), want.counted) << want.path;
  }
  // The loop only looks for wanted rows; the size catches a row too many.
  EXPECT_EQ(rows.size(), std::size(wants));
}

TEST_F(GitView, EmptyRepositoryComparesWithTheEmptyTree) {
  repo.init();
  repo.write("a.txt", "1\n2\n3\n");
  // Staged but never committed: HEAD names a branch without a commit, so all three lines have to
  // count as added against an empty tree.
  repo.git({"add", "a.txt"});
  auto answer = changes();
  ASSERT_TRUE(answer) << error_of(answer);
  EXPECT_EQ(answer->at("branch").as_string(), "main");  // the unborn branch
  auto rows = rows_of(*answer);
  ASSERT_TRUE(rows.contains("a.txt"));
  EXPECT_EQ(rows["a.txt"].at("status").as_string(), "A");
  EXPECT_EQ(rows["a.txt"].at("added").to_number<int>(), 3);
  auto page = diff("a.txt");
  ASSERT_TRUE(page) << error_of(page);
  EXPECT_NE(page->at("text").as_string().find("+3"), json::string::npos);
}

TEST_F(GitView, DetachedHeadIsNamedByItsShortCommit) {
  repo.init();
  repo.write("a.txt", "1\n");
  repo.commit_all();
  repo.git({"checkout", "-q", "--detach"});
  std::string short_id = repo.git({"rev-parse", "--short", "HEAD"});
  // Git ends its output with a line feed, which the branch name does not have.
  short_id.pop_back();
  auto answer = changes();
  ASSERT_TRUE(answer) << error_of(answer);
  EXPECT_EQ(answer->at("branch").as_string(), short_id);
}

TEST_F(GitView, ThreeHundredAndOneEntriesMakeTwoPages) {
  repo.init();
  // The names run from f1000 to f1300, all of one length, so byte order and number order agree.
  for (int i = 0; i < 301; ++i) repo.write("f" + std::to_string(1000 + i), "x\n");
  auto first = changes();
  ASSERT_TRUE(first) << error_of(first);
  EXPECT_EQ(first->at("files").as_array().size(), 300u);
  EXPECT_TRUE(first->at("more").as_bool());
  std::string revision(first->at("revision").as_string());
  // The number in a cursor is the offset of the next row: rows 0 to 299 are out, so the next page
  // starts at 300.
  EXPECT_EQ(first->at("nextPage").as_string(), revision + ":300");
  auto second = changes(revision + ":300");
  ASSERT_TRUE(second) << error_of(second);
  EXPECT_EQ(second->at("files").as_array().size(), 1u);
  EXPECT_FALSE(second->at("more").as_bool());
  EXPECT_FALSE(second->as_object().contains("nextPage"));
  // An untracked file that grows changes the revision: the old cursor restarts.
  repo.write("f1000", "x\ny\n");
  auto again = changes(revision + ":300");
  ASSERT_TRUE(again) << error_of(again);
  EXPECT_NE(again->at("revision").as_string(), revision);
  // A cursor of an older revision is no error; it gets the full first page under the new revision.
  EXPECT_EQ(again->at("files").as_array().size(), 300u);
  // A bare revision without a colon and a number is malformed, and that is refused, unlike a stale
  // cursor.
  EXPECT_EQ(error_of(changes(revision)), "invalid review cursor");
}

TEST_F(GitView, OutsideARepositoryAndWithoutGit) {
  // The folder lies beside the repository folder, not in it, so it does not belong to one.
  fs::path plain = repo.scratch() / "plain";
  fs::create_directories(plain);
  std::ofstream(plain / "notes.txt") << "hello\n";
  EXPECT_EQ(error_of(changes("", plain.string())), "Not a git repository: " + plain.string());
  std::string missing = (repo.scratch() / "missing").string();
  // A folder that does not exist gives the same message as one without a repository.
  EXPECT_EQ(error_of(changes("", missing)), "Not a git repository: " + missing);
  EXPECT_EQ(error_of(run(file_diff(places(), plain.string(), "notes.txt", ""))),
            "Not a git repository: " + plain.string());
  // Reading a file needs no repository: the relative path is then resolved against the folder
  // alone.
  auto read = file("notes.txt", "", plain.string());
  ASSERT_TRUE(read) << error_of(read);
  EXPECT_EQ(read->at("text").as_string(), "hello\n");

  ReviewPlaces no_git{GitTool{.program = "corvanel-test-no-such-git"}, "/nonexistent"};
  EXPECT_EQ(error_of(run(git_changes(no_git, plain.string(), ""))), "git is not installed on the computer");
  EXPECT_EQ(error_of(run(file_diff(no_git, plain.string(), "notes.txt", ""))),
            "git is not installed on the computer");
  // Changes and diffs cannot do without the git program, but reading a file still works when it
  // cannot be started.
  auto fallback = run(read_folder_file(no_git, plain.string(), "notes.txt", ""));
  ASSERT_TRUE(fallback) << error_of(fallback);
}

TEST_F(GitView, SlowGitTakesTooLong) {
  fs::path slow = repo.scratch() / "slow-git";
  // The temporary stream closes at the end of this statement, which matters because Linux refuses
  // to run a file that is still open for writing. With exec the shell becomes the sleep itself, so
  // no child is left behind holding the output open when the process is killed.
  std::ofstream(slow) << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(slow, fs::perms::owner_all);
  ReviewPlaces patient{GitTool{.program = slow.string(), .limit = std::chrono::milliseconds(300)}, "/nonexistent"};
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(run(git_changes(patient, repo.root().string(), ""))), "git took too long");
  // Wide enough for a slow machine, with a limit of 300 ms, but far below the 30 seconds of the
  // sleep: passing shows that the call did not wait for the program to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(GitView, DiffOfTrackedAndUntrackedFilesAndRefusedPaths) {
  repo.init();
  repo.write("dir/a.txt", "old\n");
  repo.commit_all();
  repo.write("dir/a.txt", "new\n");
  repo.write("loose.txt", "loose\n");
  // Doubled and trailing slashes are tolerated and name the same file, while a leading "./" or a
  // ".." piece is refused below.
  auto tracked = diff("dir//a.txt/");
  ASSERT_TRUE(tracked) << error_of(tracked);
  std::string text(tracked->at("text").as_string());
  EXPECT_NE(text.find("-old\n+new\n"), std::string::npos) << text;
  EXPECT_FALSE(tracked->at("cut").as_bool());
  auto untracked = diff("loose.txt");
  ASSERT_TRUE(untracked) << error_of(untracked);
  EXPECT_NE(std::string(untracked->at("text").as_string()).find("+loose"), std::string::npos);
  // Two of these would end at a real file of the repository; they are refused by their form, not
  // by where they lead.
  for (const char* bad : {"", "/etc/passwd", "./dir/a.txt", "dir/../a.txt", "..", "."}) {
    EXPECT_EQ(error_of(diff(bad)), "not a path inside the repository") << bad;
  }
  // A path that names a pattern is only a name.
  auto literal = diff("*.txt");
  ASSERT_TRUE(literal) << error_of(literal);
  // Two changed files would match the pattern, so empty text shows that it was not expanded. It
  // also shows that a path without changes is a success with nothing in it.
  EXPECT_EQ(literal->at("text").as_string(), "");
}

TEST_F(GitView, LongDiffsArePagedOnLineEnds) {
  repo.init();
  // Committed empty, so every line written later is an added line of the diff.
  repo.write("long.txt", "");
  repo.commit_all();
  std::string content;
  // This makes about 135,000 bytes, and one more per line for the plus sign: close to 139,000 in
  // the diff, or three pages of at most 48,000.
  for (int i = 0; i < 4000; ++i) content += "line number " + std::to_string(i) + " of the long file\n";
  repo.write("long.txt", content);
  // Git's own output is the reference: the pages put together must equal it byte for byte.
  std::string whole = repo.git({"diff", "HEAD", "--no-color", "--", "long.txt"});
  ASSERT_GT(whole.size(), 48000u * 2);
  std::string joined, cursor;
  int pages = 0;
  for (;;) {
    auto page = diff("long.txt", cursor);
    ASSERT_TRUE(page) << error_of(page);
    std::string text(page->at("text").as_string());
    EXPECT_LE(text.size(), 48000u);
    joined += text;
    ++pages;
    // Leaving here keeps in cursor the one that fetched the last page, which is used again after
    // the loop.
    if (!page->at("cut").as_bool()) break;
    // Only a page that was cut has to end on a line feed; the last one ends as the diff does.
    EXPECT_EQ(text.back(), '\n');
    cursor = std::string(page->at("nextPage").as_string());
    // The offset counts bytes of the whole diff, not of the page, so it equals the length joined
    // so far.
    EXPECT_EQ(cursor, std::string(page->at("revision").as_string()) + ":" + std::to_string(joined.size()));
  }
  EXPECT_EQ(joined, whole);
  EXPECT_GE(pages, 3);
  // The diff changed under the cursor: the first page comes again.
  repo.write("long.txt", content + "more\n");
  auto restarted = diff("long.txt", cursor);
  ASSERT_TRUE(restarted) << error_of(restarted);
  EXPECT_TRUE(std::string(restarted->at("text").as_string()).starts_with("diff --git"));
}

TEST_F(GitView, FilePathsResolveAndStayInside) {
  repo.init();
  repo.write("top.txt", "top\n");
  repo.write("sub/inner.txt", "inner\n");
  repo.commit_all();
  fs::path sub = repo.root() / "sub";
  struct Case {
    std::string path;
    std::string expected;  // the text, or the error
  };
  fs::path outside = repo.scratch() / "outside.txt";
  std::ofstream(outside) << "outside\n";
  // Both links lie inside the repository and lead out of it. They are refused, although the same
  // file is read when its absolute path is given.
  fs::create_symlink(outside, repo.root() / "escape");
  fs::create_symlink(outside, sub / "escape2");
  fs::create_symlink("top.txt", repo.root() / "inside-link");
  // A relative path is tried against the folder and the repository top: "top.txt" is not in sub
  // and is found at the top. "sub/../top.txt" is refused for its ".." even though it would end
  // inside.
  const Case cases[] = {
      {outside.string(), "outside\n"},  // an absolute path is read where it is
      {"./inner.txt", "inner\n"},       // against the terminal's folder
      {"top.txt", "top\n"},             // against the repository top
      {"inside-link", "top\n"},
      {"", "not a path inside the folder"},
      {"sub/../top.txt", "not a path inside the folder"},
      {"escape", "not a path inside the folder"},
      {"./escape2", "not a path inside the folder"},
      {"nothere.txt", "the file is not there any more"},
      {"sub", "that is not a file"},
  };
  for (const Case& c : cases) {
    // The folder is sub and not the root, so the two starting points can be told apart.
    auto got = file(c.path, "", sub.string());
    std::string text = got ? std::string(got->at("text").as_string()) : got.error().message;
    EXPECT_EQ(text, c.expected) << c.path;
  }
  // The daemon's home is never read, by any road.
  fs::path home = repo.scratch() / "daemon-home";
  fs::create_directories(home);
  std::ofstream(home / "host.json") << "secret";
  // The link's own path is inside the repository and only its target is in the home, so the check
  // has to look at where the link leads.
  fs::create_symlink(home / "host.json", repo.root() / "key-link");
  EXPECT_EQ(error_of(file((home / "host.json").string(), "", "", home)), "not a path inside the folder");
  EXPECT_EQ(error_of(file((repo.root() / "key-link").string(), "", "", home)), "not a path inside the folder");
  EXPECT_EQ(error_of(file("key-link", "", "", home)), "not a path inside the folder");
}

TEST_F(GitView, FilePagesAtTheirBoundaries) {
  repo.init();
  // 149,999 letters and a line feed are 150,000 bytes. The page limit of 200,000 falls among the
  // b's, so the page is cut back to just after the line feed.
  std::string content = std::string(149999, 'a') + "\n" + std::string(100000, 'b');
  repo.write("big.txt", content);
  repo.write("empty.txt", "");
  // The NUL is at byte 100, within the first kBinaryProbe bytes.
  repo.write("bin.dat", std::string(100, 'a') + std::string(1, '\0') + std::string(300000, 'c'));
  // The two bytes of "é" are at 199,999 and 200,000, on either side of the page limit, and there
  // is no line feed to cut at.
  repo.write("flat.txt", std::string(199999, 'a') + "é" + std::string(10, 'z'));

  auto first = file("big.txt");
  ASSERT_TRUE(first) << error_of(first);
  EXPECT_EQ(first->at("text").as_string().size(), 150000u);
  EXPECT_TRUE(first->at("cut").as_bool());
  EXPECT_EQ(first->at("size").to_number<std::uint64_t>(), 250000u);
  std::string next(first->at("nextPage").as_string());
  EXPECT_EQ(next, std::string(first->at("revision").as_string()) + ":150000");
  auto second = file("big.txt", next);
  ASSERT_TRUE(second) << error_of(second);
  EXPECT_EQ(second->at("text").as_string(), std::string(100000, 'b'));
  EXPECT_FALSE(second->at("cut").as_bool());

  auto empty = file("empty.txt");
  ASSERT_TRUE(empty) << error_of(empty);
  EXPECT_EQ(empty->at("text").as_string(), "");
  EXPECT_FALSE(empty->at("cut").as_bool());
  EXPECT_EQ(empty->at("size").to_number<int>(), 0);

  auto binary = file("bin.dat");
  ASSERT_TRUE(binary) << error_of(binary);
  EXPECT_TRUE(binary->at("binary").as_bool());
  std::string rev(binary->at("revision").as_string());
  // From byte 5000 on there are only c's, so the answer can be binary only because the file is
  // judged by its start and not by the page asked for.
  auto inside = file("bin.dat", rev + ":5000");
  ASSERT_TRUE(inside) << error_of(inside);
  EXPECT_TRUE(inside->at("binary").as_bool());
  EXPECT_EQ(inside->at("text").as_string(), "");

  auto flat = file("flat.txt");
  ASSERT_TRUE(flat) << error_of(flat);
  EXPECT_EQ(flat->at("text").as_string().size(), 199999u);  // the "é" is not split
}

TEST_F(GitView, AFileWrittenWhileReadIsRefused) {
  fs::path path = repo.scratch() / "growing.log";
  std::ofstream(path) << std::string(150000, 'x');
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::ofstream out(path, std::ios::app);
    while (!stop) out << "more\n" << std::flush;
  });
  std::string last;
  // A single read may fall between two writes and succeed, which sets last to the empty string, so
  // the read is repeated until one overlaps a write or 2000 attempts are used up.
  for (int attempt = 0; attempt < 2000 && last != "file changed while reading"; ++attempt) {
    last = error_of(read_file_page(path, ""));
  }
  // The thread is stopped and joined before the check, because destroying a std::thread that is
  // still joinable ends the whole program.
  stop = true;
  writer.join();
  EXPECT_EQ(last, "file changed while reading");
}

}  // namespace
}  // namespace corvanel::daemon::workspace
