/*
 * Follows one conversation's record file through repeated reads and checks what each read reports.
 * The ConversationView passed to read() carries the state between calls: the position in the file,
 * an unfinished last line, the rows and the places of cut rows. A read therefore returns only what
 * changed since the one before, unless the file was replaced or shrunk, which starts the view
 * over. Most tests append to a file, read, and append again with the same view, so the order of
 * these steps is what is being tested.
 */
#include "daemon/history/read_conversation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "base/tests/run_until_done.hpp"
#include "daemon/history/tests/reader_fixture.hpp"

namespace corvanel::history {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// The text goes into the JSON as it is, so callers must pass nothing that needs escaping. The
// closing newline is what makes the record complete for the reader.
std::string user_line(std::string_view uuid, std::string_view text) {
  return R"({"type":"user","uuid":")" + std::string(uuid) + R"(","message":{"content":")" + std::string(text) + "\"}}\n";
}

// Creates the file if needed and otherwise grows the same file, which the reader takes as a
// continuation. The stream closes at the end of the statement, so the bytes are there for the next
// read.
void append(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Keeps whole seconds only, so times that must differ have to be at least a second apart. It
// returns void because ASSERT_EQ needs that, and a failure leaves this helper but not the calling
// test.
void set_mtime(const fs::path& path, std::uint64_t ms) {
  const timeval times[2] = {{static_cast<time_t>(ms / 1000), 0}, {static_cast<time_t>(ms / 1000), 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

std::vector<std::string> ids(const ConversationRead& read) {
  std::vector<std::string> out;
  for (const auto& row : read.rows) out.push_back(row.id);
  return out;
}

class ReadConversationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.claude = dir_.path() / "claude";
    paths_.codex = dir_.path() / "codex";
    paths_.opencode_db = dir_.path() / "opencode.db";
    cwd_ = dir_.path() / "work";
    fs::create_directories(cwd_);
    // The folder name is made from the resolved path, so a temporary folder reached through a
    // symbolic link still matches. The work folder must exist by now, since canonical() throws on
    // a missing path.
    project_ = paths_.claude / "projects" / claude_project_dir_name(fs::canonical(cwd_).string());
    fs::create_directories(project_);
    hint_.cwd = cwd_;
    hint_.agent = AgentKind::claude;
  }
  // Runs one read to its end on the shared context. The pointer is built from an empty owner, so
  // it refers to the caller's view without ever deleting it.
  ConversationRead read(ConversationView& view) {
    // The test outlives every read it runs.
    std::shared_ptr<ConversationView> unowned(std::shared_ptr<void>(), &view);
    return base::testing::run_until_done(ctx_, read_conversation("", unowned, hint_, paths_));
  }
  TempFolder dir_;
  boost::asio::io_context ctx_;
  daemon::AgentDataPaths paths_;
  fs::path cwd_, project_;
  ConversationHint hint_;
};

TEST_F(ReadConversationTest, GrowthByOneLineGivesThatLineOnly) {
  const fs::path t = project_ / "s1.jsonl";
  append(t, user_line("a", "one") + user_line("b", "two"));
  ConversationView view;
  ConversationRead first = read(view);
  EXPECT_EQ(ids(first), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first.agent, "claude");
  append(t, user_line("c", "three"));
  ConversationRead second = read(view);
  EXPECT_EQ(ids(second), std::vector<std::string>{"c"});
  // The agent is named on the read that starts a record and stays empty when rows are only added.
  EXPECT_FALSE(second.agent);
  ConversationRead idle = read(view);
  EXPECT_TRUE(idle.rows.empty());
  EXPECT_FALSE(idle.none || idle.doing || idle.agent);
  EXPECT_TRUE(idle.why.empty());
}

// What the rows and cut places hold, counted afresh.
std::size_t counted_afresh(const ConversationState& state) {
  std::size_t bytes = 0;
  for (const ChatRow& row : state.rows) bytes += row_bytes(row);
  for (const auto& [id, place] : state.cut_places) bytes += cut_place_bytes(id);
  return bytes;
}

// The view's size is kept as its rows change: rows added, cut with their
// place remembered, changed in place by a tool's result, replaced by a
// shorter row that forgets its place, and the view started over.
TEST_F(ReadConversationTest, TheViewsSizeFollowsEveryChangeOfItsRows) {
  const fs::path t = project_ / "s1.jsonl";
  // The newline stands in an ordinary literal beside the raw one, because inside the raw literal
  // it would be a backslash and an n, and the line would never end.
  const std::string tool_use =
      R"({"type":"assistant","uuid":"a2","message":{"content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"make"}}]}})" "\n";
  const std::string tool_result = R"({"type":"user","uuid":"u3","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":")" +
                                  std::string(5000, 'o') + "\"}]}}\n";
  // The tool result names t1 and so changes the row of a2. The last step uses the id "big" again,
  // so it replaces that row instead of adding one.
  const std::string steps[] = {user_line("a", "short"), user_line("big", std::string(25000, 'x')), tool_use,
                               tool_result, user_line("big", "short again")};
  ConversationView view;
  std::vector<std::size_t> sizes;
  for (const std::string& step : steps) {
    append(t, step);
    (void)read(view);
    // Checked after every step, so a wrong count shows at the change that caused it and not only
    // in the final sum.
    EXPECT_EQ(view.state.bytes, counted_afresh(view.state)) << step.substr(0, 60);
    sizes.push_back(view.state.bytes);
  }
  EXPECT_EQ(view.state.cut_places.count("big"), 0u);
  EXPECT_GT(sizes[1], sizes[0] + 24000) << "the cut row holds its text";
  EXPECT_GT(sizes[3], sizes[2] + 2000) << "the tool's result grew its row";
  EXPECT_LT(sizes[4], sizes[3] - 20000) << "the shorter row gave its text back";
  // The path now holds a new and far shorter file, so the old rows must leave both the list and
  // the count.
  fs::remove(t);
  append(t, user_line("z", "another record"));
  (void)read(view);
  EXPECT_EQ(view.state.rows.size(), 1u);
  EXPECT_EQ(view.state.bytes, counted_afresh(view.state));
}

TEST_F(ReadConversationTest, SplitLineIsReadWholeAndItsCutPlaceIsItsRealOffset) {
  const fs::path t = project_ / "s1.jsonl";
  const std::string head = user_line("a", "short");
  const std::string longline = user_line("big", std::string(25000, 'x'));
  // Ends in the middle of the long line. Only "a" is complete, and the 1000 bytes after it have to
  // be kept for the next read.
  append(t, head + longline.substr(0, 1000));
  ConversationView view;
  EXPECT_EQ(ids(read(view)), std::vector<std::string>{"a"});
  append(t, longline.substr(1000));
  ConversationRead rest = read(view);
  ASSERT_EQ(ids(rest), std::vector<std::string>{"big"});
  EXPECT_TRUE(rest.rows[0].cut);
  // The place is counted from the start of the file: offset 57, the length of the first line, and
  // not 1057, where the second read began. The length is 25053, one less than the line's 25054
  // bytes, as the newline is left out.
  EXPECT_EQ(view.state.cut_places.at("big"), (LinePlace{head.size(), longline.size() - 1}));
}

TEST_F(ReadConversationTest, ShrunkOrReplacedFileStartsOver) {
  const fs::path t = project_ / "s1.jsonl";
  append(t, user_line("a", "one") + user_line("b", "two"));
  ConversationView view;
  read(view);
  // Cut to nothing and refilled, the file has 53 bytes where 110 were already read, so it cannot
  // be a continuation.
  fs::resize_file(t, 0);
  append(t, user_line("c", "3"));
  ConversationRead shrunk = read(view);
  EXPECT_EQ(shrunk.agent, "claude");
  EXPECT_EQ(ids(shrunk), std::vector<std::string>{"c"});

  // Another file of larger size put in its place: read from its start.
  const fs::path other = project_ / "tmp.other";
  std::ofstream(other, std::ios::binary) << user_line("d", "four") + user_line("e", "five");
  // The new file has 112 bytes against the 53 already read, so its size alone would pass for
  // growth. Reading on from byte 53 would land inside the line of "d" and lose that row.
  fs::rename(other, t);
  ConversationRead replaced = read(view);
  EXPECT_EQ(replaced.agent, "claude");
  EXPECT_EQ(ids(replaced), (std::vector<std::string>{"d", "e"}));
}

TEST_F(ReadConversationTest, TenMegabytesAreReadInOneCall) {
  const fs::path t = project_ / "s1.jsonl";
  std::string text;
  const std::string body(1000, 'y');
  // Numbers the records so that each id is unique, as a repeated id would replace a row and the
  // count would fall short of n.
  std::size_t n = 0;
  while (text.size() < 10 * 1024 * 1024) text += user_line("r" + std::to_string(n++), body);
  append(t, text);
  ConversationView view;
  ConversationRead all = read(view);
  EXPECT_EQ(all.rows.size(), n);
  EXPECT_EQ(view.position, text.size());
  EXPECT_TRUE(view.pending_line.empty());
}

TEST_F(ReadConversationTest, LineAboveTheLimitIsSkippedWithBoundedMemory) {
  const fs::path t = project_ / "s1.jsonl";
  append(t, user_line("a", "before"));
  // The text alone is longer than the limit, so the whole line is dropped. The rows on either side
  // show that reading picks up again at the next newline.
  append(t, user_line("huge", std::string(kMaxRecordLine + 10, 'z')));
  append(t, user_line("b", "after"));
  ConversationView view;
  EXPECT_EQ(ids(read(view)), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(view.pending_line.empty());
}

TEST_F(ReadConversationTest, NoRecordSaysSoOnceAndNotYetEachTime) {
  ConversationView view;
  ConversationRead first = read(view);
  EXPECT_EQ(first.why, "not-yet");
  EXPECT_EQ(first.none, "No claude conversation in this folder yet. It appears after the first message.");
  ConversationRead second = read(view);
  EXPECT_EQ(second.why, "not-yet");
  // The view remembers that the message was given, so only the short reason is repeated. Asking
  // for another agent gives that agent's message once more.
  EXPECT_FALSE(second.none);
  hint_.agent = AgentKind::codex;
  ConversationRead codex = read(view);
  EXPECT_EQ(codex.none, "No codex conversation in this folder yet. It appears after the first message.");
}

TEST_F(ReadConversationTest, UnreadableFileKeepsTheRowsAndIsReadAgainLater) {
  if (::geteuid() == 0) GTEST_SKIP() << "file modes do not bind root";
  const fs::path t = project_ / "s1.jsonl";
  append(t, user_line("a", "one"));
  ConversationView view;
  read(view);
  ::chmod(t.c_str(), 0);
  append(t, "");
  // A failed read looks like one that found nothing new: no rows, no reason and no message.
  ConversationRead failed = read(view);
  EXPECT_TRUE(failed.rows.empty());
  EXPECT_TRUE(failed.why.empty());
  EXPECT_FALSE(failed.none);
  ::chmod(t.c_str(), 0600);
  append(t, user_line("b", "two"));
  ConversationRead later = read(view);
  EXPECT_EQ(ids(later), std::vector<std::string>{"b"});
  // An empty agent shows that the view went on from its old position and did not start over, so
  // "a" is not sent again.
  EXPECT_FALSE(later.agent);
}

TEST_F(ReadConversationTest, FailedReadOfTheFollowedFileKeepsTheState) {
  const fs::path t = project_ / "s1.jsonl";
  append(t, user_line("a", "one") + "{\"type\":\"user\",\"uuid\":\"b\"");
  ConversationView view;
  // Called directly with a path, so the missing file below reaches the reader itself and not the
  // search for a transcript. The second line is unfinished and stays in pending_line.
  read_record_file(view, t, AgentKind::claude);
  const auto position = view.position;
  fs::rename(t, project_ / "aside");
  ConversationRead failed = read_record_file(view, t, AgentKind::claude);
  EXPECT_TRUE(failed.rows.empty());
  EXPECT_FALSE(failed.agent || failed.none);
  EXPECT_EQ(view.position, position);
  EXPECT_EQ(view.state.rows.size(), 1u);
  EXPECT_FALSE(view.pending_line.empty());
  // Renaming keeps it the same file, so the view goes on where it stopped and joins the kept half
  // of "b" with the half appended next.
  fs::rename(project_ / "aside", t);
  append(t, ",\"message\":{\"content\":\"two\"}}\n");
  EXPECT_EQ(ids(read_record_file(view, t, AgentKind::claude)), std::vector<std::string>{"b"});
}

TEST_F(ReadConversationTest, TranscriptChoice) {
  hint_.since = 2'000'000'000'000;
  const fs::path old = project_ / "old.jsonl", a = project_ / "a.jsonl", b = project_ / "b.jsonl";
  append(old, user_line("o", "old"));
  set_mtime(old, 1'000'000'000'000);
  // The only transcript was last changed before hint_.since, so it is not taken for this
  // terminal's conversation.
  EXPECT_FALSE(claude_transcript_for_terminal(paths_.claude, hint_));
  append(a, user_line("a", "a"));
  append(b, user_line("b", "b"));
  set_mtime(a, 2'000'000'500'000);
  set_mtime(b, 2'000'000'100'000);
  EXPECT_EQ(claude_transcript_for_terminal(paths_.claude, hint_), a);
  // An id that is not a simple id never becomes a file name.
  hint_.session = "../b";
  // The refused id counts as no id at all, so the newest transcript is chosen, as before.
  EXPECT_EQ(claude_transcript_for_terminal(paths_.claude, hint_), a);
  hint_.session = "b";
  // A valid id wins over age: b is taken although a is 400 seconds newer.
  EXPECT_EQ(claude_transcript_for_terminal(paths_.claude, hint_), b);
  hint_.session = "missing";
  // A valid id without a file gives nothing, and does not fall back to the newest transcript.
  EXPECT_FALSE(claude_transcript_for_terminal(paths_.claude, hint_));
  // Each character other than the plain letters here becomes one dash. The final ü also gives a
  // single dash, although it takes two bytes in UTF-8.
  EXPECT_EQ(claude_project_dir_name("/a b/.c/ü"), "-a-b--c--");
}

TEST_F(ReadConversationTest, CodexRolloutGivesRowsAndWhatIsRunning) {
  const fs::path rollout = paths_.codex / "sessions" / "2025" / "03" / "04" / "rollout-2025-c0.jsonl";
  fs::create_directories(rollout.parent_path());
  append(rollout, R"({"type":"session_meta","payload":{"id":"c0","cwd":")" + cwd_.string() + "\"}}\n");
  // The arguments are JSON held inside a JSON string, so they are parsed a second time to get the
  // command.
  append(rollout, R"({"type":"response_item","payload":{"type":"function_call","call_id":"c1","arguments":"{\"cmd\":\"make\"}"}})" "\n");
  hint_.agent = AgentKind::codex;
  hint_.session = "c0";
  ConversationView view;
  ConversationRead first = read(view);
  EXPECT_EQ(first.doing, "$ make");
  EXPECT_EQ(first.agent, "codex");
  ASSERT_TRUE(view.codex_cache);
  EXPECT_EQ(view.codex_cache->path, rollout);
  // An absent value means that nothing changed since the last read, while the empty string below
  // means that the command has ended. The output is matched to its call by c1.
  EXPECT_FALSE(read(view).doing);
  append(rollout, R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"ok"}})" "\n");
  EXPECT_EQ(read(view).doing, "");
  hint_.agent = AgentKind::claude;
  read(view);
  EXPECT_FALSE(view.codex_cache) << "another agent forgets the lookup";
}

}  // namespace
}  // namespace corvanel::history
