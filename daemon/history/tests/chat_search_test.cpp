/*
 * Checks the search over a conversation's rows, from matching in a few texts up to whole answers
 * for a transcript on disk. Rows are searched from the newest down, and an answer's next value is
 * given back as before to continue, until it is null. A row cut for display is searched in its
 * record, so the fixture writes a real JSONL file and lets read_record_file fill the view from it.
 * An answer is marked incomplete when the record is gone or the time has run out.
 */
#include "daemon/history/chat_search.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "daemon/history/read_conversation.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanel::history {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

TEST(FindInTexts, CountsEveryCaseAndCutsTheFirstAsItStands) {
  // Matching ignores case, but the pieces around the first match are cut from the text as written.
  // The empty first text is passed over.
  auto hit = find_in_texts({"", "Abc abc ABC"}, "abc");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->count, 3u);
  EXPECT_EQ(hit->left, "");
  EXPECT_EQ(hit->found, "Abc");
  EXPECT_EQ(hit->right, " abc ABC");
}

TEST(FindInTexts, LeftKeepsFortyCharactersAndRightStopsPastItsLimit) {
  std::string before;
  for (int i = 0; i < 100; ++i) before += i % 2 == 0 ? "é" : "x";
  const std::string text = before + "Needle" + std::string(300, 'r');
  auto hit = find_in_texts({text}, "needle");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->left, before.substr(before.size() - 60));  // 20 two-byte and 20 one-byte characters
  EXPECT_EQ(hit->found, "Needle");
  // Only 140 of the 300 following characters are kept; each is one byte here, so the size counts
  // characters.
  EXPECT_EQ(hit->right.size(), 140u);
}

TEST(FindInTexts, NonAsciiLowerCaseAndAMissGivesNothing) {
  auto hit = find_in_texts({"title", "Ärger über ÄRGER"}, "ärger");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->count, 2u);
  EXPECT_EQ(hit->found, "Ärger");
  EXPECT_FALSE(find_in_texts({"nothing here"}, "needle"));
}

ChatRow shown(std::string id, std::string_view kind, std::string text) {
  ChatRow row;
  row.id = std::move(id);
  row.kind = kind;
  row.text = std::move(text);
  row.cut = true;
  return row;
}

TEST(RowFullText, ReadsTheRecordOnlyWhenItContinuesTheRow) {
  json::value user = json::parse(R"({"type":"user","uuid":"u1","message":{"content":"\n\nhello world and more"}})");
  json::value parts = json::parse(
      R"({"type":"assistant","uuid":"a2","message":{"content":[{"type":"text","text":"zero"},{"type":"text","text":"one two three"}]}})");
  json::value codex = json::parse(
      R"({"type":"event_msg","payload":{"item":{"id":"c1","type":"CommandExecution","aggregated_output":"out put"}}})");
  struct Case {
    ChatRow row;
    const json::value* line;
    std::optional<std::string> want;
  };
  // The row text without its ellipsis must begin the record's text once leading line breaks are
  // dropped; an empty row text fits as long as the id does. The number after the colon picks the
  // content part: "a2:1" reads "one two three", while "a2:0" reads "zero", which does not begin
  // with "one".
  const std::vector<Case> cases{
      {shown("u1", "user", "hello wor…"), &user, "hello world and more"},
      {shown("u1", "user", "goodbye…"), &user, std::nullopt},
      {shown("u1", "user", ""), &user, "hello world and more"},
      {shown("a2:1", "agent", "one…"), &parts, "one two three"},
      {shown("a2:0", "agent", "one…"), &parts, std::nullopt},
      {shown("c1", "tool", "out…"), &codex, "out put"},
      {shown("other", "tool", ""), &codex, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(row_full_text(c.row, *c.line), c.want) << c.row.id << " " << c.row.text;
}

class SearchView : public ::testing::Test {
 protected:
  // Has to stay above folder and transcript, which are initialized from it in declaration order.
  corvanel::testing::TempFolder temp{"chat-search"};
  fs::path folder = temp.path();
  fs::path transcript = folder / "t.jsonl";
  ConversationView view;


  // Even rows match and odd ones do not. A cut_at past the end, such as 99 for 10 rows, makes no
  // long row.
  void write_rows(std::size_t count, std::size_t cut_at) {
    std::ofstream out(transcript);
    for (std::size_t i = 0; i < count; ++i) {
      std::string text = i % 2 == 0 ? "match " + std::to_string(i) : "other " + std::to_string(i);
      // A long message whose match lies past what the row keeps.
      if (i == cut_at) text = std::string(30000, 'a') + " deepword";
      json::object line{{"type", "user"}, {"uuid", "u" + std::to_string(i)},
                        {"timestamp", "2025-03-04T05:06:07.000Z"}, {"message", json::object{{"content", text}}}};
      out << json::serialize(line) << "\n";
    }
    // Flushes the lines to disk before read_record_file reads them.
    out.close();
    (void)read_record_file(view, transcript, AgentKind::claude);
  }

  json::object search(std::string query, std::optional<std::uint64_t> before,
                      std::chrono::steady_clock::duration budget = kSearchBudget) {
    SearchRequest request{std::move(query), 7, before};
    json::value page = json::parse(search_view(view, request, budget));
    return page.at("history").at("search").as_object();
  }
};

TEST_F(SearchView, PagesOfTwentyFourHitsNewestFirstAndGoOnBelowNext) {
  write_rows(200, 1);
  ASSERT_EQ(view.state.rows.size(), 200u);
  json::object first = search("  MATCH ", std::nullopt);
  EXPECT_EQ(first.at("request").as_int64(), 7);
  EXPECT_TRUE(first.at("before").is_null());
  auto& hits = first.at("hits").as_array();
  ASSERT_EQ(hits.size(), 24u);
  EXPECT_EQ(hits[0].at("id").as_string(), "u198");
  EXPECT_EQ(hits[0].at("found").as_string(), "match");
  EXPECT_EQ(hits[0].at("right").as_string(), " 198");
  // The hits are the even rows from 198 down, so the 24th is 198 - 46 = 152. before leaves out its
  // own row, which is why the second page begins at 150.
  EXPECT_EQ(first.at("next").as_int64(), 152);
  EXPECT_FALSE(first.at("incomplete").as_bool());

  json::object second = search("match", 152);
  EXPECT_EQ(second.at("before").as_int64(), 152);
  EXPECT_EQ(second.at("hits").as_array()[0].at("id").as_string(), "u150");

  // The last page: the 24th hit is row 0, so there is nothing below.
  json::object last = search("match", 48);
  // Below 48 lie the even rows 46 to 0, which are 24 again.
  EXPECT_EQ(last.at("hits").as_array().size(), 24u);
  EXPECT_TRUE(last.at("next").is_null());
}

TEST_F(SearchView, NothingToLookAtAnswersAtOnce) {
  write_rows(10, 99);
  // A before of 0 leaves no row below it, and a query of spaces holds nothing to look for.
  for (auto [query, before] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {"match", 0}, {"   ", std::nullopt}}) {
    json::object answer = search(query, before);
    EXPECT_TRUE(answer.at("hits").as_array().empty());
    EXPECT_TRUE(answer.at("next").is_null());
  }
}

TEST_F(SearchView, ACutRowIsSearchedInItsWholeTextFromTheRecord) {
  write_rows(5, 3);
  // Makes sure that the row does not keep the whole message; otherwise the search could succeed
  // without the record.
  ASSERT_TRUE(view.state.rows[3].cut);
  json::object answer = search("deepword", std::nullopt);
  ASSERT_EQ(answer.at("hits").as_array().size(), 1u);
  EXPECT_EQ(answer.at("hits").as_array()[0].at("id").as_string(), "u3");
  EXPECT_FALSE(answer.at("incomplete").as_bool());

  // Without its record the row is searched on what it shows.
  fs::remove(transcript);
  answer = search("deepword", std::nullopt);
  EXPECT_TRUE(answer.at("hits").as_array().empty());
  EXPECT_TRUE(answer.at("incomplete").as_bool());
}

TEST_F(SearchView, ASearchOutOfTimeSaysSoAndTellsWhereToGoOn) {
  write_rows(300, 999);
  // A zero budget is already spent at the first time check, so the result does not depend on how
  // fast the machine is.
  json::object answer = search("nowhere", std::nullopt, std::chrono::steady_clock::duration::zero());
  EXPECT_TRUE(answer.at("incomplete").as_bool());
  // Rows 299 down to 257 were looked at before the time check at row 256.
  EXPECT_EQ(answer.at("next").as_int64(), 257);
}

TEST(ChatMessages, SearchNeedsATextAndARequestNumber) {
  EXPECT_TRUE(parse_search(json::parse(R"({"search":"x","request":3,"before":9})")));
  // A negative before is dropped as if not given, while a negative request number refuses the
  // whole message.
  EXPECT_EQ(parse_search(json::parse(R"({"search":"x","request":3,"before":-1})"))->before, std::nullopt);
  EXPECT_FALSE(parse_search(json::parse(R"({"search":"x"})")));
  EXPECT_FALSE(parse_search(json::parse(R"({"search":1,"request":3})")));
  EXPECT_FALSE(parse_search(json::parse(R"({"search":"x","request":-3})")));
  EXPECT_TRUE(is_more(json::parse(R"({"more":true})")));
  EXPECT_FALSE(is_more(json::parse(R"({"more":false})")));
  EXPECT_FALSE(is_more(json::parse(R"([1])")));
}

}  // namespace
}  // namespace corvanel::history
