/*
 * Serves the preview window's HTTP connections and carries each admitted request to the computer.
 * serve_preview_connections spawns one task per connection, which reads heads in a loop and passes
 * each to handle_preview_request. There the request goes out over a link of its own, and the
 * answer is hardened before relay_message sends it to the page; a 101 answer turns into a two-way
 * byte bridge. Buffers outlive single reads because a read may take in bytes past the head, which
 * the next step must use.
 */
#include "desktop/src/preview/proxy.hpp"

#include <array>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "base/channel.hpp"
#include "base/notify.hpp"
#include "base/semaphore.hpp"
#include "base/task.hpp"
#include "desktop/src/preview/link.hpp"
#include "desktop/texts/ui_text.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using LocalSocket = asio::local::stream_protocol::socket;

namespace {

// Each awaited call gives its error back as a value instead of throwing.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kChunk = 16384;

// Copies one message, its head as it stands now and then its body as it
// comes, from a parser whose head has been read.
template <bool isRequest, class In, class Out>
asio::awaitable<bool> relay_message(In& in, beast::flat_buffer& buffer, http::parser<isRequest, http::buffer_body>& parser,
                                    Out& out) {
  // The serializer refers to the parser's own message, so changes made to the head before this
  // call are what is sent.
  http::serializer<isRequest, http::buffer_body> serializer(parser.get());
  auto [head_error, head_size] = co_await http::async_write_header(out, serializer, kTuple);
  if (head_error) co_return false;
  std::array<char, kChunk> chunk;
  auto& body = parser.get().body();
  do {
    if (!parser.is_done()) {
      body.data = chunk.data();
      body.size = chunk.size();
      auto [error, count] = co_await http::async_read(in, buffer, parser, kTuple);
      // need_buffer here means the chunk is full and more body follows, not a failure.
      if (error == http::error::need_buffer) error = {};
      if (error) co_return false;
      // The read leaves size as the room still free: 6384 of 16384 left means 10000 bytes to
      // write. data has moved forward as well and is set back to the start.
      body.size = chunk.size() - body.size;
      body.data = chunk.data();
      // Tells the serializer whether to expect another chunk; false lets it finish the body, with
      // the closing chunk if the message is chunked.
      body.more = !parser.is_done();
    } else {
      body.data = nullptr;
      body.size = 0;
    }
    auto [error, count] = co_await http::async_write(out, serializer, kTuple);
    if (error == http::error::need_buffer) error = {};
    if (error) co_return false;
  } while (!parser.is_done() && !serializer.is_done());
  co_return true;
}

// What one forwarded request holds until its answer has gone to the page.
struct Forwarded {
  std::optional<PortLink> link;
  beast::flat_buffer buffer{kPreviewReadBuffer};
  http::response_parser<http::buffer_body> response;
};

// Sends the admitted request on a stream of its own and reads the head of
// the computer's answer; false for every failure before that head.
asio::awaitable<bool> forward_preview_request(const PreviewProxy& proxy, tcp::socket& page,
                                              beast::flat_buffer& page_buffer,
                                              http::request_parser<http::buffer_body>& request, Forwarded& forwarded) {
  auto link = co_await open_port_link(*proxy.session, proxy.target_port, *proxy.clock);
  if (!link) co_return false;
  forwarded.link.emplace(std::move(*link));
  LocalSocket& far = forwarded.link->socket;
  // The whole request body goes out before the answer's head is read.
  if (!co_await relay_message(page, page_buffer, request, far)) co_return false;
  // Beast otherwise stops a body at its default limit; answers here may be of any length.
  forwarded.response.body_limit(boost::none);
  forwarded.response.header_limit(kPreviewReadBuffer);
  // An answer to HEAD may state a Content-Length but carries no body; without skip the parser
  // would wait for those bytes.
  if (request.get().method() == http::verb::head) forwarded.response.skip(true);
  auto [error, count] = co_await http::async_read_header(far, forwarded.buffer, forwarded.response, kTuple);
  if (error) co_return false;
  // A switch the page did not ask for cannot be carried.
  bool asked = request.get().count(http::field::upgrade) != 0;
  co_return forwarded.response.get().result() != http::status::switching_protocols || asked;
}

struct DirectionEnded {
  bool clean = false;
};

// Bytes one way until the reading side ends, whose end is then passed on
// as the end of the other side's sending.
template <class From, class To>
asio::awaitable<bool> copy_until_end(From& from, To& to, beast::flat_buffer& left) {
  if (left.size() > 0) {
    auto [error, count] = co_await asio::async_write(to, left.data(), kTuple);
    if (error) co_return false;
    left.consume(left.size());
  }
  std::array<char, kChunk> chunk;
  for (;;) {
    auto [error, count] = co_await from.async_read_some(asio::buffer(chunk), kTuple);
    if (count > 0) {
      auto [write_error, written] = co_await asio::async_write(to, asio::buffer(chunk.data(), count), kTuple);
      if (write_error) co_return false;
    }
    if (error == asio::error::eof) {
      boost::system::error_code ignored;
      // Only the sending half is closed, so the other direction can still bring its remaining
      // bytes.
      to.shutdown(To::shutdown_send, ignored);
      co_return true;
    }
    if (error) co_return false;
  }
}

template <class From, class To>
asio::awaitable<void> copy_direction(From& from, To& to, beast::flat_buffer& left, base::Sender<DirectionEnded> inbox) {
  bool clean = co_await copy_until_end(from, to, left);
  (void)inbox.send(DirectionEnded{clean});
  // Returning would end the race between the two directions and cancel the one still copying.
  co_await base::never();
}

asio::awaitable<void> until_bridge_ends(base::Receiver<DirectionEnded>& inbox) {
  // Two clean ends finish the bridge; a single failed one does so at once.
  for (int ended = 0; ended < 2; ++ended) {
    auto next = co_await inbox.recv();
    if (!next || !next->clean) co_return;
  }
}

// An upgraded connection, carried both ways until both ways ended or
// either failed; each side's bytes read past the head go first.
asio::awaitable<void> bridge_preview_upgrade(tcp::socket& page, beast::flat_buffer& page_left, LocalSocket& far,
                                             beast::flat_buffer& far_left) {
  auto [sender, inbox] = base::make_channel<DirectionEnded>();
  // The race only scopes the two directions: they park once done.
  auto directions = base::race(copy_direction(page, far, page_left, sender), copy_direction(far, page, far_left, sender));
  (void)co_await base::race(until_bridge_ends(inbox), std::move(directions));
}

// A failed write is ignored: the callers give up the connection after it either way.
template <class Message>
asio::awaitable<void> answer(tcp::socket& page, Message message) {
  (void)co_await http::async_write(page, message, kTuple);
}

// One request of the page; whether the connection may carry another.
asio::awaitable<bool> handle_preview_request(const PreviewProxy& proxy, tcp::socket& page,
                                             beast::flat_buffer& page_buffer,
                                             http::request_parser<http::buffer_body>& request) {
  if (!admit_preview_request(proxy, request.get().base())) {
    co_await answer(page, plain_response(403, {}));
    // The refused request's body has not been read, so the connection cannot go on to another
    // request.
    co_return false;
  }
  Forwarded forwarded;
  auto forwarding = forward_preview_request(proxy, page, page_buffer, request, forwarded);
  // The limit spans opening the link, sending the request body and reading the answer's head. An
  // empty result means time ran out, false that a step failed.
  std::optional<bool> sent = co_await base::timeout(*proxy.clock, proxy.limits.response_head, std::move(forwarding));
  if (!sent || !*sent) {
    // Nothing has gone to the page yet, so a whole 502 can still be sent.
    auto failed = plain_response(502, std::string(ui_text(ui_language(), UiKey::page_not_opened)));
    harden_preview_response(proxy, failed.base());
    co_await answer(page, std::move(failed));
    co_return false;
  }
  auto& response = forwarded.response;
  harden_preview_response(proxy, response.get().base());
  bool upgraded = response.get().result() == http::status::switching_protocols;
  if (!co_await relay_message(forwarded.link->socket, forwarded.buffer, response, page)) co_return false;
  if (upgraded) {
    co_await bridge_preview_upgrade(page, page_buffer, forwarded.link->socket, forwarded.buffer);
    co_return false;
  }
  // An answer with neither a length nor chunking ends by closing, and need_eof is true for it, so
  // the page can only see its end when this connection closes.
  co_return request.get().keep_alive() && response.get().keep_alive() && !response.need_eof();
}

// read carries the outcome because the timeout's own answer only tells whether the reading ended
// in time.
asio::awaitable<void> read_head(tcp::socket& page, beast::flat_buffer& buffer,
                                http::request_parser<http::buffer_body>& request, bool& read) {
  auto [error, count] = co_await http::async_read_header(page, buffer, request, kTuple);
  read = !error;
}

asio::awaitable<void> serve_preview_connection(tcp::socket page, base::Semaphore::Permit permit,
                                               std::shared_ptr<const PreviewProxy> proxy) {
  boost::system::error_code ignored;
  page.set_option(tcp::no_delay(true), ignored);
  // Kept across requests, since it may already hold the start of the next one; the parser reads a
  // single message and is made anew each time.
  beast::flat_buffer buffer(kPreviewReadBuffer);
  for (;;) {
    http::request_parser<http::buffer_body> request;
    request.body_limit(boost::none);
    request.header_limit(kPreviewReadBuffer);
    bool read = false;
    // This also limits idle time: a kept connection with no new request is closed after 20 seconds
    // by default.
    bool in_time = co_await base::timeout(*proxy->clock, proxy->limits.header, read_head(page, buffer, request, read));
    if (!in_time || !read) break;
    if (!co_await handle_preview_request(*proxy, page, buffer, request)) break;
  }
  page.shutdown(tcp::socket::shutdown_send, ignored);
  (void)permit;
}

}  // namespace

asio::awaitable<void> serve_preview_connections(tcp::acceptor& listener, std::shared_ptr<const PreviewProxy> proxy) {
  // Declared before connections and so destroyed after the tasks that hold its permits.
  base::Semaphore permits(kPreviewConnections);
  base::TaskSet connections;
  for (;;) {
    auto [error, socket] = co_await listener.async_accept(kTuple);
    if (error == asio::error::would_block || error == asio::error::try_again) continue;
    if (error) co_return;
    std::optional<base::Semaphore::Permit> permit = permits.try_acquire();
    // With 64 connections open, the 65th is closed at once rather than queued.
    if (!permit) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    connections.spawn(listener.get_executor(), serve_preview_connection(std::move(socket), std::move(*permit), proxy));
  }
}

}  // namespace corvanel::desktop
