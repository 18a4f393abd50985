// A long record's first read gives only its end and the next read catches
// up: what a device shows in the end must be what a whole first read gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "daemon/history/chat_pages.hpp"
#include "daemon/history/read_conversation.hpp"
#include "daemon/history/tests/reader_fixture.hpp"

namespace corvanel::history {
namespace {
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace testing;

// Turns go round in threes: a user message, an assistant message with a tool call, then that
// call's result. The result names the turn before it: n = 5 gives a result for t4, and turn 4 (4 %
// 3 is 1) is the one that made call t4.
std::string claude_turn(std::size_t n) {
  const std::string id = std::to_string(n);
  switch (n % 3) {
    case 0:
      return R"({"type":"user","uuid":"u)" + id + R"(","message":{"content":"look at module )" + id + R"("}})";
    case 1:
      return R"({"type":"assistant","uuid":"a)" + id +
             R"(","message":{"content":[{"type":"text","text":"reading it"},{"type":"tool_use","id":"t)" + id +
             R"(","name":"Bash","input":{"command":"cat m)" + id + R"("}}]}})";
    default:
      return R"({"type":"user","uuid":"r)" + id + R"(","message":{"content":[{"type":"tool_result","tool_use_id":"t)" +
             std::to_string(n - 1) + R"(","content":"module )" + id + R"( body"}]}})";
  }
}

// Each turn ends in a newline, so the record holds only complete lines. With 1200 turns, the last
// is 1199, and 1199 % 3 is 2, so the record ends on a tool result and leaves no call open.
std::string claude_transcript(std::size_t turns) {
  std::string text;
  for (std::size_t n = 0; n < turns; ++n) text += claude_turn(n) + "\n";
  return text;
}

// The id and text go into the JSON unescaped, so callers must pass plain text without quotes or
// backslashes. Unlike claude_turn, the line brings its own newline.
std::string codex_item(std::string_view id, std::string_view text) {
  return R"({"type":"event_msg","payload":{"type":"item_completed","item":{"id":")" + std::string(id) +
         R"(","type":"AgentMessage","content":[{"type":"text","text":")" + std::string(text) + R"("}]}}})" "\n";
}

// What a device shows after taking every page in order.
class Device {
 public:
  // A reset empties the list before the same page's items are applied, so one page can both clear
  // and refill. An item whose id is already shown replaces that row in place. A new one goes to
  // the front when the page is marked earlier, otherwise to the end.
  void take(std::string_view page) {
    json::object value = json::parse(page).as_object();
    if (value.contains("reset")) rows_.clear();
    if (!value.contains("items")) return;
    // New rows of an earlier page are gathered here and inserted as one block, which keeps their
    // order: a page with a and b ahead of a shown c gives a, b, c. Putting each in front on its
    // own would give b, a, c.
    std::vector<std::pair<std::string, std::string>> front;
    for (const auto& item : value["items"].as_array()) {
      std::string id(item.at("id").as_string());
      std::string text = sorted_json(item);
      auto shown = std::find_if(rows_.begin(), rows_.end(), [&](const auto& row) { return row.first == id; });
      if (shown != rows_.end())
        shown->second = std::move(text);
      else if (value.contains("earlier"))
        front.emplace_back(std::move(id), std::move(text));
      else
        rows_.emplace_back(std::move(id), std::move(text));
    }
    rows_.insert(rows_.begin(), front.begin(), front.end());
  }
  // Only the item texts are returned, in display order, so comparing two devices checks both
  // content and position.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const auto& row : rows_) out.push_back(row.second);
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> rows_;
};

// A device on a stream that follows one view, taking each read's pages as
// the read is made; in the end every earlier piece and every more request.
class Follower {
 public:
  explicit Follower(bool latest) : latest_(latest) {}
  // The read must be noted in news_ before follow_view works out what this cursor has yet to take.
  // The news, cursor and paging carry over from read to read, so one Follower must be given every
  // read of a single view, in order.
  void after(const ConversationView& view, const ConversationRead& read) {
    note_read(news_, read);
    const FollowedRead taken = follow_view(news_, view.state, cursor_);
    for (const auto& page : row_pages(paging_, view.state.rows, taken, latest_).pages) device_.take(page);
  }
  // Call this after the last read, since it changes the device. It drains the pending earlier
  // pieces, then asks for more while paging_.older is not 0, and each request leads back to the
  // draining loop.
  std::vector<std::string> shown(const ConversationView& view) {
    for (;;) {
      while (paging_.pending() > 0) device_.take(earlier_piece(paging_, view.state.rows));
      if (paging_.older == 0) break;
      EXPECT_FALSE(take_more(paging_));
    }
    return device_.shown();
  }

 private:
  bool latest_;
  Device device_;
  ViewNews news_;
  ViewCursor cursor_;
  ChatPaging paging_;
};

// Takes the rows from the view itself rather than from pages, so a fault in reading can be told
// apart from one in paging.
std::vector<std::string> written_state(const ConversationView& view) {
  std::vector<std::string> out;
  for (const auto& row : view.state.rows) out.push_back(sorted_json(chat_row_to_value(row)));
  return out;
}

class TailFirstTest : public ::testing::Test {
 protected:
  // The same path is truncated for each case. The temporary stream closes at the end of its
  // statement, so the text is on file before the path is returned.
  fs::path write(std::string_view text) {
    const fs::path path = dir_.path() / "t.jsonl";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  // A bound of 0 makes even a small test record count as long, and the 2048-byte first tail is far
  // shorter than the records written here.
  static ConversationView tail_view() {
    ConversationView view;
    view.tail_first = {.above = 0, .first_tail = 2048};
    return view;
  }
  static ConversationView whole_view() {
    ConversationView view;
    // No file size can exceed this bound, so the first read takes the whole record and serves as
    // the reference.
    view.tail_first.above = std::numeric_limits<std::uint64_t>::max();
    return view;
  }
  TempFolder dir_;
};

// Each record is read once whole and, through a second view, as tail, catch-up and one read more.
// View state and device contents must then match the whole read, both when the catch-up joins onto
// the tail and when it has to start over.
TEST_F(TailFirstTest, TheEndComesFirstAndTheDeviceEndsAsAfterAWholeRead) {
  struct Case {
    const char* name;
    AgentKind agent;
    std::string text;
    // True when the catch-up can put the older rows ahead of the tail: it then reports earlier
    // rows and no agent. False expects a fresh start: the agent is given again and earlier is 0.
    bool lines_up;
  };
  std::string codex;
  codex += codex_item("early", "first form");
  for (int n = 0; n < 900; ++n) codex += codex_item("m" + std::to_string(n), "message " + std::to_string(n));
  std::string codex_moved = codex + codex_item("early", "second form");  // a row from the start read again at the end
  std::string codex_changed = codex;
  // The items run from m0 to m899, so m880 is the twentieth from the end and its late form repeats
  // a row near the end, not one from the start.
  const std::string late = codex_item("m880", "late form");
  codex_changed += late;  // a row of the end read again: same place
  const std::vector<Case> cases{
      {"claude", AgentKind::claude, claude_transcript(1200), true},
      {"codex", AgentKind::codex, codex, true},
      {"codex row of the end changed", AgentKind::codex, codex_changed, true},
      {"codex row of the start moved", AgentKind::codex, codex_moved, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write(c.text);
    // Both settings use the same file but new views and followers, so nothing carries over from
    // one pass to the next.
    for (bool latest : {true, false}) {
      ConversationView whole = whole_view();
      const ConversationRead all = read_record_file(whole, path, c.agent);
      Follower whole_device(latest), tail_device(latest);
      whole_device.after(whole, all);
      ConversationView view = tail_view();
      ConversationRead first = read_record_file(view, path, c.agent);
      tail_device.after(view, first);
      EXPECT_EQ(first.agent, all.agent);
      EXPECT_GT(first.rows.size(), kShownRows);
      EXPECT_LT(first.rows.size(), all.rows.size()) << "only the end was read";
      // The position is already at the end of the file although the rows before the tail are still
      // owed; tail_rows marks that debt.
      EXPECT_EQ(view.position, c.text.size());
      // Without tail_rows the next read would not be a catch-up and the checks below would mean
      // nothing, so the test stops here.
      ASSERT_TRUE(view.tail_rows);
      ConversationRead second = read_record_file(view, path, c.agent);
      tail_device.after(view, second);
      EXPECT_FALSE(view.tail_rows);
      EXPECT_EQ(second.agent.has_value(), !c.lines_up) << "a record that does not line up starts over";
      EXPECT_EQ(second.earlier == 0, !c.lines_up);
      EXPECT_EQ(written_state(view), written_state(whole));
      EXPECT_EQ(view.state.cut_places, whole.state.cut_places);
      // shown() drains the paging of both followers, so this comparison has to come after the
      // catch-up pages were taken.
      EXPECT_EQ(tail_device.shown(view), whole_device.shown(whole)) << "latest " << latest;
      // A third read of the unchanged file must bring nothing, or devices would be sent rows they
      // already have.
      const ConversationRead quiet = read_record_file(view, path, c.agent);
      EXPECT_TRUE(quiet.rows.empty() && quiet.earlier == 0 && !quiet.agent);
    }
  }
}

// Between the tail read and the catch-up the file changes in two ways: lines are appended to it,
// then another file takes its place.
TEST_F(TailFirstTest, GrowthAndReplacementBeforeTheCatchUp) {
  const std::string text = claude_transcript(1200);
  const fs::path path = write(text);
  {
    Follower tail_device(true), whole_device(true);
    ConversationView view = tail_view();
    tail_device.after(view, read_record_file(view, path, AgentKind::claude));
    // Turn 1200 is a user message and turn 1201 (1201 % 3 is 1) a tool call with no result yet, so
    // the last row must be t1201. The catch-up has to deliver the older rows and this growth
    // together.
    std::ofstream(path, std::ios::binary | std::ios::app) << claude_turn(1200) << "\n" << claude_turn(1201) << "\n";
    ConversationRead second = read_record_file(view, path, AgentKind::claude);
    tail_device.after(view, second);
    EXPECT_FALSE(second.agent);
    // Guards the call to back() below, which needs a row to be there.
    ASSERT_GE(second.rows.size(), 2U);
    EXPECT_EQ(second.rows.back().id, "t1201");
    ConversationView whole = whole_view();
    whole_device.after(whole, read_record_file(whole, path, AgentKind::claude));
    EXPECT_EQ(tail_device.shown(view), whole_device.shown(whole));
  }
  {
    ConversationView view = tail_view();
    read_record_file(view, path, AgentKind::claude);
    const fs::path other = dir_.path() / "other.jsonl";
    // The replacement is longer and begins with the very same turns, so neither its size nor its
    // opening lines show the change. Renaming puts a different file at the path, where writing
    // over it would have kept the same one.
    std::ofstream(other, std::ios::binary) << claude_transcript(1300);
    fs::rename(other, path);
    ConversationRead second = read_record_file(view, path, AgentKind::claude);
    EXPECT_EQ(second.agent, "claude") << "another file starts over";
    // Starting over hands out every row of the new file in one read.
    EXPECT_EQ(second.rows.size(), view.state.rows.size());
  }
}

// Two ways to end up with a whole first read: the record is under the size bound, or its tail
// holds too few rows to be worth showing alone.
TEST_F(TailFirstTest, ShortRecordsAndEndsWithFewRowsAreReadWhole) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t above;
  };
  std::string big_rows;
  // Each line is over 3000 bytes, so the 2048-byte first tail cannot hold even one, and half the
  // record holds only about 20 of the 40 rows.
  for (int n = 0; n < 40; ++n)
    big_rows += R"({"type":"user","uuid":"b)" + std::to_string(n) + R"(","message":{"content":")" +
                std::string(3000, 'x') + "\"}}\n";
  const std::vector<Case> cases{
      {"below the size", claude_transcript(1200), 1 << 30},
      {"too few rows in half the record", big_rows, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write(c.text);
    ConversationView view = tail_view();
    view.tail_first.above = c.above;
    ConversationView whole = whole_view();
    const ConversationRead all = read_record_file(whole, path, AgentKind::claude);
    const ConversationRead first = read_record_file(view, path, AgentKind::claude);
    // No tail is kept, so no catch-up is owed.
    EXPECT_FALSE(view.tail_rows);
    EXPECT_EQ(written(first.rows), written(all.rows));
    EXPECT_EQ(view.position, c.text.size());
  }
}

}  // namespace
}  // namespace corvanel::history
