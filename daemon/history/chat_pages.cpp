/*
 * Turns the reads of one shared conversation view into JSON pages for each stream that follows it.
 * A read is first folded into ViewNews by note_read; follow_view then compares that with a
 * stream's own cursor, and row_pages makes pages from the difference. Since follow_view moves the
 * cursor, its result has to reach row_pages, or those changes are lost to the stream. ChatPaging
 * holds only indexes into the view's rows: earlier_piece lowers pending_end as rows go out, and
 * take_more lowers older to release more of them.
 */
#include "daemon/history/chat_pages.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include <boost/json.hpp>

namespace corvanel::history {
namespace json = boost::json;

namespace {

// Recurses through arrays and objects so that nested keys are sorted too; array elements keep
// their order. Scalars go to the library's serializer, which also does the escaping.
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
  // Sorts pointers, so the members are neither copied nor moved in the caller's object.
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

}  // namespace

std::string sorted_json(const json::value& value) {
  std::string out;
  write_sorted(value, out);
  return out;
}

// Builds the row's text just to measure it, in bytes. It uses the same writer as row_pages, so
// both count a row alike.
std::size_t row_json_length(const ChatRow& row) {
  std::string text;
  write_chat_row(row, text);
  return text.size();
}

std::size_t fitting_tail_start(std::span<const ChatRow> rows, std::size_t budget) {
  std::size_t start = rows.size() - 1;
  // The min keeps the unsigned subtraction from wrapping: a newest row of 9000 bytes against a
  // budget of 8000 leaves 0, and that row goes alone. With rows of 3000, 4000 and 3000 bytes, 5000
  // are left after the newest and 1000 after the middle one, so the start is 1.
  std::size_t left = budget - std::min(budget, row_json_length(rows[start]));
  while (start > 0) {
    const std::size_t length = row_json_length(rows[start - 1]);
    // Stops at the first row that doesn't fit, even if an older one would, because the result has
    // to be one unbroken range.
    if (length > left) break;
    left -= length;
    --start;
  }
  return start;
}

void note_read(ViewNews& news, const ConversationRead& read) {
  if (read.agent || read.none) {
    ++news.generation;
    news.none = read.none;
    news.why = read.why;
    news.agent = read.agent.value_or(std::string());
    news.doing.clear();
    news.earlier = 0;
  }
  // Comes after the clearing above, so a read that starts over and also brings a `doing` keeps it.
  if (read.doing) news.doing = *read.doing;
  if (read.earlier > 0) {
    ++news.catch_ups;
    news.earlier = read.earlier;
  }
}

bool cursor_current(const ViewNews& news, const ViewCursor& cursor) {
  return cursor.generation == news.generation && cursor.catch_ups == news.catch_ups;
}

FollowedRead follow_view(const ViewNews& news, const ConversationState& state, ViewCursor& cursor) {
  FollowedRead read;
  // Nothing was read into the view yet.
  if (news.generation == 0) return read;
  if (cursor.generation != news.generation) {
    // Takes the current catch-up count and last stamp along with the generation. All rows are
    // handed over as new below, so reporting the catch-up or the stamps again would count them
    // twice. The emptied `doing` makes a non-empty one go out again.
    cursor = ViewCursor{news.generation, news.catch_ups, state.last_stamp, std::string()};
    if (news.none) {
      read.none = news.none;
      read.why = news.why;
    } else {
      read.agent = news.agent;
      for (std::size_t p = 0; p < state.rows.size(); ++p) read.changed.push_back(p);
    }
  } else {
    if (cursor.catch_ups != news.catch_ups) {
      cursor.catch_ups = news.catch_ups;
      read.earlier = news.earlier;
    }
    // With `seen` at 5 and stamps 3, 7, 5, 6, positions 1 and 3 are reported. Equal stamps were
    // already taken.
    for (std::size_t p = 0; p < state.stamps.size(); ++p)
      if (state.stamps[p] > cursor.seen) read.changed.push_back(p);
    cursor.seen = std::max(cursor.seen, state.last_stamp);
  }
  if (news.doing != cursor.doing) {
    cursor.doing = news.doing;
    read.doing = news.doing;
  }
  return read;
}

std::string none_page(std::string_view none, std::string_view why) {
  return sorted_json(json::object{{"none", none}, {"why", why}});
}

void put_fresh_prefix(std::string& page, const json::value& settings, std::size_t pending) {
  std::string prefix = "\"settings\":" + sorted_json(settings) + ",\"history\":{\"pending\":" +
                       std::to_string(pending) + "},";
  // Position 1 is just after the opening brace. The prefix ends in a comma, so the page must
  // already hold at least one member.
  page.insert(1, prefix);
}

RowPages row_pages(ChatPaging& paging, const std::vector<ChatRow>& rows, const FollowedRead& read, bool latest) {
  RowPages out;
  const bool reset = read.agent.has_value();
  // Rows from before what a first read of only the record's end gave; a
  // client that did not ask for the latest rows never gets them.
  if (latest && read.earlier > 0) {
    // Both ends move because the new rows sit in front of the held ones: 0 and 40 with 1000
    // earlier rows become 1000 and 1040, still 40 pending. This has to precede the filter on
    // `changed`, whose positions already count the new rows.
    paging.older += read.earlier;
    paging.pending_end += read.earlier;
  }
  std::vector<std::size_t> sent;
  if (read.none || reset) {
    out.fresh = true;
    paging = ChatPaging{};
    if (read.none) out.pages.push_back(none_page(*read.none, read.why));
    if (reset) {
      // Of 1000 rows, the first shown is 700. If only the last 12 fit the byte budget, `start` is
      // 988: those 12 go out now, 700 to 987 are pending and the 700 before them are older.
      const std::size_t first = rows.size() > kShownRows ? rows.size() - kShownRows : 0;
      std::size_t start = first;
      if (latest && !rows.empty()) {
        start = first + fitting_tail_start(std::span(rows).subspan(first), kPageRowBytes);
        paging = ChatPaging{first, start};
      }
      for (std::size_t p = start; p < rows.size(); ++p) sent.push_back(p);
    }
  } else {
    // A held row read again goes out later, as it then reads, with its list.
    for (std::size_t p : read.changed)
      if (p >= paging.pending_end) sent.push_back(p);
  }

  bool prefix_used = !reset;
  std::string page;
  std::size_t page_bytes = 0;
  bool page_has_rows = false;
  auto start_page = [&] {
    page = "{";
    if (!prefix_used) {
      page += "\"reset\":true,\"agent\":" + json::serialize(json::value(*read.agent)) + ",";
      if (paging.older > 0) page += "\"older\":" + std::to_string(paging.older) + ",";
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
  for (std::size_t p : sent) {
    std::string text;
    write_chat_row(rows[p], text);
    // The check for rows already on the page lets a single row above the limit have a page to
    // itself instead of leaving an empty one before it.
    if (page_has_rows && page_bytes + text.size() > kPageRowBytes) {
      finish_page();
      start_page();
    }
    if (page_has_rows) page += ',';
    page += text;
    page_bytes += text.size();
    page_has_rows = true;
  }
  // A reset sends its page even without rows, since that page carries the reset mark and the
  // agent.
  if (page_has_rows || reset) finish_page();
  return out;
}

std::string earlier_piece(ChatPaging& paging, const std::vector<ChatRow>& rows) {
  const std::span<const ChatRow> pending = std::span(rows).subspan(paging.older, paging.pending());
  // The tail start is relative to the pending span, so `older` is added back. Pieces go out from
  // the newest end, with the rows inside each in reading order.
  const std::size_t start = paging.older + fitting_tail_start(pending, kPageRowBytes);
  json::array items;
  for (std::size_t p = start; p < paging.pending_end; ++p) items.push_back(chat_row_to_value(rows[p]));
  // Must come before the piece is built, so that the pending count in it tells what is left after
  // this piece.
  paging.pending_end = start;
  json::object piece{{"earlier", true},
                     {"history", json::object{{"pending", paging.pending()}}},
                     {"items", std::move(items)},
                     {"older", paging.older}};
  return sorted_json(piece);
}

std::optional<std::string> take_more(ChatPaging& paging) {
  if (paging.older == 0) {
    json::object empty{{"earlier", true},
                       {"history", json::object{{"pending", paging.pending()}}},
                       {"items", json::array()},
                       {"older", 0}};
    return sorted_json(empty);
  }
  // Held rows become pending just by lowering the border: 700 goes to 400, and 120 goes to 0
  // without wrapping.
  paging.older -= std::min(paging.older, kShownRows);
  return std::nullopt;
}

}  // namespace corvanel::history
