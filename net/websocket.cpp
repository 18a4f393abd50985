#include "net/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <mutex>
#include <tuple>
#include <utility>

#include "base/notify.hpp"
#include "base/task.hpp"
#include "net/outside_address.hpp"

namespace corvanel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Data messages read ahead of the consumer; control messages never wait.
constexpr std::size_t kReadAhead = 4;

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

// What both kinds of connection share: the queue the reader fills, and the
// strand every Beast operation runs on.
struct WebSocket::Impl : std::enable_shared_from_this<WebSocket::Impl> {
  using Strand = asio::strand<asio::any_io_executor>;

  explicit Impl(Strand s) : strand(std::move(s)) {}
  virtual ~Impl() = default;

  virtual asio::awaitable<error_code> read_message(beast::flat_buffer& into, bool& text,
                                                   websocket::close_reason& closed) = 0;
  virtual asio::awaitable<error_code> write(ByteView data, bool text) = 0;
  virtual asio::awaitable<error_code> ping(ByteView payload) = 0;
  virtual asio::awaitable<error_code> close(const websocket::close_reason& reason) = 0;
  // Closes the socket under the connection; whatever is pending ends.
  void drop() {
    {
      std::lock_guard lock(mutex);
      dropped = true;
    }
    room.notify_one();
    close_socket();
  }
  virtual void close_socket() = 0;

  void push(Result<std::optional<WsMessage>> item, bool data) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(item));
      if (data) ++data_queued;
    }
    arrived.notify_one();
  }

  void push_control(WsKind kind, std::string_view payload) {
    push(std::optional<WsMessage>(WsMessage{kind, to_bytes(payload), 0}), false);
  }

  asio::awaitable<void> reader() {
    auto self = shared_from_this();
    for (;;) {
      for (;;) {
        {
          std::lock_guard lock(mutex);
          if (dropped) break;
          if (data_queued < kReadAhead) break;
        }
        co_await room.notified();
      }
      {
        std::lock_guard lock(mutex);
        if (dropped) break;
      }
      beast::flat_buffer buffer;
      bool text = false;
      websocket::close_reason closed;
      error_code ec = co_await read_message(buffer, text, closed);
      if (ec == websocket::error::closed) {
        WsMessage close{WsKind::Close,
                        to_bytes(std::string_view(closed.reason.data(), closed.reason.size())),
                        static_cast<std::uint16_t>(closed.code)};
        push(std::optional<WsMessage>(std::move(close)), false);
        break;
      }
      if (ec == asio::error::operation_aborted) break;  // dropped, or our own close
      // The other side went without a close: the end of the link, which
      // readers tell apart from a fault in what it sent.
      if (ec == asio::error::eof || ec == asio::error::connection_reset ||
          ec == asio::ssl::error::stream_truncated) {
        break;
      }
      if (ec == websocket::error::message_too_big) {
        push(fail("message over the limit of " + std::to_string(kMaxWsMessage) + " bytes"), false);
        break;
      }
      if (ec) {
        push(fail(ec.message()), false);
        break;
      }
      auto view = buffer.cdata();
      Bytes data(static_cast<const std::uint8_t*>(view.data()),
                 static_cast<const std::uint8_t*>(view.data()) + view.size());
      push(std::optional<WsMessage>(
               WsMessage{text ? WsKind::Text : WsKind::Binary, std::move(data), 0}),
           true);
    }
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    arrived.notify_one();
  }

  asio::awaitable<Result<std::optional<WsMessage>>> take() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        if (!queue.empty()) {
          auto item = std::move(queue.front());
          queue.pop_front();
          bool was_data = item.ok() && item->has_value() &&
                          ((*item)->kind == WsKind::Binary || (*item)->kind == WsKind::Text);
          if (was_data) --data_queued;
          lock.unlock();
          if (was_data) room.notify_one();
          co_return item;
        }
        if (ended) co_return std::optional<WsMessage>();
      }
      co_await arrived.notified();
    }
  }

  // The parameters keep the connection and the operation alive in the frame.
  template <class Op>
  static asio::awaitable<error_code> run_op(std::shared_ptr<Impl> self, Op op) {
    co_return co_await op(*self);
  }

  // Runs one Beast operation on the strand and waits for it.
  template <class Op>
  asio::awaitable<Result<void>> on_strand(Op op) {
    asio::awaitable<error_code> run = run_op(shared_from_this(), std::move(op));
    error_code ec = co_await base::run_on(strand, std::move(run));
    if (ec) co_return fail(ec.message());
    co_return Result<void>();
  }

  Strand strand;
  std::optional<tcp::endpoint> local;
  std::mutex mutex;
  std::deque<Result<std::optional<WsMessage>>> queue;
  std::size_t data_queued = 0;
  bool ended = false;
  bool dropped = false;
  base::Notify arrived;
  base::Notify room;
};

namespace {

// The layer right under the WebSocket: reads and writes go to `Inner`, and
// it tells Beast how the connection ends. After a closing handshake the
// peer's own end is waited for, as usual. After a fault in what the peer sent
// (bad framing, a message over the limit) Beast would wait for it too, and a
// peer that keeps the connection open would hold the failed read as long as
// it likes: there the socket is closed at once and the read fails with its
// own error.
template <class Inner>
class EndingLayer {
 public:
  using executor_type = typename Inner::executor_type;
  using next_layer_type = Inner;

  template <class... Args>
  explicit EndingLayer(Args&&... args) : inner_(std::forward<Args>(args)...) {}

  Inner& next_layer() { return inner_; }
  const Inner& next_layer() const { return inner_; }
  executor_type get_executor() { return inner_.get_executor(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return inner_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return inner_.async_write_some(buffers, std::forward<Token>(token));
  }

  // Set once a Close has gone out or come in.
  bool closing_handshake = false;

 private:
  Inner inner_;
};

// Found by Beast through the layer's type.
template <class Inner, class Handler>
void async_teardown(beast::role_type role, EndingLayer<Inner>& layer, Handler&& handler) {
  if (layer.closing_handshake) {
    using websocket::async_teardown;
    async_teardown(role, layer.next_layer(), std::forward<Handler>(handler));
    return;
  }
  error_code ignored;
  beast::get_lowest_layer(layer).socket().close(ignored);
  asio::post(layer.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), error_code()));
}

template <class Transport>
struct ImplOf final : WebSocket::Impl {
  template <class... Args>
  ImplOf(Strand s, Args&&... args) : Impl(s), ws(std::forward<Args>(args)...) {}

  Transport& transport() { return ws.next_layer().next_layer(); }

  // Set once the handshake is done, before the reader starts.
  void prepare() {
    error_code ec;
    auto endpoint = beast::get_lowest_layer(ws).socket().local_endpoint(ec);
    if constexpr (std::is_same_v<decltype(endpoint), tcp::endpoint>) {
      if (!ec) local = endpoint;
    }
    ws.auto_fragment(false);
    ws.read_message_max(kMaxWsMessage);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) push_control(WsKind::Ping, payload);
      if (kind == websocket::frame_type::pong) push_control(WsKind::Pong, payload);
      if (kind == websocket::frame_type::close) ws.next_layer().closing_handshake = true;
    });
  }

  asio::awaitable<error_code> read_message(beast::flat_buffer& into, bool& text,
                                           websocket::close_reason& closed) override {
    auto [ec, n] = co_await ws.async_read(into, asio::as_tuple(asio::use_awaitable));
    (void)n;
    text = ws.got_text();
    if (ec == websocket::error::closed) closed = ws.reason();
    co_return ec;
  }

  asio::awaitable<error_code> write(ByteView data, bool text) override {
    ws.text(text);
    auto [ec, n] = co_await ws.async_write(asio::buffer(data.data(), data.size()),
                                           asio::as_tuple(asio::use_awaitable));
    (void)n;
    co_return ec;
  }

  asio::awaitable<error_code> ping(ByteView payload) override {
    websocket::ping_data data(reinterpret_cast<const char*>(payload.data()),
                              std::min(payload.size(), websocket::ping_data::static_capacity));
    auto [ec] = co_await ws.async_ping(data, asio::as_tuple(asio::use_awaitable));
    co_return ec;
  }

  asio::awaitable<error_code> close(const websocket::close_reason& reason) override {
    ws.next_layer().closing_handshake = true;
    auto [ec] = co_await ws.async_close(reason, asio::as_tuple(asio::use_awaitable));
    co_return ec;
  }

  void close_socket() override {
    asio::dispatch(strand, [self = shared_from_this(), this] {
      error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
  }

  websocket::stream<EndingLayer<Transport>> ws;
};

using PlainImpl = ImplOf<beast::tcp_stream>;
using TlsImpl = ImplOf<beast::ssl_stream<beast::tcp_stream>>;
using UnixImpl = ImplOf<beast::basic_stream<asio::local::stream_protocol>>;

// Starts the reader of a connection whose handshake is done.
template <class I>
WebSocket open(std::shared_ptr<I> impl) {
  impl->prepare();
  asio::co_spawn(impl->strand, impl->reader(), asio::detached);
  return WebSocket(std::move(impl));
}

std::string error_text(const error_code& ec) { return ec.message(); }

}  // namespace

WebSocket::WebSocket(std::shared_ptr<WebSocket::Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->drop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
WebSocket::~WebSocket() {
  if (impl_) impl_->drop();
}

asio::awaitable<Result<std::optional<WsMessage>>> WebSocket::read() { return impl_->take(); }

asio::awaitable<Result<void>> WebSocket::send_binary(ByteView data) {
  return impl_->on_strand([data](Impl& impl) { return impl.write(data, false); });
}

asio::awaitable<Result<void>> WebSocket::send_text(std::string_view text) {
  return impl_->on_strand([data = as_bytes(text)](Impl& impl) { return impl.write(data, true); });
}

asio::awaitable<Result<void>> WebSocket::ping(ByteView payload) {
  return impl_->on_strand([payload](Impl& impl) { return impl.ping(payload); });
}

asio::awaitable<Result<void>> WebSocket::close(std::uint16_t code, std::string_view reason) {
  websocket::close_reason why;
  if (code != 0) {
    why.code = code;
    why.reason.assign(reason.data(), std::min(reason.size(), why.reason.max_size()));
  }
  return impl_->on_strand([why](Impl& impl) { return impl.close(why); });
}

std::optional<tcp::endpoint> WebSocket::local_endpoint() const { return impl_->local; }

Result<WsAddress> ws_address(std::string_view url) {
  auto parsed = read_outside_address(url);
  if (!parsed) return std::move(parsed).error();
  WsAddress address;
  address.scheme = std::string(parsed->scheme());
  address.host = parsed->host_address();
  address.port = !parsed->port().empty() ? std::string(parsed->port())
                                          : (address.scheme == "wss" ? "443" : "80");
  address.host_field = std::string(parsed->encoded_host_and_port());
  address.target = std::string(parsed->encoded_target());
  if (address.target.empty() || address.target.front() != '/') address.target.insert(0, "/");
  return address;
}

std::optional<std::string_view> WsHandshakeError::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (beast::iequals(field, name)) return std::string_view(value);
  }
  return std::nullopt;
}

asio::awaitable<Result<WebSocket, WsHandshakeError>> websocket_handshake(tcp::socket connected,
                                                                         WsClientRequest request,
                                                                         asio::ssl::context* tls) {
  // Every operation on the connection, Beast's own included, runs on its strand.
  auto strand = asio::make_strand(connected.get_executor());
  error_code ec;
  auto protocol = connected.local_endpoint(ec).protocol();
  if (ec) co_return WsHandshakeError{error_text(ec)};
  tcp::socket socket(strand);
  socket.assign(protocol, connected.release(), ec);
  if (ec) co_return WsHandshakeError{error_text(ec)};

  // Beast's request, less its User-Agent: nothing is sent beyond what the
  // upgrade needs and the credential.
  auto decorate = [authorization = request.authorization](websocket::request_type& upgrade) {
    upgrade.erase(http::field::user_agent);
    if (!authorization.empty()) upgrade.set(http::field::authorization, authorization);
  };
  using Outcome = std::tuple<error_code, std::shared_ptr<WebSocket::Impl>, websocket::response_type>;
  auto handshake = [&]() -> asio::awaitable<Outcome> {
    websocket::response_type answer;
    auto upgrade = [&](auto& impl) -> asio::awaitable<error_code> {
      impl->ws.set_option(websocket::stream_base::decorator(decorate));
      auto [ec] = co_await impl->ws.async_handshake(answer, request.host_field, request.target,
                                                    asio::as_tuple(asio::use_awaitable));
      co_return ec;
    };
    if (tls == nullptr) {
      auto impl = std::make_shared<PlainImpl>(strand, std::move(socket));
      error_code ec = co_await upgrade(impl);
      co_return Outcome(ec, ec ? nullptr : impl, std::move(answer));
    }
    auto impl = std::make_shared<TlsImpl>(strand, std::move(socket), *tls);
    auto& ssl = impl->transport();
    // Server names go in SNI; addresses do not.
    error_code not_address;
    (void)asio::ip::make_address(request.host, not_address);
    if (not_address && !SSL_set_tlsext_host_name(ssl.native_handle(), request.host.c_str()))
      co_return Outcome(error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()),
                        nullptr, std::move(answer));
    ssl.set_verify_mode(asio::ssl::verify_peer);
    ssl.set_verify_callback(asio::ssl::host_name_verification(request.host));
    auto [ec] = co_await ssl.async_handshake(asio::ssl::stream_base::client,
                                             asio::as_tuple(asio::use_awaitable));
    if (!ec) ec = co_await upgrade(impl);
    co_return Outcome(ec, ec ? nullptr : impl, std::move(answer));
  };
  auto [handshake_ec, impl, answer] = co_await base::run_on(strand, handshake());
  if (handshake_ec == websocket::error::upgrade_declined) {
    WsHandshakeError declined{error_text(handshake_ec), answer.result_int(), {}};
    for (const auto& field : answer)
      declined.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    co_return declined;
  }
  if (handshake_ec) co_return WsHandshakeError{error_text(handshake_ec)};
  if (tls != nullptr) co_return open(std::static_pointer_cast<TlsImpl>(impl));
  co_return open(std::static_pointer_cast<PlainImpl>(impl));
}

asio::awaitable<Result<WebSocket, WsHandshakeError>> websocket_handshake(asio::local::stream_protocol::socket connected,
                                                                         WsClientRequest request) {
  auto strand = asio::make_strand(connected.get_executor());
  error_code ec;
  asio::local::stream_protocol::socket socket(strand);
  socket.assign(asio::local::stream_protocol(), connected.release(), ec);
  if (ec) co_return WsHandshakeError{error_text(ec)};
  auto decorate = [](websocket::request_type& upgrade) { upgrade.erase(http::field::user_agent); };
  auto impl = std::make_shared<UnixImpl>(strand, std::move(socket));
  auto handshake = [&]() -> asio::awaitable<std::pair<error_code, websocket::response_type>> {
    websocket::response_type answer;
    impl->ws.set_option(websocket::stream_base::decorator(decorate));
    auto [ec] = co_await impl->ws.async_handshake(answer, request.host_field, request.target,
                                                  asio::as_tuple(asio::use_awaitable));
    co_return std::pair(ec, std::move(answer));
  };
  auto [handshake_ec, answer] = co_await base::run_on(strand, handshake());
  if (handshake_ec) co_return WsHandshakeError{error_text(handshake_ec), answer.result_int(), {}};
  co_return open(impl);
}

asio::awaitable<Result<WebSocket>> connect_websocket(std::string_view url,
                                                     asio::ssl::context* tls) {
  auto address = ws_address(url);
  if (!address) co_return fail("invalid address " + std::string(url) + ": " + address.error().message);
  bool secure = address->scheme == "wss";
  if (!secure && address->scheme != "ws")
    co_return fail("invalid address " + std::string(url) + ": not a ws or wss address");
  if (secure && tls == nullptr) co_return fail("no TLS settings for " + std::string(url));

  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(address->host, address->port, asio::as_tuple(asio::use_awaitable));
  if (resolve_ec) co_return fail(error_text(resolve_ec));
  tcp::socket socket(executor);
  auto [connect_ec, endpoint] =
      co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
  (void)endpoint;
  if (connect_ec) co_return fail(error_text(connect_ec));
  WsClientRequest request{address->host, address->host_field, address->target, {}};
  auto opened = co_await websocket_handshake(std::move(socket), std::move(request), secure ? tls : nullptr);
  if (!opened) co_return fail(std::move(opened).error().text);
  co_return std::move(opened).value();
}

asio::awaitable<Result<AcceptedWebSocket>> accept_websocket(tcp::socket arrived,
                                                            asio::ssl::context* tls) {
  // Every operation on the connection, Beast's own included, runs on its strand.
  auto strand = asio::make_strand(arrived.get_executor());
  error_code ec;
  auto protocol = arrived.local_endpoint(ec).protocol();
  if (ec) co_return fail(error_text(ec));
  tcp::socket socket(strand);
  socket.assign(protocol, arrived.release(), ec);
  if (ec) co_return fail(error_text(ec));
  using Handshake = std::tuple<error_code, std::shared_ptr<WebSocket::Impl>, std::string, std::string>;
  auto handshake = [&]() -> asio::awaitable<Handshake> {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto done = [&](error_code ec, std::shared_ptr<WebSocket::Impl> impl) {
      return Handshake(ec, ec ? nullptr : std::move(impl), std::string(request.target()),
                       std::string(request[http::field::host]));
    };
    auto finish = [&](auto& impl, auto& stream) -> asio::awaitable<error_code> {
      auto [read_ec, n] =
          co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (read_ec) co_return read_ec;
      if (!websocket::is_upgrade(request))
        co_return error_code(websocket::error::no_connection_upgrade);
      auto [ec] = co_await impl->ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
      co_return ec;
    };
    if (tls == nullptr) {
      auto impl = std::make_shared<PlainImpl>(strand, std::move(socket));
      error_code ec = co_await finish(impl, impl->transport());
      co_return done(ec, impl);
    }
    auto impl = std::make_shared<TlsImpl>(strand, std::move(socket), *tls);
    auto [ec] = co_await impl->transport().async_handshake(asio::ssl::stream_base::server,
                                                               asio::as_tuple(asio::use_awaitable));
    if (!ec) ec = co_await finish(impl, impl->transport());
    co_return done(ec, impl);
  };
  auto [handshake_ec, impl, target, host] = co_await base::run_on(strand, handshake());
  if (handshake_ec) co_return fail(error_text(handshake_ec));
  if (tls != nullptr)
    co_return AcceptedWebSocket{open(std::static_pointer_cast<TlsImpl>(impl)), target, host};
  co_return AcceptedWebSocket{open(std::static_pointer_cast<PlainImpl>(impl)), target, host};
}

}  // namespace corvanel::net
