#pragma once
// Following a computer's terminal list on an open control stream: the list
// request sent once, its reply and the complete `terms` events taken as
// lists, and the request sent again when an event says only that the list
// changed. Every other message is handed back for the caller to read.

#include <cstdint>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "net/session.hpp"

namespace corvanel::device {

inline constexpr const char* kCannotList = "cannot list terminals";
inline constexpr const char* kInvalidList = "invalid terminal list";

struct TermListFollower {
  net::SessionStream stream;
  std::uint64_t id = 0;
  Bytes request;  // as first sent, sent again unchanged
  bool outstanding = false;
  Bytes pieces;  // a message whose last piece has not come yet
};

struct TermList {
  boost::json::array terms;
};
struct OtherMessage {
  boost::json::value message;
  // As it came, for readers that must see what the parsed value drops (a
  // member given twice).
  std::string text;
};
using TermListItem = std::variant<TermList, OtherMessage>;

// Sends {"id":<id>,"op":"list","parts":true}; the send's error text on failure.
boost::asio::awaitable<Result<TermListFollower>> start_term_list(net::SessionStream stream, std::uint64_t id);

// The next list or other message. Errors: "connection closed" (net::kConnectionClosed), a receive
// error's text, a message that is not JSON ("{} at line {} column {}"),
// the list reply's own error or "cannot list terminals", "invalid terminal
// list", or the text of a failed resend.
boost::asio::awaitable<Result<TermListItem>> next_term_list(TermListFollower& follower);

}  // namespace corvanel::device
