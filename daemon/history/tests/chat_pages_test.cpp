/*
 * Checks how a conversation's rows are cut into JSON pages for the streams that follow it. One
 * view holds the rows and the news, while each stream keeps its own cursor and paging, so taking
 * from one leaves the place of the others alone. A first take gives the conversation from a reset
 * page on, and later takes give what changed. In latest mode earlier rows stay back as pending or
 * older; pieces send the pending ones, and take_more turns older rows into pending ones. Row ids
 * follow the index, so expected ids can be worked out from the counts.
 */
#include "daemon/history/chat_pages.hpp"
#include "daemon/history/conversation_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

namespace corvanel::history {
namespace {

namespace json = boost::json;

// The index becomes the id, and text_bytes sets the row's weight against the page budget. Putting
// a row with an index already used changes the earlier row.
ChatRow row(std::size_t n, std::size_t text_bytes = 40) {
  ChatRow r;
  r.id = "r" + std::to_string(n);
  r.kind = "agent";
  r.text = std::string(text_bytes, 'x');
  return r;
}

std::vector<ChatRow> rows(std::size_t count, std::size_t text_bytes = 40) {
  std::vector<ChatRow> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(row(i, text_bytes));
  return out;
}

// One view's state and news, with the streams that follow it.
struct SharedView {
  ConversationState state;
  ViewNews news;

  // The view starts over on `all`, as a read that gave an agent.
  void start(const std::vector<ChatRow>& all) {
    state = new_conversation_state();
    for (const auto& r : all) put_row(state, r);
    ConversationRead read;
    read.agent = "claude";
    note_read(news, read);
  }
  void put(ChatRow r) { put_row(state, std::move(r)); }
};

// Belongs to one view at a time: cursor and paging describe a place in that view, and a piece
// reads its rows from the view when it is sent.
struct Stream {
  bool latest = true;
  ViewCursor cursor;
  ChatPaging paging;

  RowPages take(const SharedView& view) {
    // follow_view moves the cursor, so the call uses up the news; a second take without a change
    // gives no pages.
    return row_pages(paging, view.state.rows, follow_view(view.news, view.state, cursor), latest);
  }
  std::string piece(const SharedView& view) { return earlier_piece(paging, view.state.rows); }
};

// The pages of a stream that follows a view started on `all`.
RowPages started(Stream& stream, SharedView& view, const std::vector<ChatRow>& all) {
  view.start(all);
  return stream.take(view);
}

json::object parse(const std::string& page) { return json::parse(page).as_object(); }

std::vector<std::string> ids_of(const json::object& page) {
  std::vector<std::string> out;
  for (const auto& item : page.at("items").as_array()) out.emplace_back(item.at("id").as_string());
  return out;
}

// Counts the serialized rows alone, without the commas between them or the page's other keys.
std::size_t row_bytes(const json::object& page) {
  std::size_t total = 0;
  for (const auto& item : page.at("items").as_array()) total += json::serialize(item).size();
  return total;
}

std::string id_at(std::size_t n) { return "r" + std::to_string(n); }

// Sends every earlier piece and checks that together they give the rows
// from `first` up to `end` (exclusive), newest piece first.
void drain_pending(Stream& stream, const SharedView& view, std::size_t first, std::size_t end, std::size_t older) {
  std::size_t next_end = end;
  while (stream.paging.pending() > 0) {
    json::object piece = parse(stream.piece(view));
    EXPECT_TRUE(piece.at("earlier").as_bool());
    EXPECT_EQ(piece.at("older").as_int64(), static_cast<std::int64_t>(older));
    auto ids = ids_of(piece);
    // An empty piece would make ids.back() invalid and leave next_end where it is. This ASSERT
    // leaves only the helper, not the calling test.
    ASSERT_FALSE(ids.empty());
    EXPECT_TRUE(row_bytes(piece) <= kPageRowBytes || ids.size() == 1);
    // Inside a piece the rows run oldest to newest, so its last id lies just below what was sent
    // before. With next_end at 700 a piece ends in r699, and ten rows move next_end to 690.
    EXPECT_EQ(ids.back(), id_at(next_end - 1));
    next_end -= ids.size();
    EXPECT_EQ(piece.at("history").at("pending").as_int64(), static_cast<std::int64_t>(stream.paging.pending()));
  }
  // The piece sizes must add up to end minus first, so a row left out or counted twice shows here.
  EXPECT_EQ(next_end, first);
}

TEST(ChatPages, ThousandRowsWithLatestHoldSevenHundredAndPageTheRest) {
  SharedView view;
  Stream stream;
  RowPages pages = started(stream, view, rows(1000));
  ChatPaging& paging = stream.paging;
  EXPECT_TRUE(pages.fresh);
  ASSERT_EQ(pages.pages.size(), 1u);
  json::object first = parse(pages.pages[0]);
  EXPECT_TRUE(first.at("reset").as_bool());
  EXPECT_EQ(first.at("agent").as_string(), "claude");
  EXPECT_EQ(first.at("older").as_int64(), 700);
  auto ids = ids_of(first);
  EXPECT_EQ(ids.back(), "r999");
  EXPECT_LE(row_bytes(first), kPageRowBytes);
  // The newest 300 rows are split between this page and the pending pieces. How many fit the page
  // depends on the byte budget, so the test fixes only the sum.
  EXPECT_EQ(paging.pending() + ids.size(), 300u);
  EXPECT_EQ(paging.older, 700u);
  drain_pending(stream, view, 700, 1000 - ids.size(), 700);

  // More requests move 300, 300 and then the last 100.
  for (std::size_t moved : {300u, 300u, 100u}) {
    const std::size_t older_before = paging.older;
    // No value means that rows moved from older to pending. The moves cover rows 400 to 699, 100
    // to 399 and 0 to 99, with older falling to 400, 100 and 0.
    EXPECT_FALSE(take_more(paging).has_value());
    EXPECT_EQ(paging.pending(), moved);
    drain_pending(stream, view, older_before - moved, older_before, older_before - moved);
  }
  // With nothing older left, take_more itself returns a finished empty page, so the request still
  // has an answer.
  auto empty = take_more(paging);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, R"({"earlier":true,"history":{"pending":0},"items":[],"older":0})");
}

TEST(ChatPages, ThousandRowsWithoutLatestSendTheLastThreeHundredAtOnce) {
  SharedView view;
  Stream stream{.latest = false};
  RowPages pages = started(stream, view, rows(1000));
  EXPECT_EQ(stream.paging.pending(), 0u);
  // Zero although 700 rows were not sent: without latest they are left out, not held for later
  // requests.
  EXPECT_EQ(stream.paging.older, 0u);
  std::vector<std::string> all;
  for (std::size_t i = 0; i < pages.pages.size(); ++i) {
    json::object page = parse(pages.pages[i]);
    EXPECT_EQ(page.contains("reset"), i == 0);
    EXPECT_FALSE(page.contains("older"));
    EXPECT_LE(row_bytes(page), kPageRowBytes);
    for (auto& id : ids_of(page)) all.push_back(id);
  }
  ASSERT_EQ(all.size(), 300u);
  EXPECT_EQ(all.front(), "r700");
  EXPECT_EQ(all.back(), "r999");
  EXPECT_GT(pages.pages.size(), 1u);
}

TEST(ChatPages, ThreeHundredRowsAreNotHeldBackAndThreeHundredOneHoldOne) {
  struct Case {
    std::size_t count;
    std::size_t older;
  };
  // The edge of the 300-row window: at 300 the older key is absent rather than 0, and at 301 only
  // r0 is held back.
  for (Case c : {Case{300, 0}, Case{301, 1}}) {
    SharedView view;
    Stream stream;
    RowPages pages = started(stream, view, rows(c.count));
    json::object first = parse(pages.pages[0]);
    EXPECT_EQ(stream.paging.older, c.older) << c.count;
    EXPECT_EQ(first.contains("older"), c.older > 0) << c.count;
  }
}

TEST(ChatPages, ARowLongerThanTheBudgetGoesAloneInPageAndPiece) {
  std::vector<ChatRow> all = rows(3);
  // A text of 9000 bytes passes the row budget by itself. The short r1 has such a neighbour on
  // both sides and can share a page with neither.
  all[0].text.assign(9000, 'a');
  all[2].text.assign(9000, 'b');
  // Without latest: packed oldest first, each big row alone.
  SharedView view;
  Stream plain{.latest = false};
  RowPages pages = started(plain, view, all);
  ASSERT_EQ(pages.pages.size(), 3u);
  for (const auto& page : pages.pages) EXPECT_EQ(ids_of(parse(page)).size(), 1u);

  // With latest: the newest row goes first although it passes the budget;
  // the next two wait as pieces, the big one alone.
  Stream stream;
  pages = started(stream, view, all);
  ASSERT_EQ(pages.pages.size(), 1u);
  EXPECT_EQ(ids_of(parse(pages.pages[0])), std::vector<std::string>{"r2"});
  EXPECT_EQ(ids_of(parse(stream.piece(view))), std::vector<std::string>{"r1"});
  EXPECT_EQ(ids_of(parse(stream.piece(view))), std::vector<std::string>{"r0"});
}

TEST(ChatPages, ARowChangedWhileHeldIsNotSentAndGoesOutLaterAsItThenReads) {
  SharedView view;
  Stream stream;
  (void)started(stream, view, rows(400, 200));
  // Of 400 rows, 0 to 99 are older and 100 to 399 are in the window. The page takes the newest, so
  // r100, the oldest in the window, is among those still pending.
  ASSERT_EQ(stream.paging.older, 100u);
  ASSERT_GT(stream.paging.pending(), 0u);
  ChatRow pending_changed = row(100);
  pending_changed.text = "changed while pending";
  ChatRow older_changed = row(5);
  older_changed.text = "changed while older";
  view.put(older_changed);
  view.put(pending_changed);
  // Only this new row goes out at once. The two changed rows lie in ranges not sent yet, so
  // sending them now would deliver them twice.
  view.put(row(400));
  RowPages pages = stream.take(view);
  EXPECT_FALSE(pages.fresh);
  ASSERT_EQ(pages.pages.size(), 1u);
  EXPECT_EQ(ids_of(parse(pages.pages[0])), std::vector<std::string>{"r400"});
  EXPECT_FALSE(parse(pages.pages[0]).contains("reset"));
  std::string sent;
  while (stream.paging.pending() > 0) sent += stream.piece(view);
  EXPECT_NE(sent.find("changed while pending"), std::string::npos);
  // Moves the 100 older rows, r5 among them, to pending.
  EXPECT_FALSE(take_more(stream.paging));
  sent.clear();
  while (stream.paging.pending() > 0) sent += stream.piece(view);
  EXPECT_NE(sent.find("changed while older"), std::string::npos);
}

TEST(ChatPages, AnUpdateWithoutRowsQueuesNothingAndANoneStartsOver) {
  SharedView view;
  Stream stream;
  (void)started(stream, view, rows(400));
  EXPECT_TRUE(stream.take(view).pages.empty());
  ConversationRead none;
  none.none = "No claude conversation in this folder yet. It appears after the first message.";
  none.why = "not-yet";
  // The rows are gone from here on, so the stream has to drop its pending and older counts as
  // well; pieces would otherwise ask for rows the view no longer has.
  view.state = new_conversation_state();
  note_read(view.news, none);
  RowPages pages = stream.take(view);
  EXPECT_TRUE(pages.fresh);
  ASSERT_EQ(pages.pages.size(), 1u);
  EXPECT_EQ(pages.pages[0], R"({"none":"No claude conversation in this folder yet. It appears after the first message.","why":"not-yet"})");
  EXPECT_EQ(stream.paging.pending(), 0u);
  EXPECT_EQ(stream.paging.older, 0u);
  EXPECT_TRUE(stream.take(view).pages.empty()) << "the none is shown once";
}

// Streams of one view each get what is new to them, in their own pages:
// one that joins later starts with the whole conversation, and a change
// reaches every stream once.
TEST(ChatPages, StreamsSharingAViewEachTakeWhatIsNewToThem) {
  SharedView view;
  Stream first;
  (void)started(first, view, rows(10));
  // Added before the late stream's first take, so it is one of that stream's 11 starting rows but
  // an update of its own for the first stream.
  view.put(row(10));
  Stream late{.latest = false};
  RowPages joined = late.take(view);
  ASSERT_EQ(joined.pages.size(), 1u);
  EXPECT_TRUE(joined.fresh);
  EXPECT_EQ(ids_of(parse(joined.pages[0])).size(), 11u);
  RowPages caught = first.take(view);
  ASSERT_EQ(caught.pages.size(), 1u);
  EXPECT_EQ(ids_of(parse(caught.pages[0])), std::vector<std::string>{"r10"});
  ChatRow changed = row(3);
  changed.text = "read again";
  view.put(changed);
  for (Stream* stream : {&first, &late}) {
    RowPages pages = stream->take(view);
    ASSERT_EQ(pages.pages.size(), 1u);
    EXPECT_EQ(ids_of(parse(pages.pages[0])), std::vector<std::string>{"r3"});
    EXPECT_TRUE(stream->take(view).pages.empty());
  }
  // A cursor set back (the stream's own start over) takes the whole view again.
  first.cursor = ViewCursor{};
  EXPECT_TRUE(first.take(view).fresh);
}

// The doing text goes to each stream once, and again after it started over.
TEST(ChatPages, EachStreamGetsTheDoingTextOnce) {
  SharedView view;
  view.start(rows(1));
  ConversationRead working;
  working.doing = "Bash ls";
  note_read(view.news, working);
  // Two cursors follow the same news, so what `a` has used up is still new to `b`.
  ViewCursor a, b;
  EXPECT_EQ(follow_view(view.news, view.state, a).doing, "Bash ls");
  EXPECT_FALSE(follow_view(view.news, view.state, a).doing);
  EXPECT_EQ(follow_view(view.news, view.state, b).doing, "Bash ls");
  a = ViewCursor{};
  EXPECT_EQ(follow_view(view.news, view.state, a).doing, "Bash ls");
}

TEST(ChatPages, AnEmptyConversationStillGetsItsResetPage) {
  SharedView view;
  Stream stream;
  // A fresh start without rows still has a reset and an agent name to deliver, unlike an update
  // without rows, which queues nothing.
  RowPages pages = started(stream, view, {});
  ASSERT_EQ(pages.pages.size(), 1u);
  EXPECT_EQ(pages.pages[0], R"({"reset":true,"agent":"claude","items":[]})");
}

TEST(ChatPages, FreshPrefixGoesRightAfterTheBraceAndRowsKeepTheirFieldOrder) {
  SharedView view;
  Stream stream;
  std::vector<ChatRow> all = rows(1);
  all[0].title = "t";
  all[0].state = "ok";
  all[0].kind = "tool";
  RowPages pages = started(stream, view, all);
  std::string page = pages.pages[0];
  // Settings come out sorted by key, effort before model, though given the other way round.
  put_fresh_prefix(page, json::object{{"model", "m"}, {"effort", "high"}}, 12);
  EXPECT_EQ(page,
            R"({"settings":{"effort":"high","model":"m"},"history":{"pending":12},"reset":true,"agent":"claude",)"
            R"("items":[{"id":"r0","kind":"tool","text":")" +
                std::string(40, 'x') + R"(","title":"t","state":"ok"}]})");
}

TEST(ChatPages, EarlierPiecesCarryRowsWithSortedKeys) {
  ChatRow r = row(0, 3);
  r.kind = "tool";
  r.title = "t";
  r.state = "ok";
  r.files = {"/a"};
  // Nothing is older and row 0 is pending, so this one piece empties the paging. Its row keys come
  // out in alphabetical order, unlike those of a reset page, which begin with id and put title
  // before state.
  ChatPaging paging{0, 1};
  EXPECT_EQ(earlier_piece(paging, {r}),
            R"({"earlier":true,"history":{"pending":0},"items":[{"files":["/a"],"id":"r0","kind":"tool",)"
            R"("state":"ok","text":"xxx","title":"t"}],"older":0})");
}

}  // namespace
}  // namespace corvanel::history
