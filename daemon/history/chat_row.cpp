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

namespace {

}  // namespace

std::string clean_and_cut(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit + 8));
  std::size_t pos = 0;
  while (pos < text.size() && out.size() <= limit) {
    // Printable ASCII goes over in runs; transcripts are mostly that.
    std::size_t run = pos;
    const std::size_t room = limit + 1 - out.size();
    while (run < text.size() && run - pos < room) {
      const auto b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b >= 0x7F) break;
      ++run;
    }
    if (run > pos) {
      out.append(text, pos, run - pos);
      pos = run;
      continue;
    }
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b == 0x1B) {
      ++pos;
      if (pos >= text.size()) break;
      if (text[pos] == '[') {
        ++pos;
        while (pos < text.size()) {
          auto in = utf8::next(text, pos);
          pos += in.length;
          if (in.value >= 0x40 && in.value <= 0x7E) break;
        }
      } else {
        pos += utf8::next(text, pos).length;
      }
      continue;
    }
    if (b < 0x80) {
      if (b == '\t' || b == '\n') out += static_cast<char>(b);
      ++pos;
      continue;
    }
    auto cp = utf8::next(text, pos);
    if (!(cp.value >= 0x80 && cp.value <= 0x9F)) out.append(text, pos, cp.length);
    pos += cp.length;
  }
  out.resize(trim_end(out).size());
  if (out.size() > limit) {
    out.resize(utf8::prefix_within(out, limit).size());
    out += "…";
  }
  return out;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    if (last < 0x80) {
      if (last == ' ' || (last >= '\t' && last <= '\r')) {
        text.remove_suffix(1);
        continue;
      }
      break;
    }
    // The start of the last character: at most three continuation bytes back.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto cp = utf8::next(text, start);
    if (!cp.valid || start + cp.length != text.size() || !utf8::is_white_space(cp.value)) break;
    text.remove_suffix(cp.length);
  }
  return text;
}

bool is_blank(std::string_view text) { return trim_end(text).empty(); }

bool same_ignoring_whitespace(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  auto skip = [](std::string_view t, std::size_t& p) {
    while (p < t.size()) {
      auto cp = utf8::next(t, p);
      if (!(cp.valid && utf8::is_white_space(cp.value))) return;
      p += cp.length;
    }
  };
  for (;;) {
    skip(a, i);
    skip(b, j);
    if (i >= a.size() || j >= b.size()) return i >= a.size() && j >= b.size();
    auto ca = utf8::next(a, i), cb = utf8::next(b, j);
    if (a.substr(i, ca.length) != b.substr(j, cb.length)) return false;
    i += ca.length;
    j += cb.length;
  }
}

bool same_choices(const std::vector<Choice>& a, const std::vector<Choice>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].n != b[i].n || a[i].marked != b[i].marked || a[i].label != b[i].label) return false;
  }
  return true;
}

}  // namespace corvanel::history
