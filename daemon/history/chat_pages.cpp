#include "daemon/history/chat_pages.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <boost/json.hpp>

namespace corvanel::history {
namespace json = boost::json;

namespace {

void write_sorted(const json::value& value, std::string& out) {
  if (!value.is_object()) {
    if (value.is_array()) {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out += ',';
        first = false;
        write_sorted(element, out);
      }
      out += ']';
      return;
    }
    out += json::serialize(value);
    return;
  }
  const json::object& object = value.get_object();
  std::vector<const json::key_value_pair*> members;
  members.reserve(object.size());
  for (const auto& member : object) members.push_back(&member);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return a->key() < b->key(); });
  out += '{';
  bool first = true;
  for (const auto* member : members) {
    if (!first) out += ',';
    first = false;
    out += json::serialize(json::value(member->key()));
    out += ':';
    write_sorted(member->value(), out);
  }
  out += '}';
}

std::string_view agent_of(const ConversationRead& read) { return read.agent ? *read.agent : std::string_view(); }

// The queued copy of a row read again takes its new form in place; such rows
// leave `rows` and go out later with their list.
void replace_queued(ChatPaging& paging, std::vector<ChatRow>& rows) {
  std::unordered_map<std::string_view, ChatRow*> queued;
  for (auto& row : paging.older_rows) queued[row.id] = &row;
  // Pending rows are looked at first.
  for (auto& row : paging.pending_rows) queued[row.id] = &row;
  std::erase_if(rows, [&](ChatRow& row) {
    auto found = queued.find(row.id);
    if (found == queued.end()) return false;
    *found->second = std::move(row);
    return true;
  });
}

}  // namespace

std::string sorted_json(const json::value& value) {
  std::string out;
  write_sorted(value, out);
  return out;
}

std::size_t row_json_length(const ChatRow& row) {
  std::string text;
  write_chat_row(row, text);
  return text.size();
}

std::size_t fitting_tail_start(const std::vector<ChatRow>& rows, std::size_t budget) {
  std::size_t start = rows.size() - 1;
  std::size_t left = budget - std::min(budget, row_json_length(rows[start]));
  while (start > 0) {
    const std::size_t length = row_json_length(rows[start - 1]);
    if (length > left) break;
    left -= length;
    --start;
  }
  return start;
}

std::string none_page(std::string_view none, std::string_view why) {
  return sorted_json(json::object{{"none", none}, {"why", why}});
}

void put_fresh_prefix(std::string& page, const json::value& settings, std::size_t pending) {
  std::string prefix = "\"settings\":" + sorted_json(settings) + ",\"history\":{\"pending\":" +
                       std::to_string(pending) + "},";
  page.insert(1, prefix);
}

RowPages row_pages(ChatPaging& paging, ConversationRead read, bool latest) {
  RowPages out;
  const bool reset = read.agent.has_value();
  std::vector<ChatRow> rows = std::move(read.rows);
  // Rows from before what a first read of only the record's end gave.
  if (latest) paging.older_rows.insert(paging.older_rows.begin(), std::make_move_iterator(read.earlier.begin()),
                                       std::make_move_iterator(read.earlier.end()));
  if (read.none || reset) {
    out.fresh = true;
    paging.pending_rows.clear();
    paging.older_rows.clear();
    if (read.none) out.pages.push_back(none_page(*read.none, read.why));
    if (reset && rows.size() > kShownRows) {
      const auto held = static_cast<std::ptrdiff_t>(rows.size() - kShownRows);
      // A client that did not ask for the latest rows gets only the last ones.
      if (latest) paging.older_rows.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.begin() + held));
      rows.erase(rows.begin(), rows.begin() + held);
    }
  }
  if (reset && latest && !rows.empty()) {
    const auto start = static_cast<std::ptrdiff_t>(fitting_tail_start(rows, kPageRowBytes));
    paging.pending_rows.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.begin() + start));
    rows.erase(rows.begin(), rows.begin() + start);
  } else if (!reset && (!paging.pending_rows.empty() || !paging.older_rows.empty())) {
    replace_queued(paging, rows);
  }

  bool prefix_used = !reset;
  std::string page;
  std::size_t page_bytes = 0;
  bool page_has_rows = false;
  auto start_page = [&] {
    page = "{";
    if (!prefix_used) {
      page += "\"reset\":true,\"agent\":" + json::serialize(json::value(agent_of(read))) + ",";
      if (!paging.older_rows.empty()) page += "\"older\":" + std::to_string(paging.older_rows.size()) + ",";
      prefix_used = true;
    }
    page += "\"items\":[";
    page_bytes = 0;
    page_has_rows = false;
  };
  auto finish_page = [&] {
    page += "]}";
    out.pages.push_back(std::move(page));
  };
  start_page();
  for (const auto& row : rows) {
    std::string text;
    write_chat_row(row, text);
    if (page_has_rows && page_bytes + text.size() > kPageRowBytes) {
      finish_page();
      start_page();
    }
    if (page_has_rows) page += ',';
    page += text;
    page_bytes += text.size();
    page_has_rows = true;
  }
  if (page_has_rows || reset) finish_page();
  return out;
}

std::string earlier_piece(ChatPaging& paging) {
  auto& pending = paging.pending_rows;
  const auto start = static_cast<std::ptrdiff_t>(fitting_tail_start(pending, kPageRowBytes));
  json::array items;
  for (auto it = pending.begin() + start; it != pending.end(); ++it) items.push_back(chat_row_to_value(*it));
  pending.erase(pending.begin() + start, pending.end());
  json::object piece{{"earlier", true},
                     {"history", json::object{{"pending", pending.size()}}},
                     {"items", std::move(items)},
                     {"older", paging.older_rows.size()}};
  return sorted_json(piece);
}

std::optional<std::string> take_more(ChatPaging& paging) {
  auto& older = paging.older_rows;
  if (older.empty()) {
    json::object empty{{"earlier", true},
                       {"history", json::object{{"pending", paging.pending_rows.size()}}},
                       {"items", json::array()},
                       {"older", 0}};
    return sorted_json(empty);
  }
  const auto moved = static_cast<std::ptrdiff_t>(std::min(older.size(), kShownRows));
  auto first = older.end() - moved;
  paging.pending_rows.insert(paging.pending_rows.begin(), std::make_move_iterator(first),
                             std::make_move_iterator(older.end()));
  older.erase(first, older.end());
  return std::nullopt;
}

}  // namespace corvanel::history
