/*
 * Exercises the shared pieces that the readers build on: the row store with its list of changes,
 * the builders that trim and cut text, and the helpers for diffs, times and names. Rows go in
 * through put_row, and collect_changed_rows hands out those changed since the last call and
 * empties the list. The limits are tested just at and just above their value, with sizes in bytes,
 * so a cut text is three bytes longer than its limit because of the ellipsis.
 */
#include "daemon/history/conversation_state.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "daemon/history/diff_text.hpp"

namespace corvanel::history {
namespace {

TEST(PutRow, SameRowOnceChangedRowAgainAtItsPlace) {
  ConversationState state = new_conversation_state();
  put_row(state, text_row("a", "user", "one"));
  // An identical row marks nothing new, so two rows are collected below and not three.
  put_row(state, text_row("a", "user", "one"));
  put_row(state, text_row("b", "agent", "two"));
  auto first = collect_changed_rows(state);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].id, "a");
  put_row(state, text_row("a", "user", "one again"));
  // A row without an id can't be found again for a later change, so it is dropped; the row count
  // stays at two.
  put_row(state, text_row("", "user", "no id"));
  auto second = collect_changed_rows(state);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].text, "one again");
  EXPECT_EQ(state.rows.size(), 2u);
  EXPECT_EQ(state.rows[0].text, "one again");
  EXPECT_TRUE(collect_changed_rows(state).empty());
}

TEST(PutRow, CutRowsRememberTheirLineWhileItIsKnown) {
  ConversationState state = new_conversation_state();
  state.line_known = true;
  state.line_offset = 100;
  state.line_length = 30000;
  // One byte over the limit for agent text. The row is cut, and the offset and length of the
  // current line are stored, so that the full text can be read again later.
  put_row(state, text_row("long", "agent", std::string(24001, 'x')));
  EXPECT_EQ(state.cut_places.at("long"), (LinePlace{100, 30000}));
  state.line_offset = 200;
  // The new text fits, so the stored place has to go; it would otherwise point to a line for a row
  // that is no longer cut.
  put_row(state, text_row("long", "agent", "short now"));
  EXPECT_FALSE(state.cut_places.contains("long"));
  state.line_known = false;
  // Cut as well, but with no known line there is no place to remember.
  put_row(state, text_row("other", "agent", std::string(24001, 'x')));
  EXPECT_FALSE(state.cut_places.contains("other"));
}

TEST(SettleRunningRows, RunningBecomesFailed) {
  ConversationState state = new_conversation_state();
  put_row(state, tool_row("t1", "$ ls", "", "running"));
  put_row(state, tool_row("t2", "$ pwd", "", "ok"));
  collect_changed_rows(state);
  // Only t1 changes. t2 has ended already and keeps its "ok", so a single row is collected.
  settle_running_rows(state);
  auto rows = collect_changed_rows(state);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, "failed");
}

TEST(RowBuilders, LimitsAndCutMarks) {
  struct Case {
    ChatRow row;
    std::size_t text_size;
    bool cut;
  };
  // Agent text may have 24000 bytes, tool text 3000 and a tool title 300. The cut mark covers the
  // title too, which is why the 301 byte title sets it with an empty text. Blanks at the end are
  // removed before the length is measured, so 24000 bytes followed by blanks are not cut.
  const Case cases[] = {
      {text_row("a", "agent", std::string(24000, 'x')), 24000, false},
      {text_row("a", "agent", std::string(24001, 'x')), 24003, true},
      {text_row("a", "agent", std::string(24000, 'x') + "   \n"), 24000, false},
      {tool_row("t", std::string(301, 't'), "", "ok"), 0, true},
      {tool_row("t", "x", std::string(3001, 'o'), "ok"), 3003, true},
      {tool_row("t", "x", std::string(3000, 'o'), "ok"), 3000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.row.text.size(), c.text_size);
    EXPECT_EQ(c.row.cut, c.cut);
  }
  EXPECT_EQ(text_row("u", "user", "\r\n\nhello").text, "hello");
  EXPECT_EQ(tool_row("t", "a\nb", "", "ok").title, "a b");
  const ChatRow note = note_row("n", "interrupted", "Interrupted");
  EXPECT_EQ(note.kind, "note");
  EXPECT_EQ(note.code, "interrupted");
  EXPECT_FALSE(note.cut);
}

TEST(StripPastedTags, Table) {
  // No value means that the text holds no marker at all. Text that merely resembles one comes back
  // unchanged: an id of 60 characters, an id with a line break in it or a tag that never closes is
  // left as written. The line breaks next to a real marker go with it.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<pasted_content id=\"1\">\nhello\n</pasted_content id=\"1\">", "hello"},
      {"plain", std::nullopt},
      {"see <pasted_content id=\"2\">code</pasted_content id=\"2\"> end", "see code end"},
      {"<pasted_content id=\"" + std::string(60, 'x') + "\">body", "<pasted_content id=\"" + std::string(60, 'x') + "\">body"},
      {"a<pasted_content id=\"1\nx\">b", "a<pasted_content id=\"1\nx\">b"},
      {"a<pasted_content id=\"1", "a<pasted_content id=\"1"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(strip_pasted_tags(text), expected) << text;
  // A user row drops the markers; an agent row keeps them.
  EXPECT_EQ(text_row("u", "user", cases[0].first).text, "hello");
  EXPECT_NE(text_row("a", "agent", cases[0].first).text, "hello");
}

TEST(StructuredPatchDiff, HunksAndCreatedFiles) {
  auto hunks = boost::json::parse(R"({"structuredPatch":[{"oldStart":1,"oldLines":2,"newStart":1,"newLines":2,
      "lines":[" a","-b","+c"]}]})");
  const Diff d = structured_patch_diff(hunks);
  EXPECT_EQ(d.text, "@@ -1,2 +1,2 @@\n a\n-b\n+c\n");
  EXPECT_EQ(d.added, 1u);
  EXPECT_EQ(d.removed, 1u);
  const Diff missing = structured_patch_diff(boost::json::parse(R"({"structuredPatch":[{"lines":[]}]})"));
  // Missing numbers are written as null and do not stop the diff.
  EXPECT_EQ(missing.text, "@@ -null,null +null,null @@\n");
  // A created file has no patch, so its content becomes added lines. The final line break ends the
  // third line and does not start a fourth: +1,3 and not +1,4.
  const Diff created = structured_patch_diff(boost::json::parse(R"({"type":"create","content":"x\ny\nz\n"})"));
  EXPECT_EQ(created.text, "@@ -0,0 +1,3 @@\n+x\n+y\n+z\n");
  EXPECT_EQ(created.added, 3u);
}

TEST(AttachDiff, TitleNamesTheFileAndCountsTextIsTheDiff) {
  ChatRow row = tool_row("t", "Edit /src/long/path/main.cpp", "", "ok");
  row.files = {"/src/long/path/main.cpp"};
  attach_diff(row, Diff{"@@ -1 +1 @@\n-a\n+b\n", 1, 1});
  // The full path in the title shrinks to the file name, found through the row's files, and the
  // counts are added after it.
  EXPECT_EQ(row.title, "Edit main.cpp  +1 −1");
  EXPECT_EQ(row.text, "@@ -1 +1 @@\n-a\n+b");
  ChatRow unchanged = tool_row("t", "Edit x", "out", "ok");
  attach_diff(unchanged, Diff{"", 0, 0});
  EXPECT_EQ(unchanged.title, "Edit x");
  ChatRow big = tool_row("t", "Write", "", "ok");
  std::string text;
  // 2000 lines of 6 bytes make 12000 bytes, about twice what the diff may keep. The cut falls
  // after a whole line, so the ellipsis stands on a line of its own.
  for (int i = 0; i < 2000; ++i) text += "+line\n";
  attach_diff(big, Diff{text, 2000, 0});
  EXPECT_TRUE(big.cut);
  EXPECT_TRUE(big.text.ends_with("+line\n…"));
  EXPECT_LE(big.text.size(), 6004u);
}

TEST(TextHelpers, PathFileNameAndTypeNames) {
  EXPECT_EQ(path_file_name("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(path_file_name("/a/b/"), "b");
  EXPECT_EQ(path_file_name("plain"), "plain");
  EXPECT_EQ(humanize_type_name("McpToolCall"), "Mcp tool call");
  // The capital outside ASCII also starts a new word and is lowered like the others.
  EXPECT_EQ(humanize_type_name("WebSearchÄnd"), "Web search änd");
}

TEST(ParseUtcMillis, Table) {
  // The text has to end in Z, so a time without a zone is refused instead of being taken as local.
  // Times before 1970 have no value, since the result is unsigned.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2025-03-04T05:06:07.891Z", 1741064767891},
      {"2025-03-04T05:06:07Z", 1741064767000},
      {"2025-13-04T05:06:07Z", std::nullopt},
      {"2025-03-04T05:06:07", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_utc_millis(text), expected) << text;
}

TEST(DiffText, UnifiedDiffWholeFilesAndFileChanges) {
  Diff d;
  // Everything before the first @@ line is dropped, which keeps "--- a" and "+++ b" from being
  // counted as a removed and an added line. Text without any hunk gives nothing.
  append_unified_diff(d, "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n");
  EXPECT_EQ(d.text, "@@ -1 +1 @@\n-x\n+y\n");
  EXPECT_EQ(d.added, 1u);
  Diff none;
  append_unified_diff(none, "no hunks\n");
  EXPECT_TRUE(none.text.empty());

  auto item = boost::json::parse(R"({"changes":{
      "/p/b.txt":{"type":"delete","content":"1\n2\n"},
      "/p/a.txt":{"type":"update","unified_diff":"@@ -1 +1 @@\n-o\n+n\n","move_path":"/p/moved.txt"}}})");
  std::vector<std::string> names;
  const Diff change = file_change_text(item, names);
  // Files come in the order of their paths, so a.txt is first although the JSON lists it second,
  // and it appears under its new name. The deleted file has a diff but is not among the names.
  EXPECT_EQ(change.text, "moved.txt\n@@ -1 +1 @@\n-o\n+n\nb.txt\n@@ -1,2 +0,0 @@\n-1\n-2\n");
  EXPECT_EQ(names, std::vector<std::string>{"/p/moved.txt"});
  boost::json::object many;
  // Numbers from 100 to 129 all have three digits, so sorting them as text gives the same order as
  // sorting by number.
  for (int i = 0; i < 30; ++i) many["/f" + std::to_string(100 + i)] = boost::json::object{{"type", "add"}, {"content", "x"}};
  std::vector<std::string> listed;
  file_change_text(boost::json::object{{"changes", many}}, listed);
  // The list of names stops at 24 of the 30 files.
  EXPECT_EQ(listed.size(), 24u);
  EXPECT_EQ(listed.front(), "/f100");
}

TEST(DiffText, OpencodeUserTextAndAnswers) {
  EXPECT_EQ(opencode_user_text("[plan-mode]\nrules\n---\n  do it"), "do it");
  EXPECT_EQ(opencode_user_text("  <system-reminder>note</system-reminder>"), std::nullopt);
  EXPECT_EQ(opencode_user_text("hello"), "hello");
  // The fixed choice says nothing beside the person's own note, so the note stands alone. For a
  // real choice both are kept, as in "Yes: quickly".
  EXPECT_EQ(answer_line("None of the above user_note: my\nway"), "my way");
  EXPECT_EQ(answer_line("Yes user_note: quickly"), "Yes: quickly");
  EXPECT_EQ(answer_line("Yes"), "Yes");
  // Only the first line of the question is quoted. The lines of the answer are trimmed and joined
  // with a blank.
  EXPECT_EQ(answered_question_text("Which?\nmore", " A\nB "), "> Which?\n>\n> **A B**");
}

}  // namespace
}  // namespace corvanel::history
