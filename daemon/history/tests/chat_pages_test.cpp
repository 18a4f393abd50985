#include "daemon/history/chat_pages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

namespace corvanel::history {
namespace {

namespace json = boost::json;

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

ConversationRead started(std::vector<ChatRow> all) {
  ConversationRead read;
  read.rows = std::move(all);
  read.agent = "claude";
  return read;
}

json::object parse(const std::string& page) { return json::parse(page).as_object(); }

std::vector<std::string> ids_of(const json::object& page) {
  std::vector<std::string> out;
  for (const auto& item : page.at("items").as_array()) out.emplace_back(item.at("id").as_string());
  return out;
}

std::size_t row_bytes(const json::object& page) {
  std::size_t total = 0;
  for (const auto& item : page.at("items").as_array()) total += json::serialize(item).size();
  return total;
}

std::string id_at(std::size_t n) { return "r" + std::to_string(n); }

// Sends every earlier piece and checks that together they give the rows
// from `first` up to `end` (exclusive), newest piece first.
void drain_pending(ChatPaging& paging, std::size_t first, std::size_t end, std::size_t older) {
  std::size_t next_end = end;
  while (!paging.pending_rows.empty()) {
    json::object piece = parse(earlier_piece(paging));
    EXPECT_TRUE(piece.at("earlier").as_bool());
    EXPECT_EQ(piece.at("older").as_int64(), static_cast<std::int64_t>(older));
    auto ids = ids_of(piece);
    ASSERT_FALSE(ids.empty());
    EXPECT_TRUE(row_bytes(piece) <= kPageRowBytes || ids.size() == 1);
    EXPECT_EQ(ids.back(), id_at(next_end - 1));
    next_end -= ids.size();
    EXPECT_EQ(piece.at("history").at("pending").as_int64(), static_cast<std::int64_t>(paging.pending_rows.size()));
  }
  EXPECT_EQ(next_end, first);
}

TEST(ChatPages, ThousandRowsWithLatestHoldSevenHundredAndPageTheRest) {
  ChatPaging paging;
  RowPages pages = row_pages(paging, started(rows(1000)), true);
  EXPECT_TRUE(pages.fresh);
  ASSERT_EQ(pages.pages.size(), 1u);
  json::object first = parse(pages.pages[0]);
  EXPECT_TRUE(first.at("reset").as_bool());
  EXPECT_EQ(first.at("agent").as_string(), "claude");
  EXPECT_EQ(first.at("older").as_int64(), 700);
  auto ids = ids_of(first);
  EXPECT_EQ(ids.back(), "r999");
  EXPECT_LE(row_bytes(first), kPageRowBytes);
  EXPECT_EQ(paging.pending_rows.size() + ids.size(), 300u);
  EXPECT_EQ(paging.older_rows.size(), 700u);
  drain_pending(paging, 700, 1000 - ids.size(), 700);

  // More requests move 300, 300 and then the last 100.
  for (std::size_t moved : {300u, 300u, 100u}) {
    const std::size_t older_before = paging.older_rows.size();
    EXPECT_FALSE(take_more(paging).has_value());
    EXPECT_EQ(paging.pending_rows.size(), moved);
    drain_pending(paging, older_before - moved, older_before, older_before - moved);
  }
  auto empty = take_more(paging);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, R"({"earlier":true,"history":{"pending":0},"items":[],"older":0})");
}

TEST(ChatPages, ThousandRowsWithoutLatestSendTheLastThreeHundredAtOnce) {
  ChatPaging paging;
  RowPages pages = row_pages(paging, started(rows(1000)), false);
  EXPECT_TRUE(paging.pending_rows.empty());
  EXPECT_TRUE(paging.older_rows.empty());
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
  for (Case c : {Case{300, 0}, Case{301, 1}}) {
    ChatPaging paging;
    RowPages pages = row_pages(paging, started(rows(c.count)), true);
    json::object first = parse(pages.pages[0]);
    EXPECT_EQ(paging.older_rows.size(), c.older) << c.count;
    EXPECT_EQ(first.contains("older"), c.older > 0) << c.count;
    if (c.older > 0) {
      EXPECT_EQ(paging.older_rows.front().id, "r0");
    }
  }
}

TEST(ChatPages, ARowLongerThanTheBudgetGoesAloneInPageAndPiece) {
  std::vector<ChatRow> all = rows(3);
  all[0].text.assign(9000, 'a');
  all[2].text.assign(9000, 'b');
  // Without latest: packed oldest first, each big row alone.
  ChatPaging plain;
  RowPages pages = row_pages(plain, started(all), false);
  ASSERT_EQ(pages.pages.size(), 3u);
  for (const auto& page : pages.pages) EXPECT_EQ(ids_of(parse(page)).size(), 1u);

  // With latest: the newest row goes first although it passes the budget;
  // the next two wait as pieces, the big one alone.
  ChatPaging paging;
  pages = row_pages(paging, started(all), true);
  ASSERT_EQ(pages.pages.size(), 1u);
  EXPECT_EQ(ids_of(parse(pages.pages[0])), std::vector<std::string>{"r2"});
  EXPECT_EQ(ids_of(parse(earlier_piece(paging))), std::vector<std::string>{"r1"});
  EXPECT_EQ(ids_of(parse(earlier_piece(paging))), std::vector<std::string>{"r0"});
}

TEST(ChatPages, ARowChangedWhileQueuedIsReplacedThereAndNotSent) {
  ChatPaging paging;
  (void)row_pages(paging, started(rows(400, 200)), true);
  ASSERT_FALSE(paging.pending_rows.empty());
  ConversationRead update;
  ASSERT_EQ(paging.pending_rows.front().id, "r100");
  ChatRow pending_changed = row(100);
  pending_changed.text = "changed while pending";
  ChatRow older_changed = row(5);
  older_changed.text = "changed while older";
  ChatRow fresh = row(400);
  update.rows = {older_changed, pending_changed, fresh};
  RowPages pages = row_pages(paging, update, true);
  EXPECT_FALSE(pages.fresh);
  ASSERT_EQ(pages.pages.size(), 1u);
  EXPECT_EQ(ids_of(parse(pages.pages[0])), std::vector<std::string>{"r400"});
  EXPECT_FALSE(parse(pages.pages[0]).contains("reset"));
  EXPECT_EQ(paging.pending_rows.front().text, "changed while pending");
  EXPECT_EQ(paging.older_rows[5].text, "changed while older");
}

TEST(ChatPages, AnUpdateWithoutRowsQueuesNothingAndANoneStartsOver) {
  ChatPaging paging;
  (void)row_pages(paging, started(rows(400)), true);
  EXPECT_TRUE(row_pages(paging, ConversationRead{}, true).pages.empty());
  ConversationRead none;
  none.none = "No claude conversation in this folder yet. It appears after the first message.";
  none.why = "not-yet";
  RowPages pages = row_pages(paging, none, true);
  EXPECT_TRUE(pages.fresh);
  ASSERT_EQ(pages.pages.size(), 1u);
  EXPECT_EQ(pages.pages[0], R"({"none":"No claude conversation in this folder yet. It appears after the first message.","why":"not-yet"})");
  EXPECT_TRUE(paging.pending_rows.empty());
  EXPECT_TRUE(paging.older_rows.empty());
}

TEST(ChatPages, AnEmptyConversationStillGetsItsResetPage) {
  ChatPaging paging;
  RowPages pages = row_pages(paging, started({}), true);
  ASSERT_EQ(pages.pages.size(), 1u);
  EXPECT_EQ(pages.pages[0], R"({"reset":true,"agent":"claude","items":[]})");
}

TEST(ChatPages, FreshPrefixGoesRightAfterTheBraceAndRowsKeepTheirFieldOrder) {
  ChatPaging paging;
  std::vector<ChatRow> all = rows(1);
  all[0].title = "t";
  all[0].state = "ok";
  all[0].kind = "tool";
  RowPages pages = row_pages(paging, started(all), true);
  std::string page = pages.pages[0];
  put_fresh_prefix(page, json::object{{"model", "m"}, {"effort", "high"}}, 12);
  EXPECT_EQ(page,
            R"({"settings":{"effort":"high","model":"m"},"history":{"pending":12},"reset":true,"agent":"claude",)"
            R"("items":[{"id":"r0","kind":"tool","text":")" +
                std::string(40, 'x') + R"(","title":"t","state":"ok"}]})");
}

TEST(ChatPages, EarlierPiecesCarryRowsWithSortedKeys) {
  ChatPaging paging;
  ChatRow r = row(0, 3);
  r.kind = "tool";
  r.title = "t";
  r.state = "ok";
  r.files = {"/a"};
  paging.pending_rows = {r};
  EXPECT_EQ(earlier_piece(paging),
            R"({"earlier":true,"history":{"pending":0},"items":[{"files":["/a"],"id":"r0","kind":"tool",)"
            R"("state":"ok","text":"xxx","title":"t"}],"older":0})");
}

}  // namespace
}  // namespace corvanel::history
