/*
 * Checks how agents' record files are recognised, listed and read, using small files written into
 * a temporary folder. The fixture puts them at the paths the readers expect; the test then calls a
 * reader and compares what comes back. The tables without a fixture write nothing and pass strings
 * or parsed JSON straight in. Much of the checking concerns input to be turned away: wrong depth,
 * broken JSON, odd ids, overlong lines.
 */
#include "daemon/history/record_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <boost/json.hpp>

#include "tests/support/temp_folder.hpp"

namespace corvanel::history {
namespace {
namespace fs = std::filesystem;

class RecordFilesTest : public ::testing::Test {
 protected:
  void write(const fs::path& path, std::string_view text) {
    // An ofstream creates no folders itself. The unnamed stream closes at the end of its
    // statement, so the text is written out before a reader opens the file, and a second write to
    // the same path replaces the first.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Has to stay above dir_, which is initialised from it.
  corvanel::testing::TempFolder temp_{"history-records"};
  fs::path dir_ = temp_.path();
};

TEST(DetectAgent, Table) {
  struct Case {
    std::string_view current, second, third;
    std::optional<AgentKind> expected;
  };
  // Leading dashes do not count and a dash may follow the name: "--claude" and "codex-aarch64"
  // match, "codexx" does not. The second and third names help behind node, but not behind a shell
  // or an empty name.
  const Case cases[] = {
      {"-zsh", "claude", "", std::nullopt},
      {"node", "claude", "", AgentKind::claude},
      {"codex-aarch64", "", "", AgentKind::codex},
      {"codex-", "", "", AgentKind::codex},
      {"codexx", "", "", std::nullopt},
      {"", "codex", "", std::nullopt},
      {"---", "codex", "", std::nullopt},
      {"node", "", "opencode", AgentKind::opencode},
      {"pwsh", "opencode", "", std::nullopt},
      {"--claude", "", "", AgentKind::claude},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_agent(c.current, c.second, c.third), c.expected) << c.current;
}

TEST_F(RecordFilesTest, CollectsRecordFilesAtTheirDepthOnly) {
  write(dir_ / "a/b/c/x.jsonl", "{}");
  write(dir_ / "a/b/y.jsonl", "{}");
  write(dir_ / "a/b/c/z.txt", "{}");
  write(dir_ / "a/b/c/.jsonl", "{}");
  fs::create_directories(dir_ / "a/b/c/old.jsonl");
  std::vector<RecordFile> files;
  // Depth 3 means the files inside a/b/c, three folders down, so a/b/y.jsonl is too high. The
  // folder old.jsonl is listed like a file, while ".jsonl" is not: to std::filesystem that name
  // has no extension.
  collect_jsonl_files(dir_, 3, files);
  std::vector<std::string> names;
  for (const auto& f : files) {
    names.push_back(f.path.filename().string());
    EXPECT_GT(f.modified, 0u);
  }
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"old.jsonl", "x.jsonl"}));
  std::vector<RecordFile> none;
  collect_jsonl_files(dir_ / "missing", 0, none);
  EXPECT_TRUE(none.empty());
}

TEST_F(RecordFilesTest, ReadsOnlyMarkedFirstLines) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += R"({"n":)" + std::to_string(i) + "}\n";
  text += R"({"type":"session_meta","late":true})" "\n";
  write(dir_ / "r.jsonl", text);
  EXPECT_TRUE(read_marked_lines(dir_ / "r.jsonl", 60, {"\"session_meta\""}).empty());
  EXPECT_EQ(read_marked_lines(dir_ / "r.jsonl", 61, {"\"session_meta\""}).size(), 1u);

  const std::string late = R"({"pad":")" + std::string(400, 'x') + R"(","type":"session_meta"})";
  write(dir_ / "s.jsonl", late + "\n{\"session_meta\" broken\n" R"({"item_completed":1})" "\n");
  // Three lines give one result. The first has its marker more than 400 characters in, too far
  // from the start to count; the second is marked early but does not parse; the third passes both
  // tests.
  auto marked = read_marked_lines(dir_ / "s.jsonl", 10, {"\"session_meta\"", "\"item_completed\""});
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_TRUE(marked[0].as_object().contains("item_completed"));
  EXPECT_TRUE(read_marked_lines(dir_ / "nothing.jsonl", 10, {"x"}).empty());
}

TEST_F(RecordFilesTest, ClaudeTranscriptsByIdAndByProcess) {
  write(dir_ / "projects/p1/abc.jsonl", R"({"type":"user"})" "\n");
  write(dir_ / "projects/p2/abc.jsonl", R"({"type":"user"})" "\n");
  write(dir_ / "projects/p2/quiet.jsonl", R"({"type":"assistant"})" "\n");
  const fs::path first_listed = fs::directory_iterator(dir_ / "projects")->path();
  // Both projects hold abc.jsonl and either may be listed first, so the expected folder comes from
  // a directory listing instead of being fixed as p1.
  EXPECT_EQ(claude_transcript_path(dir_, "abc"), first_listed / "abc.jsonl");
  // The id becomes part of a file name, so an empty one or one with a dot or slash gives no path
  // at all.
  for (std::string_view bad : {"", "../abc", "a.b", "x/abc"}) EXPECT_FALSE(claude_transcript_path(dir_, bad)) << bad;
  EXPECT_TRUE(claude_has_user_turn(dir_, "abc"));
  EXPECT_FALSE(claude_has_user_turn(dir_, "quiet"));
  EXPECT_FALSE(claude_has_user_turn(dir_, "missing"));

  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // The pid inside the file must be the number 42 itself, not a string or a negative, and the
  // session id must be neither overlong (101 letters here) nor shaped like a path.
  const Case cases[] = {
      {R"({"pid":42,"sessionId":"s-1"})", "s-1"},
      {R"({"pid":43,"sessionId":"s-1"})", std::nullopt},
      {R"({"pid":"42","sessionId":"s-1"})", std::nullopt},
      {R"({"pid":-42,"sessionId":"s-1"})", std::nullopt},
      {R"({"pid":42,"sessionId":")" + std::string(101, 'a') + R"("})", std::nullopt},
      {R"({"pid":42,"sessionId":"../x"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    write(dir_ / "sessions/42.json", c.text);
    EXPECT_EQ(claude_session_of_process(dir_, 42), c.expected) << c.text;
  }
}

TEST_F(RecordFilesTest, CodexThreadNamesOfTheWantedIdsLaterLinesWin) {
  write(dir_ / "session_index.jsonl", R"({"id":"one","thread_name":"First"})" "\n"
                                      R"({"id":"two","thread_name":"Second"})" "\n"
                                      "one but not json\n"
                                      R"({"id":"one","thread_name":"Renamed"})" "\n");
  // "one" occurs twice and the later name wins; "two" was not asked for and stays out; the line
  // that is not JSON does not end the reading.
  auto names = codex_thread_names(dir_, {"one"});
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"one", "Renamed"}}));
  // A line far longer than any index entry is passed over, not held.
  std::ofstream(dir_ / "session_index.jsonl", std::ios::app)
      << R"({"id":"one","thread_name":")" << std::string(2 * 1024 * 1024, 'x') << "\"}\n"
      << R"({"id":"two","thread_name":"Last"})" << "\n";
  // The 2 MiB name does not replace "Renamed", and the line after it is still read, turning
  // "Second" into "Last".
  EXPECT_EQ(codex_thread_names(dir_, {"one", "two"}),
            (std::map<std::string, std::string>{{"one", "Renamed"}, {"two", "Last"}}));
  EXPECT_TRUE(codex_thread_names(dir_, {}).empty());
}

TEST(CodexOrigin, Table) {
  // An originator that is known outweighs the source: codex_exec is no person even with source
  // "cli", codex-tui is a terminal even with "vscode". Without an originator the source decides,
  // and with neither the record counts as a terminal's.
  const std::pair<std::string, CodexOrigin> cases[] = {
      {R"({"originator":"codex_exec","source":"cli"})", CodexOrigin::not_a_person},
      {R"({"originator":"codex-tui","source":"vscode"})", CodexOrigin::terminal},
      {R"({"originator":"other","source":"vscode"})", CodexOrigin::other_client},
      {R"({"source":{"subagent":"x"}})", CodexOrigin::not_a_person},
      {R"({})", CodexOrigin::terminal},
      {R"({"source":"ab"})", CodexOrigin::other_client},
      {R"({"source":"exec"})", CodexOrigin::not_a_person},
      {R"({"originator":"codex_cli_rs"})", CodexOrigin::terminal},
      {R"({"originator":"zed"})", CodexOrigin::other_client},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(codex_origin(boost::json::parse(text)), expected) << text;
}

TEST(TextOfRecords, ContentTextTitlesAndUuidTimes) {
  // Parts whose text is missing or not a string add nothing, not even a newline.
  EXPECT_EQ(content_text(boost::json::parse(R"([{"text":"a"},{"image":1},{"text":2}])")), "a");
  EXPECT_EQ(content_text(boost::json::parse(R"([{"text":"a"},{"text":"b"}])")), "a\nb");
  EXPECT_EQ(content_text(boost::json::parse(R"("plain")")), "");
  EXPECT_EQ(first_line_title("\n\n  word  \nsecond"), "word");
  EXPECT_EQ(first_line_title(std::string(300, 'a')), std::string(120, 'a') + "…");
  // The limit counts bytes. 119 letters and the two-byte "é" make 121, and a cut at 120 would
  // split the "é", so it is dropped whole.
  EXPECT_EQ(first_line_title(std::string(119, 'a') + "é"), std::string(119, 'a') + "…");
  EXPECT_EQ(first_line_title(" \n "), "");
  // A version 7 UUID starts with 48 bits of Unix milliseconds, here the digits 01890a5d and ac96.
  // The next id has version 4, as its third group shows, and so holds no time.
  EXPECT_EQ(uuid7_time_ms("01890a5d-ac96-774b-bcce-b302099a8057"), 0x01890a5dac96u);
  EXPECT_EQ(uuid7_time_ms("550e8400-e29b-41d4-a716-446655440000"), std::nullopt);
  EXPECT_EQ(uuid7_time_ms("zz890a5d-ac96-774b-bcce-b302099a8057"), std::nullopt);
}

TEST(SameFolder, Table) {
  // Doubled and trailing slashes make no difference, even for a folder that does not exist; two
  // empty paths are not the same folder.
  EXPECT_TRUE(same_folder("/no/such/dir/", "/no/such//dir"));
  EXPECT_TRUE(same_folder("/tmp", "/tmp/"));
  EXPECT_FALSE(same_folder("", ""));
  EXPECT_FALSE(same_folder("/no/a", "/no/b"));
}

}  // namespace
}  // namespace corvanel::history
