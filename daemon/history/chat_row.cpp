/*
 * Writes chat rows, turns and questions as JSON, and compares texts and choice lists. A row has
 * two writers, one giving a JSON value and one appending text directly; they must keep the same
 * members and the same rules for leaving out empty ones, because the chat pages use both.
 */
#include "daemon/history/chat_row.hpp"

#include <algorithm>

#include <boost/json.hpp>

#include "core/utf8.hpp"

namespace corvanel::history {
namespace json = boost::json;

json::value chat_row_to_value(const ChatRow& row) {
  json::object out;
  out["id"] = row.id;
  out["kind"] = row.kind;
  out["text"] = row.text;
  if (!row.title.empty()) out["title"] = row.title;
  if (!row.state.empty()) out["state"] = row.state;
  if (!row.files.empty()) {
    json::array files;
    for (const auto& f : row.files) files.emplace_back(f);
    out["files"] = std::move(files);
  }
  if (row.cut) out["cut"] = true;
  if (!row.code.empty()) out["code"] = row.code;
  return out;
}

void write_chat_row(const ChatRow& row, std::string& out) {
  // Names are written unescaped, so they must be plain literals; the text is escaped by the
  // serializer.
  auto key = [&](std::string_view name, std::string_view text) {
    out += '"';
    out += name;
    out += "\":";
    out += json::serialize(json::string_view(text.data(), text.size()));
  };
  out += '{';
  key("id", row.id);
  out += ',';
  key("kind", row.kind);
  out += ',';
  key("text", row.text);
  // The comma operator keeps both steps under the one `if`, so an absent member leaves no stray
  // comma.
  if (!row.title.empty()) out += ',', key("title", row.title);
  if (!row.state.empty()) out += ',', key("state", row.state);
  if (!row.files.empty()) {
    out += ",\"files\":[";
    for (std::size_t i = 0; i < row.files.size(); ++i) {
      if (i > 0) out += ',';
      out += json::serialize(json::string_view(row.files[i]));
    }
    out += ']';
  }
  if (row.cut) out += ",\"cut\":true";
  if (!row.code.empty()) out += ',', key("code", row.code);
  out += '}';
}

json::value turn_to_value(const Turn& turn) {
  json::object out;
  out["on"] = turn.on;
  out["secs"] = turn.secs;
  if (!turn.verb.empty()) out["verb"] = turn.verb;
  if (!turn.tokens.empty()) out["tokens"] = turn.tokens;
  return out;
}

json::value choice_to_value(const Choice& choice) {
  json::object out;
  out["n"] = choice.n;
  out["label"] = choice.label;
  out["marked"] = choice.marked;
  return out;
}

json::value question_to_value(const Question& question) {
  json::object out;
  out["asks"] = question.asks;
  out["about"] = question.about;
  json::array choices;
  for (const auto& c : question.choices) choices.push_back(choice_to_value(c));
  out["choices"] = std::move(choices);
  out["more"] = question.more;
  return out;
}

bool same_ignoring_whitespace(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  auto skip = [](std::string_view t, std::size_t& p) {
    while (p < t.size()) {
      auto cp = utf8::next(t, p);
      // An invalid sequence is no whitespace; it stays and is compared by its bytes.
      if (!(cp.valid && utf8::is_white_space(cp.value))) return;
      p += cp.length;
    }
  };
  for (;;) {
    skip(a, i);
    skip(b, j);
    // Whitespace is skipped on both sides first, so "a b" equals "ab" with a trailing newline. If
    // just one text is used up, they differ.
    if (i >= a.size() || j >= b.size()) return i >= a.size() && j >= b.size();
    auto ca = utf8::next(a, i), cb = utf8::next(b, j);
    if (a.substr(i, ca.length) != b.substr(j, cb.length)) return false;
    i += ca.length;
    j += cb.length;
  }
}

// Compares only the positions both lists have: two choices against three with the same first two
// are the same, and an empty list matches any.
bool same_choices(const std::vector<Choice>& a, const std::vector<Choice>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].n != b[i].n || a[i].marked != b[i].marked || a[i].label != b[i].label) return false;
  }
  return true;
}

}  // namespace corvanel::history
