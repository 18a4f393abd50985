#pragma once
// The pages of the chat stream built from what a conversation view holds:
// what each read told every stream that shares the view, what is new to
// one of them, the first page of the newest rows, the rows still to come as
// earlier pieces, the rows held back until the device asks for more, and
// the answers to a more request. Pure: the stream's task sends what this
// makes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "daemon/history/chat_row.hpp"
#include "daemon/history/conversation_view.hpp"

namespace corvanel::history {

// Row bytes of one page, and of the piece that fits the window.
inline constexpr std::size_t kPageRowBytes = 8000;
// Rows sent when a conversation starts, and moved by each more request.
inline constexpr std::size_t kShownRows = 300;

// Where the held rows lie in the view's rows: [0, older) until the device
// asks for more, [older, pending_end) still to go out as earlier pieces.
// Indexes, not copies: a held row goes out as it reads when it is sent.
struct ChatPaging {
  std::size_t older = 0;
  std::size_t pending_end = 0;
  std::size_t pending() const { return pending_end - older; }
};

// Where the newest rows that fit in `budget` bytes of JSON start (the
// newest row always fits). `rows` must not be empty.
std::size_t fitting_tail_start(std::span<const ChatRow> rows, std::size_t budget);

// What the reads of one view told, kept beside the view for every stream
// that follows it; each read is noted once, by whichever stream made it.
struct ViewNews {
  // Moves on whenever a read started over or gave a `none`.
  std::uint64_t generation = 0;
  std::optional<std::string> none;
  std::string why;
  std::string agent;
  std::string doing;
  // Moves on when a read caught up with rows before what was given.
  std::uint64_t catch_ups = 0;
  std::size_t earlier = 0;
};
void note_read(ViewNews& news, const ConversationRead& read);

// What one stream has taken of a shared view.
struct ViewCursor {
  std::optional<std::uint64_t> generation;
  std::uint64_t catch_ups = 0;
  std::uint64_t seen = 0;
  std::string doing;
};
// The cursor has taken the view's latest start and catch-up, so the
// paging's indexes point into the view's rows.
bool cursor_current(const ViewNews& news, const ViewCursor& cursor);

// What is new to one stream since its cursor last moved.
struct FollowedRead {
  // The view started over (or the cursor is new): every row is new.
  std::optional<std::string> agent;
  std::optional<std::string> none;
  std::string why;
  std::optional<std::string> doing;
  // Positions of the rows changed since, in order.
  std::vector<std::size_t> changed;
  // Rows put before every row taken so far.
  std::size_t earlier = 0;
};
FollowedRead follow_view(const ViewNews& news, const ConversationState& state, ViewCursor& cursor);

// The row pages of what a stream took; `fresh` tells the caller it started
// over (a `none` or an `agent`), so the fresh-pass values are to be sent
// again. `rows` are the view's rows.
struct RowPages {
  std::vector<std::string> pages;
  bool fresh = false;
};
RowPages row_pages(ChatPaging& paging, const std::vector<ChatRow>& rows, const FollowedRead& read, bool latest);

// The next earlier piece; paging.pending() must not be 0.
std::string earlier_piece(ChatPaging& paging, const std::vector<ChatRow>& rows);
// A page to send at once when nothing is held back; else the newest held
// rows join the pending ones and nothing is sent.
std::optional<std::string> take_more(ChatPaging& paging);

std::string none_page(std::string_view none, std::string_view why);
// Puts the fresh-pass prefix right after the page's opening "{".
void put_fresh_prefix(std::string& page, const boost::json::value& settings, std::size_t pending);

// Compact JSON with every object's keys in sorted order.
std::string sorted_json(const boost::json::value& value);
std::size_t row_json_length(const ChatRow& row);

}  // namespace corvanel::history
