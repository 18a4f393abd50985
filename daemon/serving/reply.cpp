#include "daemon/serving/reply.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "daemon/records/json.hpp"

namespace corvanel::daemon {

namespace json = boost::json;

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t keep_of(std::size_t n, std::size_t total) {
  // n is at most the text's length, so n * kReplyLimit does not overflow.
  std::size_t by_share = n * kReplyLimit / total;
  std::size_t by_tenth = n * 9 / 10;
  return by_share < by_tenth ? by_share : by_tenth;
}

// Keeps the end of a text data, from a character boundary, from a line start
// when that leaves something.
void keep_text_end(json::string& text, std::size_t total) {
  std::size_t n = text.size();
  std::size_t cut = n - keep_of(n, total);
  while (cut < n && is_continuation(text[cut])) ++cut;
  std::string_view view(text);
  std::size_t feed = view.find('\n', cut);
  if (feed != std::string_view::npos && feed + 1 < n) cut = feed + 1;
  text = json::string(view.substr(cut));
}

// Keeps the beginning of a text member up to the last whole line.
void keep_text_start(json::string& text, std::size_t total) {
  std::size_t end = keep_of(text.size(), total);
  while (end > 0 && end < text.size() && is_continuation(text[end])) --end;
  std::string_view view(text.data(), end);
  std::size_t feed = view.rfind('\n');
  if (feed != std::string_view::npos) end = feed + 1;
  text.resize(end);
}

void keep_items(json::array& items, std::size_t total) { items.resize(keep_of(items.size(), total)); }

std::size_t member_size(const json::value& v) {
  if (v.is_string()) return v.get_string().size();
  if (v.is_array()) return 100 * v.get_array().size();
  return 0;
}

// One shortening step; false when nothing can be shortened.
bool shorten(json::value& data, std::size_t total) {
  if (data.is_string()) {
    keep_text_end(data.get_string(), total);
    return true;
  }
  if (data.is_array()) {
    keep_items(data.get_array(), total);
    return true;
  }
  if (!data.is_object() || data.get_object().empty()) return false;
  json::object& members = data.get_object();
  json::key_value_pair* largest = nullptr;
  std::size_t largest_size = 0;
  for (auto& member : members) {
    std::size_t size = member_size(member.value());
    if (largest == nullptr || size > largest_size ||
        (size == largest_size && member.key() > largest->key())) {
      largest = &member;
      largest_size = size;
    }
  }
  if (largest_size == 0) return false;
  if (largest->value().is_string()) {
    keep_text_start(largest->value().get_string(), total);
    members["cut"] = true;
  } else {
    keep_items(largest->value().get_array(), total);
    members["more"] = true;
  }
  return true;
}

std::string too_long(const json::value& reply) {
  json::object answer;
  answer["error"] = "the answer is too long";
  answer["ok"] = false;
  const json::value* re = reply.is_object() ? reply.get_object().if_contains("re") : nullptr;
  answer["re"] = re != nullptr ? *re : json::value(nullptr);
  return json_text(answer);
}

}  // namespace

std::string json_text(const json::value& value) { return records::write_compact(value); }

json::value make_answer(std::uint64_t id, OpResult result) {
  json::object answer;
  answer["re"] = id;
  answer["ok"] = result.ok();
  if (result.ok()) {
    answer["data"] = std::move(result).value();
  } else {
    answer["error"] = std::move(result).error().message;
  }
  return answer;
}

std::string fit_reply(json::value reply) {
  std::size_t previous = 0;
  for (;;) {
    std::string text = json_text(reply);
    if (text.size() <= kReplyLimit) return text;
    // A step that gained nothing would repeat for ever.
    if (previous != 0 && text.size() >= previous) return too_long(reply);
    previous = text.size();
    json::value* data = reply.is_object() ? reply.get_object().if_contains("data") : nullptr;
    if (data == nullptr || !shorten(*data, text.size())) return too_long(reply);
  }
}

}  // namespace corvanel::daemon
