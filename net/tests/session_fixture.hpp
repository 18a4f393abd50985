#pragma once
// What the session tests and benchmarks share: a finished Noise handshake,
// carriers over a Unix socket pair, and a raw peer that speaks the framing
// and the encryption by hand, so tests can send what a real session never
// would; the runner of test bodies and what their checks share.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/mux.hpp"
#include "core/noise.hpp"
#include "net/session.hpp"
#include "net/stream_carrier.hpp"

namespace corvanel::net::testing {

namespace asio = boost::asio;
using UnixSocket = asio::local::stream_protocol::socket;

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct ChannelPair {
  noise::Channel computer;
  noise::Channel device;
};

inline ChannelPair handshake() {
  auto computer = noise::Keypair::generate().value();
  auto device = noise::Keypair::generate().value();
  const Bytes prologue = noise::prologue("direct", "direct");
  auto started = noise::Initiator::start_with(device.private_key, computer.public_key, prologue, {}).value();
  auto accepted = noise::accept_handshake(computer.private_key, prologue, started.message).value();
  auto answered = noise::answer_handshake(std::move(accepted.state)).value();
  auto channel = std::move(started.initiator).finish(answered.message).value();
  return ChannelPair{std::move(answered.channel), std::move(channel)};
}

inline std::pair<UnixSocket, UnixSocket> socket_pair(asio::io_context& io) {
  UnixSocket a(io), b(io);
  asio::local::connect_pair(a, b);
  return {std::move(a), std::move(b)};
}

inline std::pair<Carrier, Carrier> carrier_pair(asio::io_context& io) {
  auto [a, b] = socket_pair(io);
  return {stream_carrier(std::move(a)), stream_carrier(std::move(b))};
}

// The computer (role 1) and the device (role 0) over one socket pair.
struct SessionPair {
  Session computer;
  Session device;
};

// Each end on an io_context of its own: the computer's on `computer_io`.
inline SessionPair connect_sessions(asio::io_context& computer_io, asio::io_context& device_io,
                                    base::Clock& clock) {
  auto [a, b] = socket_pair(device_io);
  UnixSocket computer_end(computer_io, asio::local::stream_protocol(), a.release());
  auto channels = handshake();
  Session computer = start_session(computer_io.get_executor(), clock, stream_carrier(std::move(computer_end)),
                                   std::move(channels.computer), 1);
  Session device =
      start_session(device_io.get_executor(), clock, stream_carrier(std::move(b)), std::move(channels.device), 0);
  return SessionPair{std::move(computer), std::move(device)};
}

inline SessionPair connect_sessions(asio::io_context& io, base::Clock& clock) {
  return connect_sessions(io, io, clock);
}

// The device end of a socket, framed and encrypted by hand.
class RawPeer {
 public:
  RawPeer(UnixSocket socket, noise::Channel channel)
      : socket_(std::move(socket)), channel_(std::move(channel)) {}

  // One length-prefixed message with whatever length prefix is given.
  asio::awaitable<void> send_raw(Bytes message, std::optional<std::uint32_t> length = std::nullopt) {
    const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(message.size()));
    Bytes framed{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
    framed.insert(framed.end(), message.begin(), message.end());
    co_await asio::async_write(socket_, asio::buffer(framed), asio::use_awaitable);
  }

  asio::awaitable<void> send_sealed(Bytes plaintext) {
    co_await send_raw(channel_.encrypt(plaintext).value());
  }

  // One multiplexer frame, encrypted.
  asio::awaitable<void> send_frame(std::uint32_t id, mux::FrameKind kind, Bytes payload) {
    co_await send_sealed(mux::frame(id, kind, payload));
  }

  // The next message, or nothing once the socket ends.
  asio::awaitable<std::optional<Bytes>> next() {
    std::uint8_t header[4];
    boost::system::error_code error;
    co_await asio::async_read(socket_, asio::buffer(header),
                              asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::nullopt;
    const std::uint32_t n = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                            (std::uint32_t(header[2]) << 8) | header[3];
    Bytes message(n);
    co_await asio::async_read(socket_, asio::buffer(message),
                              asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::nullopt;
    co_return message;
  }

  // The next message that is not a keep-alive, decrypted.
  asio::awaitable<std::optional<Bytes>> next_frame() {
    for (;;) {
      auto message = co_await next();
      if (!message) co_return std::nullopt;
      if (!message->empty()) co_return channel_.decrypt(*message).value();
    }
  }

  // Ends what this side sends: the session reads the end of the stream.
  void hang_up() { socket_.shutdown(UnixSocket::shutdown_send); }
  void close() { socket_.close(); }

 private:
  UnixSocket socket_;
  noise::Channel channel_;
};

// Runs a test body to its end; every session it started must end too, since
// the run lasts until nothing is left to do. After `limit` the run is given up.
inline void run(asio::io_context& io, std::function<asio::awaitable<void>()> body,
                std::chrono::seconds limit = std::chrono::seconds(30)) {
  std::exception_ptr failure;
  bool done = false;
  asio::steady_timer watchdog(io, limit);
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    failure = e;
    done = true;
    watchdog.cancel();
  });
  watchdog.async_wait([&](boost::system::error_code error) {
    if (!error) io.stop();
  });
  io.run();
  ASSERT_TRUE(done) << "the test did not finish";
  if (failure) std::rethrow_exception(failure);
}

inline std::string describe(const std::optional<StreamEvent>& event) {
  if (!event) return "end";
  if (auto* data = std::get_if<StreamData>(&*event))
    return "data:" + std::string(data->bytes.begin(), data->bytes.end());
  if (auto* reset = std::get_if<StreamReset>(&*event)) return "reset:" + reset->reason;
  return "closed";
}

// A path whose counter never moves.
class StillProbe : public PathProbe {
 public:
  std::uint64_t progress() override { return 0; }
};

inline asio::awaitable<void> wait_status(base::WatchReceiver<WaysStatus> status, WaysStatus wanted) {
  bool open = true;
  while (open && status.borrow() != wanted) open = co_await status.changed();
}

}  // namespace corvanel::net::testing
