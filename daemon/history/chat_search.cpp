/*
 * Searches a conversation view from its last row back to its first and answers with one page of
 * hits as JSON. search_view gives each row's title, text and files to find_in_texts, which lowers
 * them and has cut_hit quote the first match from the unlowered text. A row that was cut is first
 * read again in full, through RecordLines and row_full_text for a record file, or OpencodeRecords
 * and opencode_row_full_text for a database. Both ways end in continuing, which turns down text
 * that does not begin with what the row shows.
 */
#include "daemon/history/chat_search.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>

#include <boost/json.hpp>
#include <unicode/uchar.h>

#include "base/unique_fd.hpp"
#include "core/utf8.hpp"
#include "daemon/history/chat_pages.hpp"
#include "daemon/history/conversation_state.hpp"
#include "daemon/history/diff_text.hpp"
#include "daemon/history/json_get.hpp"
#include "daemon/history/opencode_db.hpp"
#include "daemon/history/read_conversation.hpp"
#include "daemon/history/record_files.hpp"

namespace corvanel::history {
namespace json = boost::json;

namespace {

// The left side is limited in characters, the other two in bytes. The byte limits are tested
// between whole characters, so none is split: found may reach 131 bytes (127 plus a four-byte
// character) and right 143.
constexpr std::size_t kLeftChars = 40;
constexpr std::size_t kFoundBytes = 128;
constexpr std::size_t kRightBytes = 139;

// Lowering can change a character's length: the Kelvin sign has three bytes, its lower case k has
// one. Offsets in lowered text are therefore not offsets in the original. Invalid bytes are copied
// as they stand.
void append_lower(std::string& out, std::string_view text, std::size_t pos, const utf8::CodePoint& cp) {
  if (!cp.valid) {
    out.append(text.substr(pos, cp.length));
    return;
  }
  utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp.value))));
}

// Matches do not overlap: aa is counted twice in aaaa. An empty query would be found at the same
// place forever; find_in_texts turns it away beforehand.
std::size_t count_in(std::string_view lowered, std::string_view query) {
  std::size_t count = 0;
  for (std::size_t at = lowered.find(query); at != std::string_view::npos; at = lowered.find(query, at + query.size()))
    ++count;
  return count;
}

// Cuts the first occurrence, at `start` in the lowered text, out of the text
// as it stands.
SearchHit cut_hit(std::string_view text, std::size_t start, std::size_t length) {
  SearchHit hit;
  // Both ends are offsets in the lowered text, so the loop lowers each character again and moves
  // lower_at along with pos. Take x, the Kelvin sign and y, searched for k: start is 1 and end 2.
  // x ends at 1 and goes left, the sign covers 1 to 2 and is found with all three bytes, y begins
  // at 2 and goes right.
  const std::size_t end = start + length;
  // The last characters before the match, in a ring.
  std::array<std::string_view, kLeftChars> ring;
  std::size_t ring_count = 0;
  std::size_t lower_at = 0;
  std::string scratch;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = utf8::next(text, pos);
    scratch.clear();
    append_lower(scratch, text, pos, cp);
    const std::size_t lower_end = lower_at + scratch.size();
    std::string_view character = text.substr(pos, cp.length);
    if (lower_end <= start) {
      ring[ring_count % kLeftChars] = character;
      ++ring_count;
    } else if (lower_at < end) {
      // A long match is quoted in part, but the walk goes on to its end so that right begins after
      // the whole match.
      if (hit.found.size() < kFoundBytes) hit.found += character;
    } else {
      hit.right += character;
      if (hit.right.size() > kRightBytes) break;
    }
    lower_at = lower_end;
    pos += cp.length;
  }
  const std::size_t kept = std::min(ring_count, kLeftChars);
  // Oldest first: after 45 characters i runs from 5 to 44, which is slots 5 to 39 and then 0 to 4.
  for (std::size_t i = ring_count - kept; i < ring_count; ++i) hit.left += ring[i % kLeftChars];
  return hit;
}

// Cleaned but never shortened, and only when it goes on from the row's text.
std::optional<std::string> continuing(const ChatRow& row, const std::string& text) {
  std::string cleaned = clean_and_cut(text, text.size());
  std::string_view shown = row.text;
  constexpr std::string_view kEllipsis = "…";
  while (shown.ends_with(kEllipsis)) shown.remove_suffix(kEllipsis.size());
  // A shown "Hello…" is compared as "Hello", so "Hello world" passes and "Help" does not. An empty
  // shown text lets any text pass.
  if (!std::string_view(cleaned).starts_with(shown)) return std::nullopt;
  return cleaned;
}

std::optional<std::string> codex_item_text(const json::value& item) {
  std::string_view type = str(item, "type");
  if (type == "Plan") return std::string(str(item, "text"));
  if (type == "FileChange") {
    std::vector<std::string> names;
    return file_change_text(item, names).text;
  }
  if (type == "UserMessage" || type == "AgentMessage") {
    const json::value* content = member(item, "content");
    return content != nullptr ? content_text(*content) : std::string();
  }
  if (type == "CommandExecution") return std::string(str(item, "aggregated_output"));
  return std::nullopt;
}

// Finds the part by the ids the Claude reader gives its rows: the line's uuid with the part's
// position, the call id with ":plan", or the bare call id for a tool's result.
std::optional<std::string> claude_part_text(const ChatRow& row, const json::value& line) {
  const auto* parts = at_path(line, {"message", "content"});
  if (parts == nullptr || !parts->is_array()) return std::nullopt;
  const std::string uuid(str(line, "uuid"));
  std::size_t index = 0;
  for (const auto& part : parts->get_array()) {
    std::string_view type = str(part, "type");
    if (type == "text" && row.id == uuid + ":" + std::to_string(index)) return std::string(str(part, "text"));
    if (type == "tool_use" && row.id == std::string(str(part, "id")) + ":plan")
      return std::string(text_of(at_path(part, {"input", "plan"})));
    if (type == "tool_result" && row.id == str(part, "tool_use_id")) {
      if (!row.files.empty()) {
        const json::value* result = member(line, "toolUseResult");
        return result != nullptr ? structured_patch_diff(*result).text : std::string();
      }
      const json::value* content = member(part, "content");
      if (content != nullptr && content->is_string()) return std::string(text_of(content));
      return content != nullptr ? content_text(*content) : std::string();
    }
    // Counts parts of every type, as the reader does. A text after one tool call is number 1;
    // counting texts alone would make it 0 and miss the row.
    ++index;
  }
  return std::nullopt;
}

std::optional<std::string> record_text(const ChatRow& row, const json::value& line) {
  if (str(line, "type") == "event_msg") {
    const json::value* item = at_path(line, {"payload", "item"});
    if (item != nullptr && str(*item, "id") == row.id) return codex_item_text(*item);
  }
  // A bare uuid belongs to a row made from a whole line: a queued prompt, or a message whose
  // content is one string. Rows made from parts go on to claude_part_text. The empty check keeps a
  // row without an id from matching a line without a uuid.
  if (str(line, "uuid") == row.id && !row.id.empty()) {
    if (str(line, "type") == "attachment") {
      const json::value* prompt = at_path(line, {"attachment", "prompt"});
      if (prompt == nullptr) return std::nullopt;
      return prompt->is_string() ? std::string(text_of(prompt)) : content_text(*prompt);
    }
    const json::value* content = at_path(line, {"message", "content"});
    if (content != nullptr && content->is_string()) return std::string(text_of(content));
    return std::nullopt;
  }
  return claude_part_text(row, line);
}

// The record line at a cut row's place in the followed file.
class RecordLines {
 public:
  explicit RecordLines(const std::string& path) : path_(path) {}

  std::optional<json::value> line_at(const LinePlace& place) {
    // Opened at the first call and tried only once, so a search that needs no record line never
    // touches the file.
    if (!tried_) {
      tried_ = true;
      fd_ = base::UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    }
    if (!fd_.is_open() || place.line_length == 0 || place.line_length > kMaxRecordLine) return std::nullopt;
    std::string bytes(place.line_length, '\0');
    std::size_t got = 0;
    // pread may return less than was asked for. An error, or a file that ends before the line is
    // complete, gives nothing.
    while (got < bytes.size()) {
      ssize_t n = ::pread(fd_.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(place.line_offset + got));
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    boost::system::error_code error;
    json::value parsed = json::parse(bytes, error);
    if (error) return std::nullopt;
    return parsed;
  }

 private:
  std::string path_;
  bool tried_ = false;
  base::UniqueFd fd_;
};

json::value hit_value(const ChatRow& row, SearchHit hit) {
  return json::object{{"id", row.id},       {"kind", row.kind},     {"left", std::move(hit.left)},
                      {"found", std::move(hit.found)}, {"right", std::move(hit.right)}, {"count", hit.count}};
}

json::value optional_number(std::optional<std::uint64_t> n) { return n ? json::value(*n) : json::value(nullptr); }

}  // namespace

// Must give the same bytes as append_lower does for each character, since cut_hit recounts the
// offsets with that function. A change to one needs the same change in the other.
std::string lower_each(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII goes over by itself; most texts are that.
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
      ++pos;
      continue;
    }
    auto cp = utf8::next(text, pos);
    append_lower(out, text, pos, cp);
    pos += cp.length;
  }
  return out;
}

// The excerpt comes from the first text that matches, the count from all of them: one match in the
// title and three in the text give a hit cut from the title with a count of 4.
std::optional<SearchHit> find_in_texts(const std::vector<std::string_view>& texts, std::string_view query) {
  if (query.empty()) return std::nullopt;
  std::optional<SearchHit> hit;
  std::size_t count = 0;
  for (auto text : texts) {
    const std::string lowered = lower_each(text);
    const std::size_t first = lowered.find(query);
    if (first == std::string::npos) continue;
    count += count_in(lowered, query);
    if (!hit) hit = cut_hit(text, first, query.size());
  }
  if (hit) hit->count = count;
  return hit;
}

std::optional<std::string> opencode_row_full_text(const ChatRow& row, const json::value& part) {
  const json::value* state = member(part, "state");
  std::string text;
  if (row.kind == "agent") {
    text = std::string(str(part, "text"));
  } else if (row.kind == "user") {
    auto said = opencode_user_text(str(part, "text"));
    if (!said) return std::nullopt;
    text = std::move(*said);
  } else if (row.kind == "tool" && !row.files.empty()) {
    Diff diff;
    // The first file's patch is preferred, then the metadata's single diff. If the one chosen
    // leaves no text, the written content is shown as a hunk of added lines.
    const json::value* patch = at_path(part, {"state", "metadata", "files"});
    patch = patch != nullptr && patch->is_array() && !patch->get_array().empty()
                ? member(patch->get_array().front(), "patch")
                : nullptr;
    if (patch != nullptr && patch->is_string())
      append_unified_diff(diff, text_of(patch));
    else
      append_unified_diff(diff, text_of(at_path(part, {"state", "metadata", "diff"})));
    if (diff.text.empty()) whole_file_hunk(diff, '+', text_of(at_path(part, {"state", "input", "content"})));
    text = std::move(diff.text);
  } else if (row.kind == "tool" && row.state != "failed") {
    const json::value* output = member(state, "output");
    const json::value* content = member(state, "content");
    if (output != nullptr && output->is_string())
      text = std::string(text_of(output));
    else if (content != nullptr && content->is_array() && !content->get_array().empty())
      text = std::string(str(content->get_array().front(), "text"));
  } else if (row.kind == "tool") {
    const json::value* error = member(state, "error");
    text = std::string(error != nullptr && error->is_string() ? text_of(error) : text_of(member(error, "message")));
  } else {
    return std::nullopt;
  }
  return continuing(row, text);
}

std::optional<std::string> row_full_text(const ChatRow& row, const json::value& line) {
  std::optional<std::string> text = record_text(row, line);
  if (!text) return std::nullopt;
  if (row.kind == "user") {
    if (auto stripped = strip_pasted_tags(*text)) text = std::move(*stripped);
    std::size_t start = text->find_first_not_of("\r\n");
    text->erase(0, start == std::string::npos ? text->size() : start);
  }
  return continuing(row, *text);
}

OpencodeQuery opencode_records_query(const OpencodeDatabase& database, std::string_view session,
                                     const std::vector<std::string>& ids) {
  OpencodeQuery query;
  // The session is parameter 1, so ids start at 2: two of them make the list "?2, ?3". Being
  // numbered, the parameters can be named in all four selects of the newer layout while each id is
  // bound once.
  query.params.emplace_back(std::string(session));
  std::string list;
  for (const auto& id : ids) {
    query.params.emplace_back(id);
    list += (list.empty() ? "?" : ", ?") + std::to_string(query.params.size());
  }
  if (database.old_layout) {
    query.sql = "select id, data from part where session_id = ?1 and id in (" + list + ")";
    return query;
  }
  // Row ids as the conversation reader makes them: message ids, message and
  // part number, message and content key, and "inbox-" with the queue number.
  query.sql = "select id, data from session_message where session_id = ?1 and type = 'user' and id in (" + list +
              ") union all select p.message_id || ':' || p.ordinal, p.data from session_part p join session_message m "
              "on m.id = p.message_id where m.session_id = ?1 and p.message_id || ':' || p.ordinal in (" +
              list +
              ") union all select m.id || ':' || c.key, c.value from session_message m, json_each(m.data, "
              "'$.content') c where m.session_id = ?1 and m.type = 'assistant' and m.id || ':' || c.key in (" +
              list + ") union all select 'inbox-' || enqueued_seq, payload from session_inbox where session_id = ?1 "
                     "and 'inbox-' || enqueued_seq in (" +
              list + ")";
  return query;
}

namespace {

// The stored records of the cut opencode rows a search looks at, fetched a
// batch at a time; only the last batch is kept.
class OpencodeRecords {
 public:
  explicit OpencodeRecords(const ConversationView& view) : view_(view) {}

  // The record of rows[index], fetching it with the cut rows below it.
  std::optional<json::value> take(const std::vector<ChatRow>& rows, std::size_t index,
                                  std::chrono::steady_clock::duration left) {
    auto held = fetched_.find(rows[index].id);
    if (held == fetched_.end()) {
      fetch(rows, index, left);
      held = fetched_.find(rows[index].id);
      if (held == fetched_.end()) return std::nullopt;
    }
    json::value record = std::move(held->second);
    fetched_.erase(held);
    return record;
  }

 private:
  void fetch(const std::vector<ChatRow>& rows, std::size_t index, std::chrono::steady_clock::duration left) {
    fetched_.clear();
    std::vector<std::string> ids;
    // Gathers from the wanted row towards the first, the way search_view walks, so the cut rows it
    // meets next are already asked for. i stays one above the row's index because an unsigned
    // counter cannot go below zero.
    for (std::size_t i = index + 1; i > 0 && ids.size() < kOpencodeBatch; --i) {
      if (rows[i - 1].cut) ids.push_back(rows[i - 1].id);
    }
    // The time left can be negative, since search_view does not check its budget at every row.
    auto limit = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
    auto results = query_opencode_db_blocking(view_.database->path,
                                              {opencode_records_query(*view_.database, view_.followed, ids)},
                                              std::min<std::chrono::milliseconds>(limit, kOpencodeQueryLimit));
    // The map stays empty after a failure, so take gives nothing and search_view falls back to the
    // shown text.
    if (results.empty() || !results.front().ok() || !results.front()->is_array()) return;
    for (const auto& row : results.front()->get_array()) {
      const json::value* id = member(row, "id");
      const json::value* data = member(row, "data");
      json::value record = data != nullptr ? *data : json::value();
      if (record.is_string()) {
        boost::system::error_code ec;
        json::value parsed = json::parse(record.get_string(), ec);
        if (!ec) record = std::move(parsed);
      }
      fetched_[std::string(id != nullptr && id->is_string() ? text_of(id) : std::string_view())] = std::move(record);
    }
  }

  // A reference, so the view must outlive this object. Its database must be set before take is
  // called, as fetch dereferences it.
  const ConversationView& view_;
  std::map<std::string, json::value> fetched_;
};

}  // namespace

std::string search_view(const ConversationView& view, const SearchRequest& request,
                        std::chrono::steady_clock::duration budget) {
  const auto started = std::chrono::steady_clock::now();
  const auto& rows = view.state.rows;
  const std::size_t n = rows.size();
  // The bound is exclusive: with before at 10, row 9 is the first looked at. A value past the end
  // starts at the last row.
  const std::size_t start = request.before && *request.before < n ? *request.before : n;
  json::array hits;
  bool incomplete = false;
  std::optional<std::uint64_t> next;
  RecordLines lines(view.followed);
  OpencodeRecords records(view);
  // Lowered the same way as the texts, or upper case in the query would never match. If nothing is
  // left after trimming, the loop is skipped and the answer has no hits.
  const std::string query = lower_each(utf8::trim(request.query));
  for (std::size_t i = start; !query.empty() && i > 0; --i) {
    const std::size_t index = i - 1;
    // The budget is checked once in 128 rows: from a start of 300, at rows 256, 128 and 0. A
    // search can run over by the work between two checks.
    if (index % 128 == 0 && std::chrono::steady_clock::now() - started > budget) {
      // Out of time: the rows above are done; the device may go on from here.
      incomplete = true;
      // This row has not been searched yet, so next is one above it and the following request
      // begins here.
      next = index + 1;
      break;
    }
    const ChatRow& row = rows[index];
    std::optional<std::string> full;
    if (view.database && row.cut) {
      const auto left = budget - (std::chrono::steady_clock::now() - started);
      if (auto record = records.take(rows, index, left)) full = opencode_row_full_text(row, *record);
    } else if (!view.database) {
      auto place = view.state.cut_places.find(row.id);
      if (place != view.state.cut_places.end()) {
        if (auto line = lines.line_at(place->second)) full = row_full_text(row, *line);
      }
    }
    // Only the shown part can be searched now, and a match in the rest would go unseen.
    if (!full && row.cut) incomplete = true;
    // The order decides the excerpt: title, then text, then files. The views point into row and
    // full, which both last until the end of this pass.
    std::vector<std::string_view> texts{row.title, full ? std::string_view(*full) : std::string_view(row.text)};
    for (const auto& file : row.files) texts.push_back(file);
    auto hit = find_in_texts(texts, query);
    if (!hit) continue;
    hits.push_back(hit_value(row, std::move(*hit)));
    if (hits.size() == kSearchHits) {
      // This row is done, so next is its own index, unlike the stop for time: a page filled at row
      // 57 gives 57, and the following one begins at 56. At row 0 nothing is left and next stays
      // null.
      if (index > 0) next = index;
      break;
    }
  }
  json::object answer{{"before", optional_number(request.before)},
                      {"hits", std::move(hits)},
                      {"incomplete", incomplete},
                      {"next", optional_number(next)},
                      {"request", request.request}};
  return sorted_json(json::object{{"history", json::object{{"search", std::move(answer)}}}});
}

std::optional<SearchRequest> parse_search(const json::value& message) {
  const json::value* search = member(message, "search");
  if (search == nullptr || !search->is_string()) return std::nullopt;
  // The number is required because the answer carries it back. Without a usable before, the search
  // starts at the last row.
  auto request = whole_number(member(message, "request"));
  if (!request) return std::nullopt;
  SearchRequest out{std::string(text_of(search)), *request, whole_number(member(message, "before"))};
  return out;
}

bool is_more(const json::value& message) { return is_true(member(message, "more")); }

}  // namespace corvanel::history
