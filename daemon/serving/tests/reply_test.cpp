// The answer envelope and the rule that keeps answers within one message.
#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <string>

#include "daemon/serving/reply.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

json::value answer_with(json::value data) { return make_answer(7, OpResult(std::move(data))); }

// A reply whose compact text is exactly `length` bytes: data is a text of x's.
json::value reply_of_length(std::size_t length) {
  std::string empty = json_text(answer_with(json::string()));
  return answer_with(json::string(std::string(length - empty.size(), 'x')));
}

json::array numbers(std::size_t count) {
  json::array list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(i);
  return list;
}

TEST(MakeAnswer, WritesKeysInByteOrder) {
  EXPECT_EQ(json_text(make_answer(3, OpResult(json::value(nullptr)))), R"({"data":null,"ok":true,"re":3})");
  EXPECT_EQ(json_text(make_answer(3, OpResult(fail("no such terminal: ab12cd34")))),
            R"({"error":"no such terminal: ab12cd34","ok":false,"re":3})");
}

struct FitCase {
  const char* name;
  json::value reply;
  // Checks on the fitted answer, parsed back.
  void (*check)(const json::value& fitted, const std::string& text);
};

void unchanged_60000(const json::value& fitted, const std::string& text) {
  EXPECT_EQ(text.size(), 60000u);
  EXPECT_EQ(fitted, reply_of_length(60000));
}

void shortened(const json::value&, const std::string& text) {
  EXPECT_LE(text.size(), kReplyLimit);
  EXPECT_LT(text.size(), 60001u);
}

void too_long(const json::value& fitted, const std::string& text) {
  EXPECT_EQ(text, R"({"error":"the answer is too long","ok":false,"re":7})") << fitted;
}

// 2000 lines of 39 'a's and a line feed, with a two-byte character on each.
std::string many_lines() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " \xC3\xA9" + std::string(28, 'a') + "\n";
  return text;
}

void text_keeps_last_lines(const json::value& fitted, const std::string& text) {
  EXPECT_LE(text.size(), kReplyLimit);
  std::string kept(fitted.at("data").as_string());
  std::string whole = many_lines();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(whole.substr(whole.size() - kept.size()), kept);
  EXPECT_EQ(whole[whole.size() - kept.size() - 1], '\n') << "starts at a line start";
  EXPECT_FALSE(fitted.as_object().contains("cut"));
}

std::string one_line_then_feed() { return std::string(70000, 'b') + "\n"; }

void text_never_emptied(const json::value& fitted, const std::string& text) {
  EXPECT_LE(text.size(), kReplyLimit);
  std::string kept(fitted.at("data").as_string());
  ASSERT_GT(kept.size(), 1u);
  EXPECT_EQ(kept.back(), '\n');
}

std::string multibyte_text() {
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "\xE2\x82\xAC";  // the euro sign, three bytes
  return text;
}

void no_split_character(const json::value& fitted, const std::string& text) {
  EXPECT_LE(text.size(), kReplyLimit);
  std::string kept(fitted.at("data").as_string());
  EXPECT_EQ(kept.size() % 3, 0u);
  EXPECT_EQ(kept.substr(0, 3), "\xE2\x82\xAC");
}

json::array rows_of_text(std::size_t count) {
  json::array list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(json::string(std::to_string(i) + std::string(95, 'r')));
  return list;
}

json::value list_and_text() {
  json::object data;
  data["rows"] = rows_of_text(1000);
  // Pads the answer to 120 000 bytes; the text (about 20 000 bytes) stays
  // under the list's size of 100 000, so only the list is shortened.
  std::size_t base = json_text(answer_with(json::object{{"rows", rows_of_text(1000)}, {"text", ""}})).size();
  data["text"] = std::string(120000 - base, 't');
  return answer_with(data);
}

void list_member_halved(const json::value& fitted, const std::string& text) {
  EXPECT_LE(text.size(), kReplyLimit);
  const json::object& data = fitted.at("data").as_object();
  EXPECT_EQ(data.at("more"), true);
  // The first pass keeps min(1000 * 60000 / 120000, 900) = 500 items.
  const json::array& rows = data.at("rows").as_array();
  // The first pass keeps min(1000 * 60000 / 120000, 900) = 500 items; later
  // passes go on with the list while it stays the largest member.
  EXPECT_LE(rows.size(), 500u);
  EXPECT_GT(rows.size(), 300u);
  EXPECT_EQ(rows.at(0), rows_of_text(1).at(0));
  EXPECT_EQ(data.at("text"), list_and_text().at("data").at("text"));
  EXPECT_FALSE(data.contains("cut"));
}

json::value equal_sizes() {
  json::object data;
  data["a"] = std::string(40000, 'a');
  data["b"] = numbers(400);  // size 100 * 400 = 40000
  data["c"] = std::string(40000, 'c');
  return answer_with(data);
}

void later_key_cut(const json::value& fitted, const std::string& text) {
  EXPECT_LE(text.size(), kReplyLimit);
  const json::object& data = fitted.at("data").as_object();
  EXPECT_EQ(data.at("cut"), true);
  EXPECT_LT(data.at("c").as_string().size(), 40000u);
}

json::value text_member_lines() {
  json::object data;
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "row " + std::to_string(i) + std::string(20, '.') + "\n";
  data["text"] = lines;
  return answer_with(data);
}

void member_keeps_first_lines(const json::value& fitted, const std::string& text) {
  EXPECT_LE(text.size(), kReplyLimit);
  const json::object& data = fitted.at("data").as_object();
  std::string kept(data.at("text").as_string());
  EXPECT_EQ(kept.rfind("row 0.", 0), 0u);
  EXPECT_EQ(kept.back(), '\n');
  EXPECT_EQ(data.at("cut"), true);
}

json::value error_of(std::size_t length) { return make_answer(7, OpResult(fail(std::string(length, 'e')))); }

TEST(FitReply, Cases) {
  FitCase cases[] = {
      {"exactly the limit", reply_of_length(60000), unchanged_60000},
      {"one byte over", reply_of_length(60001), shortened},
      {"text keeps its last lines", answer_with(json::string(many_lines())), text_keeps_last_lines},
      {"a final line feed is not a cut to nothing", answer_with(json::string(one_line_then_feed())),
       text_never_emptied},
      {"characters are not split", answer_with(json::string(multibyte_text())), no_split_character},
      {"list data keeps its first items", answer_with(numbers(20000)), shortened},
      {"largest list member", list_and_text(), list_member_halved},
      {"equal sizes: the later key", equal_sizes(), later_key_cut},
      {"text member keeps whole first lines", text_member_lines(), member_keeps_first_lines},
      {"long error text", error_of(70000), too_long},
      {"object without text or list", answer_with(json::object{{"n", 1}, {"pad", json::object{{"x", std::string(70000, 'x')}}}}),
       too_long},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = fit_reply(c.reply);
    json::value fitted = json::parse(text);
    c.check(fitted, text);
  }
}

TEST(FitReply, TooLongKeepsAMissingIdAsNull) {
  json::object reply;
  reply["ok"] = false;
  reply["error"] = std::string(70000, 'e');
  EXPECT_EQ(fit_reply(reply), R"({"error":"the answer is too long","ok":false,"re":null})");
}

}  // namespace
}  // namespace corvanel::daemon
