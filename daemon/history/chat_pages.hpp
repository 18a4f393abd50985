#pragma once
// The pages of the chat stream built from what a conversation read gives:
// the first page of the newest rows, the rows still to come as earlier
// pieces, the rows held back until the device asks for more, and the
// answers to a more request. Pure: the stream's task sends what this makes.

#include <cstddef>
#include <optional>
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

struct ChatPaging {
  // Before what the device shows, still to go out as earlier pieces; oldest first.
  std::vector<ChatRow> pending_rows;
  // Held back until the device asks for more; oldest first.
  std::vector<ChatRow> older_rows;
};

// Where the newest rows that fit in `budget` bytes of JSON start (the
// newest row always fits). `rows` must not be empty.
std::size_t fitting_tail_start(const std::vector<ChatRow>& rows, std::size_t budget);

// The row pages of one read; `reset` tells the caller the read started over
// (a `none` or an `agent`), so the fresh-pass values are to be sent again.
struct RowPages {
  std::vector<std::string> pages;
  bool fresh = false;
};
RowPages row_pages(ChatPaging& paging, ConversationRead read, bool latest);

// The next earlier piece; pending_rows must not be empty.
std::string earlier_piece(ChatPaging& paging);
// A page to send at once when nothing is held back; else the newest held
// rows move to the front of pending_rows and nothing is sent.
std::optional<std::string> take_more(ChatPaging& paging);

std::string none_page(std::string_view none, std::string_view why);
// Puts the fresh-pass prefix right after the page's opening "{".
void put_fresh_prefix(std::string& page, const boost::json::value& settings, std::size_t pending);

// Compact JSON with every object's keys in sorted order.
std::string sorted_json(const boost::json::value& value);
std::size_t row_json_length(const ChatRow& row);

}  // namespace corvanel::history
