#pragma once
// A device on the project's own session layer: it runs the Noise handshake
// as initiator over a framed byte stream, starts its session, opens streams
// and speaks the control protocol (requests whole or in pieces, answers and
// events joined from pieces).

#include <boost/asio/awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/clock.hpp"
#include "core/noise.hpp"
#include "net/byte_stream.hpp"
#include "net/frame.hpp"
#include "net/pieces.hpp"
#include "net/session.hpp"

namespace corvanel::daemon::testing {

namespace asio = boost::asio;
namespace json = boost::json;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs the handshake over the two halves of a byte stream and starts the
// device's session on them; nothing when the computer does not answer.
inline asio::awaitable<std::optional<net::Session>> connect_device(std::unique_ptr<net::ByteReader> reader,
                                                                   std::unique_ptr<net::ByteWriter> writer,
                                                                   const Key& computer_public, base::Clock& clock) {
  auto device = noise::Keypair::generate().value();
  auto started = noise::Initiator::start_with(device.private_key, computer_public,
                                              noise::prologue("direct", "direct"), {})
                     .value();
  {
    net::FramedWriter frames(*writer);
    if (!frames.send(started.message)) co_return std::nullopt;
    if (!co_await frames.flush()) co_return std::nullopt;
  }
  net::FrameReader frames(*reader);
  Bytes answer;
  {
    auto got = co_await frames.read_frame();
    if (!got || !got->has_value()) co_return std::nullopt;
    answer = std::move(**got);
  }
  auto channel = std::move(started.initiator).finish(answer);
  if (!channel) co_return std::nullopt;
  auto executor = co_await asio::this_coro::executor;
  co_return net::start_session(executor, clock, net::framed_carrier(std::move(reader), std::move(frames), std::move(writer)),
                               std::move(*channel), 0);
}

// One stream of the device, with messages joined from pieces.
class DeviceStream {
 public:
  explicit DeviceStream(net::SessionStream stream) : stream_(std::move(stream)) {}

  asio::awaitable<void> send(std::string_view text) { (void)co_await stream_.stream_send(bytes_of(text)); }

  // Sends the text as pieces of 4096 bytes.
  asio::awaitable<void> send_in_pieces(std::string_view text) {
    ByteView whole(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::size_t offset = 0;
    while (offset < whole.size()) {
      if (!co_await stream_.stream_send(net::next_piece(whole, offset))) co_return;
    }
  }

  // The next whole message, or the reason of a reset, or nothing at the end.
  struct Reset {
    std::string reason;
  };
  asio::awaitable<std::variant<std::monostate, std::string, Reset>> next() {
    Bytes pending;
    for (;;) {
      auto event = co_await stream_.stream_recv();
      if (!event) co_return std::monostate{};
      if (auto* reset = std::get_if<net::StreamReset>(&*event)) co_return Reset{reset->reason};
      auto* data = std::get_if<net::StreamData>(&*event);
      if (data == nullptr) co_return std::monostate{};
      stream_.ack(data->bytes.size());
      if (auto whole = net::join_pieces(pending, std::move(data->bytes))) co_return text_of(*whole);
    }
  }

  // The next message as JSON; a null value when it was not a message.
  asio::awaitable<json::value> next_json() {
    auto message = co_await next();
    if (auto* text = std::get_if<std::string>(&message)) co_return json::parse(*text);
    co_return json::value(nullptr);
  }

  // The reason of the reset the stream ends with, or "" when it did not.
  asio::awaitable<std::string> reset_reason() {
    for (;;) {
      auto message = co_await next();
      if (auto* reset = std::get_if<Reset>(&message)) co_return reset->reason;
      if (std::holds_alternative<std::monostate>(message)) co_return "";
    }
  }

 private:
  net::SessionStream stream_;
};

inline asio::awaitable<DeviceStream> open_stream(net::Session& session, std::string_view open) {
  auto stream = co_await session.request_stream(bytes_of(open));
  co_return DeviceStream(std::move(stream).value());
}

}  // namespace corvanel::daemon::testing
