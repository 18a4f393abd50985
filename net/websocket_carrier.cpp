#include "net/websocket_carrier.hpp"

#include <utility>

namespace corvanel::net {

namespace asio = boost::asio;

namespace {

class WebSocketIncoming final : public CarrierIncoming {
 public:
  WebSocketIncoming(std::shared_ptr<WebSocket> socket, RefusedFlag refused)
      : socket_(std::move(socket)), refused_(std::move(refused)) {}

  asio::awaitable<Received> next() override {
    hop_ = false;
    if (!socket_) co_return carrier_ended();
    auto item = co_await socket_->read();
    if (!item) {
      socket_.reset();
      co_return std::move(item).error();
    }
    if (!item->has_value()) {
      socket_.reset();
      co_return carrier_ended();
    }
    WsMessage& message = **item;
    switch (message.kind) {
      case WsKind::Binary:
        co_return std::optional<Bytes>(std::move(message.data));
      case WsKind::Close:
        if (message.close_code == kClosePolicy) refused_->store(true);
        socket_.reset();
        co_return carrier_ended();
      case WsKind::Text:
      case WsKind::Ping:
      case WsKind::Pong:
        break;
    }
    hop_ = true;
    co_return std::optional<Bytes>(Bytes());
  }

  bool last_from_hop() const override { return hop_; }

 private:
  std::shared_ptr<WebSocket> socket_;
  RefusedFlag refused_;
  bool hop_ = false;
};

class WebSocketOutgoing final : public CarrierOutgoing {
 public:
  explicit WebSocketOutgoing(std::shared_ptr<WebSocket> socket) : socket_(std::move(socket)) {}

  // Beast writes each message whole, so there is nothing to wait for or flush.
  asio::awaitable<Result<void>> ready() override { co_return Result<void>(); }
  asio::awaitable<Result<void>> flush() override { co_return Result<void>(); }

  // A keep-alive goes out twice: the empty binary message reaches the far end
  // and shows it this end is alive; the ping's pong comes from the relay, and
  // it is all this end hears while an idle older peer, which sends pings only,
  // says nothing.
  asio::awaitable<Result<void>> send(Bytes message) override {
    if (message.empty()) {
      auto pinged = co_await socket_->ping();
      if (!pinged) co_return pinged;
    }
    co_return co_await socket_->send_binary(message);
  }

  asio::awaitable<Result<void>> close() override { return socket_->close(); }

 private:
  std::shared_ptr<WebSocket> socket_;
};

}  // namespace

Carrier websocket_carrier(WebSocket socket) {
  auto shared = std::make_shared<WebSocket>(std::move(socket));
  Carrier carrier;
  carrier.incoming = std::make_unique<WebSocketIncoming>(shared, carrier.refused);
  carrier.outgoing = std::make_unique<WebSocketOutgoing>(shared);
  return carrier;
}

}  // namespace corvanel::net
