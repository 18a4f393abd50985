/*
 * Runs the list conversation on one stream. start_term_list sends the request and returns a
 * follower, which the caller then passes to next_term_list again and again, getting one item or
 * error from each call. A received piece is acknowledged, joined to those before it, parsed once
 * the message is whole, and then sorted into reply, event or other message. The follower carries
 * what must last between calls: the unfinished message and whether a request is still unanswered.
 */
#include "device/term_list.hpp"

#include <string_view>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/stream_parser.hpp>

#include "net/pieces.hpp"
#include "net/ways.hpp"

namespace corvanel::device {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The parser's own text, with the line and column where it stopped.
Result<json::value> parse_message(const Bytes& message) {
  std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
  json::stream_parser parser;
  boost::system::error_code error;
  std::size_t taken = parser.write_some(text.data(), text.size(), error);
  // Text that breaks off early, such as `{"re":1`, raises no error while it is written; finish is
  // what reports it as incomplete.
  if (!error) parser.finish(error);
  if (!error) return parser.release();
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < taken && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return fail(error.message() + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

bool is_reply_to(const json::object& message, std::uint64_t id) {
  const json::value* re = message.if_contains("re");
  if (re == nullptr) return false;
  if (re->is_uint64()) return re->get_uint64() == id;
  // The sign is checked before the cast, since -1 would otherwise turn into the largest 64-bit
  // number. A `re` that is a string, such as "1", never matches.
  return re->is_int64() && re->get_int64() >= 0 && static_cast<std::uint64_t>(re->get_int64()) == id;
}

Result<TermListItem> taken_list(const json::value* value) {
  if (value == nullptr || !value->is_array()) return fail(kInvalidList);
  return TermListItem(TermList{value->get_array()});
}

}  // namespace

asio::awaitable<Result<TermListFollower>> start_term_list(net::SessionStream stream, std::uint64_t id) {
  // The request is built once and kept. As a resend carries the same id, is_reply_to recognises
  // the later replies too.
  TermListFollower follower{std::move(stream), id,
                            bytes_of(R"({"id":)" + std::to_string(id) + R"(,"op":"list","parts":true})"), false, {}};
  auto sent = co_await follower.stream.stream_send(follower.request);
  if (!sent) co_return fail(sent.error().message());
  follower.outstanding = true;
  co_return std::move(follower);
}

// The follower is held by reference across the waits, so it must stay alive until this completes.
asio::awaitable<Result<TermListItem>> next_term_list(TermListFollower& follower) {
  for (;;) {
    std::optional<net::StreamEvent> event = co_await follower.stream.stream_recv();
    if (!event || std::holds_alternative<net::StreamClosed>(*event)) co_return fail(net::kConnectionClosed);
    if (auto* reset = std::get_if<net::StreamReset>(&*event)) co_return fail(reset->reason);
    // Closed and reset have returned above, so the event holds data here.
    Bytes& piece = std::get<net::StreamData>(*event).bytes;
    // The credit goes back before the message is read any further.
    follower.stream.ack(piece.size());
    // No value means that more pieces are to come; what has arrived stays in the follower, even
    // between calls. The piece is moved away here, so its size had to be read before.
    std::optional<Bytes> whole = net::join_pieces(follower.pieces, std::move(piece));
    if (!whole) continue;
    auto parsed = parse_message(*whole);
    if (!parsed) co_return std::move(parsed).error();
    json::value message = std::move(*parsed);
    // Moves `message` out, which leaves `object` of no further use, so each call is returned at
    // once.
    auto other = [&] { return TermListItem(OtherMessage{std::move(message), std::string(whole->begin(), whole->end())}); };
    if (!message.is_object()) co_return other();
    const json::object& object = message.get_object();
    if (is_reply_to(object, follower.id)) {
      const json::value* ok = object.if_contains("ok");
      if (ok && ok->is_bool() && ok->get_bool()) {
        follower.outstanding = false;
        co_return taken_list(object.if_contains("data"));
      }
      const json::value* error = object.if_contains("error");
      if (error && error->is_string()) co_return fail(std::string(error->get_string()));
      co_return fail(kCannotList);
    }
    const json::value* ev = object.if_contains("ev");
    if (ev && ev->is_string() && ev->get_string() == "terms") {
      const json::value* complete = object.if_contains("complete");
      // The event brings the list itself, so nothing is sent, and `outstanding` stays as it is: a
      // request still open will get its own reply.
      if (complete && complete->is_bool() && complete->get_bool()) co_return taken_list(object.if_contains("terms"));
      // Only word of a change: ask for the list unless an ask is still open.
      if (follower.outstanding) continue;
      auto sent = co_await follower.stream.stream_send(follower.request);
      if (!sent) co_return fail(sent.error().message());
      follower.outstanding = true;
      continue;
    }
    co_return other();
  }
}

}  // namespace corvanel::device
