/*
 * Keeps a conversation's rows together with the bookkeeping that has to move along with them, and
 * builds the rows that readers put in. A reader makes a row with one of the builders and hands it
 * to put_row, which finds it by id and passes real changes on to mark_row_changed. That step
 * updates the byte count, the changed set, the stamp and the place of a cut row, so a row edited
 * in place has to go through it as well. The vectors beside the rows share their positions, which
 * is why rows here are appended or replaced but not removed.
 */
#include "daemon/history/conversation_state.hpp"

#include <algorithm>
#include <atomic>

#include <boost/json.hpp>
#include <unicode/uchar.h>

#include "core/utf8.hpp"
#include "daemon/history/diff_text.hpp"
#include "daemon/history/json_get.hpp"

namespace corvanel::history {
namespace json = boost::json;

ConversationState new_conversation_state() { return {}; }

bool same_row(const ChatRow& a, const ChatRow& b) { return a == b; }

namespace {

// Atomic because states on different threads may draw from it at once. It is incremented before
// use, so the first stamp is 1 and 0 is left to mean a row that counts as already taken.
std::atomic<std::uint64_t> row_clock{0};

void stamp_row(ConversationState& state, std::size_t position) {
  if (state.stamps.size() <= position) state.stamps.resize(position + 1, 0);
  state.last_stamp = state.stamps[position] = ++row_clock;
}

// What a string holds outside its own object, with one byte for the terminator: 15 characters
// count 0, 16 count 17.
std::size_t text_bytes(const std::string& text) {
  // Short texts live inside the string itself.
  return text.size() > 15 ? text.size() + 1 : 0;
}

void count_row(ConversationState& state, std::size_t position) {
  if (state.row_bytes.size() <= position) state.row_bytes.resize(position + 1, 0);
  const std::size_t now = row_bytes(state.rows[position]);
  // The row's old share is taken off before the new one is added, so a row growing from 500 to 620
  // raises the total by 120. A new row starts with a share of 0.
  state.bytes = state.bytes - state.row_bytes[position] + now;
  state.row_bytes[position] = now;
}

}  // namespace

// Clears every stamp first, then stamps the given rows in the order given. With no positions,
// last_stamp keeps its earlier value.
void restamp_changed_only(ConversationState& state, const std::vector<std::size_t>& positions) {
  std::fill(state.stamps.begin(), state.stamps.end(), 0);
  for (std::size_t p : positions) stamp_row(state, p);
}

std::size_t row_bytes(const ChatRow& row) {
  // The row, its stamp and its count, and its id again as a key of the index.
  constexpr std::size_t kIndexEntry = sizeof(std::string) + 2 * sizeof(std::size_t) + 2 * sizeof(void*);
  // Goes by the length of the texts, not their capacity. Kind, state and code are views of static
  // texts and so add nothing beyond the row itself.
  std::size_t bytes = sizeof(ChatRow) + sizeof(std::uint64_t) + sizeof(std::size_t) + kIndexEntry +
                      2 * text_bytes(row.id) + text_bytes(row.text) + text_bytes(row.title);
  for (const auto& file : row.files) bytes += sizeof(std::string) + text_bytes(file);
  return bytes;
}

// Added when a cut place is inserted and subtracted when it is erased, so it must give the same
// figure for the same id both times or the total drifts.
std::size_t cut_place_bytes(const std::string& id) {
  return sizeof(std::string) + text_bytes(id) + sizeof(LinePlace) + 4 * sizeof(void*);
}

// Call this after the row has its new content, since the cut flag, the size and the running state
// are all read from it here.
void mark_row_changed(ConversationState& state, std::size_t position) {
  const ChatRow& row = state.rows[position];
  // Without a known line there is no place to record, so an existing cut place stays as it was.
  if (state.line_known) {
    if (row.cut) {
      auto [place, added] = state.cut_places.insert_or_assign(row.id, LinePlace{state.line_offset, state.line_length});
      // A row cut again only moves its place to the newer line; its bytes were counted when the id
      // first went in.
      if (added) state.bytes += cut_place_bytes(place->first);
    } else if (state.cut_places.erase(row.id) > 0) {
      state.bytes -= cut_place_bytes(row.id);
    }
  }
  count_row(state, position);
  state.changed.insert(position);
  stamp_row(state, position);
  // The same position can be pushed several times, and the row may finish later;
  // settle_running_rows sorts out both.
  if (row.state == "running") state.maybe_running.push_back(position);
}

void put_row(ConversationState& state, ChatRow row) {
  // Rows are found by id, so one without an id could not be updated later and is dropped.
  if (row.id.empty()) return;
  if (auto it = state.index.find(row.id); it != state.index.end()) {
    // An identical row gets no new stamp, so reading the same record twice does not report it as
    // changed.
    if (same_row(state.rows[it->second], row)) return;
    state.rows[it->second] = std::move(row);
    mark_row_changed(state, it->second);
    return;
  }
  const std::size_t position = state.rows.size();
  // The id is copied into the index before the row is moved away on the next line.
  state.index.emplace(row.id, position);
  state.rows.push_back(std::move(row));
  mark_row_changed(state, position);
}

// Marks rows still running as failed, for when the work behind them can no longer finish.
void settle_running_rows(ConversationState& state) {
  std::vector<std::size_t> candidates = std::move(state.maybe_running);
  state.maybe_running.clear();
  std::sort(candidates.begin(), candidates.end());
  // A row updated several times while running is listed several times. Sorting and removing
  // duplicates visits it once and gives the stamps in row order.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (std::size_t p : candidates) {
    // The list tells what was running at the time of the change, so the current state is checked
    // again; a row that has since ended as "ok" keeps that.
    if (state.rows[p].state == "running") {
      state.rows[p].state = "failed";
      mark_row_changed(state, p);
    }
  }
}

// Stamps are left alone, so this does not affect a reader that goes by them.
std::vector<ChatRow> collect_changed_rows(ConversationState& state) {
  std::vector<ChatRow> out;
  out.reserve(state.changed.size());
  for (std::size_t p : state.changed) out.push_back(state.rows[p]);
  state.changed.clear();
  return out;
}

ChatRow text_row(std::string id, std::string_view kind, std::string_view text) {
  std::optional<std::string> stripped;
  if (kind == "user") stripped = strip_pasted_tags(text);
  // The view may point into the stripped copy, so that copy has to live as long as the view is
  // used.
  std::string_view rest = stripped ? std::string_view(*stripped) : text;
  while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
  ChatRow row{.id = std::move(id), .kind = kind == "user" ? "user" : "agent"};
  row.text = clean_and_cut(rest, kMessageLimit);
  // Measured without trailing white space, so a message of 24000 bytes and a final newline does
  // not count as cut.
  row.cut = trim_end(rest).size() > kMessageLimit;
  return row;
}

namespace {

// Rows hold their fixed words as views of static texts, never of a caller's.
std::string_view fixed_word(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (w == word) return w;
  // An unknown word becomes an empty view, so a row never keeps a reference to the caller's text.
  return {};
}

}  // namespace

ChatRow tool_row(std::string id, std::string_view title, std::string_view text, std::string_view state) {
  ChatRow row{.id = std::move(id), .kind = "tool", .state = fixed_word(state, {"running", "ok", "failed"})};
  row.text = clean_and_cut(text, kToolTextLimit);
  row.title = clean_and_cut(title, kToolTitleLimit);
  for (char& c : row.title)
    if (c == '\n') c = ' ';
  // One flag covers title and text, so a row is marked as cut when either was shortened.
  row.cut = title.size() > kToolTitleLimit || trim_end(text).size() > kToolTextLimit;
  return row;
}

ChatRow note_row(std::string id, std::string_view code, std::string text) {
  return ChatRow{.id = std::move(id), .kind = "note", .text = std::move(text),
                 .code = fixed_word(code, {"login", "interrupted", "no-answer"})};
}

// Removes the markers around pasted text and keeps the text itself. Gives nullopt when there is no
// opening marker, so the caller can go on with the original without a copy.
std::optional<std::string> strip_pasted_tags(std::string_view text) {
  constexpr std::string_view kOpen = "<pasted_content id=\"";
  constexpr std::string_view kClose = "</pasted_content id=\"";
  if (text.find(kOpen) == std::string_view::npos) return std::nullopt;
  std::string out;
  std::string_view rest = text;
  for (;;) {
    const std::size_t open = rest.find(kOpen), close = rest.find(kClose);
    if (open == std::string_view::npos && close == std::string_view::npos) break;
    // Takes whichever marker comes first, so opening and closing markers are handled in text order
    // without being matched in pairs.
    const bool is_open = close == std::string_view::npos || (open != std::string_view::npos && open < close);
    const std::size_t at = is_open ? open : close;
    const std::size_t start = at + (is_open ? kOpen.size() : kClose.size());
    const std::size_t end_quote = rest.find("\">", start);
    if (end_quote == std::string_view::npos) break;
    const std::size_t end = end_quote + 2;
    const std::string_view marker = rest.substr(at, end - at);
    // Something this long or spread over lines is not taken for a marker. The loop stops there,
    // and the remainder is kept as written.
    if (marker.size() > 63 || marker.find('\n') != std::string_view::npos) break;
    std::string_view before = rest.substr(0, at);
    // The newline before a closing marker and the one after an opening marker go with the markers,
    // so "foo" pasted on its own line comes out as just "foo".
    if (!is_open && before.ends_with('\n')) before.remove_suffix(1);
    out += before;
    rest.remove_prefix(end);
    if (is_open && rest.starts_with('\n')) rest.remove_prefix(1);
  }
  out += rest;
  return out;
}

// Rebuilds unified diff text from the recorded hunks, with headers such as "@@ -3,2 +3,4 @@". The
// lines already carry their sign, which is also what the added and removed counts go by.
Diff structured_patch_diff(const json::value& result) {
  Diff diff;
  auto number = [](const json::value* v) { return v == nullptr ? std::string("null") : json::serialize(*v); };
  if (const auto* hunks = member(result, "structuredPatch"); hunks != nullptr && hunks->is_array()) {
    for (const auto& hunk : hunks->get_array()) {
      diff.text += "@@ -" + number(member(hunk, "oldStart")) + "," + number(member(hunk, "oldLines")) + " +" +
                   number(member(hunk, "newStart")) + "," + number(member(hunk, "newLines")) + " @@\n";
      if (const auto* lines = member(hunk, "lines"); lines != nullptr && lines->is_array()) {
        for (const auto& line : lines->get_array()) {
          if (!line.is_string()) continue;
          std::string_view text = line.get_string();
          diff.text += text;
          diff.text += '\n';
          if (text.starts_with('+')) ++diff.added;
          if (text.starts_with('-')) ++diff.removed;
        }
      }
    }
  }
  // A created file without hunks has its whole content shown as added lines.
  if (diff.text.empty() && str(result, "type") == "create") whole_file_hunk(diff, '+', str(result, "content"));
  return diff;
}

// Trailing slashes are ignored, so "src/lib/" gives "lib"; a path of slashes alone gives an empty
// name.
std::string path_file_name(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void attach_diff(ChatRow& row, const Diff& diff) {
  // Without added or removed lines the row keeps its title and text.
  if (diff.added + diff.removed == 0) return;
  if (row.files.size() == 1) {
    const std::string name = path_file_name(row.files[0]);
    const auto space = row.title.find(' ');
    // Shortens "Edit src/a/b.cpp" to "Edit b.cpp"; the full path stays in files. A title that does
    // not end with the file's name is left as it is.
    if (space != std::string::npos && row.title.ends_with(name)) row.title = row.title.substr(0, space) + " " + name;
  }
  row.title += "  +" + std::to_string(diff.added) + " −" + std::to_string(diff.removed);
  row.text = clean_and_cut(diff.text, kDiffLimit);
  if (trim_end(diff.text).size() > kDiffLimit) {
    row.cut = true;
    const auto last = row.text.rfind('\n');
    // Drops the last line, which the cut may have split, before adding the ellipsis on a line of
    // its own.
    row.text.resize(last == std::string::npos ? 0 : last);
    row.text += "\n…";
  }
}

namespace {

bool digits(std::string_view text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return false;
  for (std::size_t i = from; i < from + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Callers check the range with digits first; there is no bounds or character test here.
std::uint64_t number_at(std::string_view text, std::size_t from, std::size_t count) {
  std::uint64_t n = 0;
  for (std::size_t i = from; i < from + count; ++i) n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
  return n;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, which puts the leap day at the end. The first of January 1970
  // becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 is
  // 0. The division by 400 relies on years that are not negative.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = y / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::uint64_t> parse_utc_millis(std::string_view text) {
  if (text.size() < 20 || !text.ends_with('Z')) return std::nullopt;
  if (!digits(text, 0, 4) || !digits(text, 5, 2) || !digits(text, 8, 2) || !digits(text, 11, 2) ||
      !digits(text, 14, 2) || !digits(text, 17, 2))
    return std::nullopt;
  const auto year = number_at(text, 0, 4), month = number_at(text, 5, 2);
  if (year < 1970 || month < 1 || month > 12) return std::nullopt;
  const std::int64_t days = days_from_civil(static_cast<std::int64_t>(year), static_cast<std::int64_t>(month),
                                            static_cast<std::int64_t>(number_at(text, 8, 2)));
  const std::int64_t secs = days * 86400 + static_cast<std::int64_t>(number_at(text, 11, 2) * 3600 +
                                                                     number_at(text, 14, 2) * 60 + number_at(text, 17, 2));
  // Takes the first three digits of the fraction, so "1970-01-01T00:00:01.250Z" gives 1250. With
  // fewer than three the milliseconds are 0.
  const std::uint64_t millis = digits(text, 20, 3) ? number_at(text, 20, 3) : 0;
  // Day 00 of January 1970 comes to -86400 seconds, which would wrap to a huge time in the
  // unsigned cast below.
  if (secs < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs) * 1000 + millis;
}

std::string humanize_type_name(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  bool first = true;
  while (pos < name.size()) {
    auto cp = utf8::next(name, pos);
    // Each later capital starts a new lower-case word, so "WebSearch" becomes "Web search". The
    // first character and invalid bytes are copied unchanged.
    if (!first && cp.valid && u_isupper(static_cast<UChar32>(cp.value))) {
      out += ' ';
      utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp.value))));
    } else {
      out.append(name.substr(pos, cp.length));
    }
    first = false;
    pos += cp.length;
  }
  return out;
}

}  // namespace corvanel::history
