#pragma once
// The device side of one session, for a page that moves its messages itself:
// the IK handshake's first message made at once, the computer's answer, then
// page-level stream operations turned into encrypted carrier messages and
// back. No input, output or timers: the page pumps `outgoing` after every
// operation and hands every carrier message to `receive`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/bytes.hpp"
#include "core/mux.hpp"
#include "core/noise.hpp"
#include "core/result.hpp"

namespace corvanel::wasm {

class Link {
 public:
  // Keys are hex; the grant is the first message's payload (a pairing claim,
  // an account grant, or nothing).
  static Result<std::unique_ptr<Link>> make(std::string_view device_key, std::string_view computer_key,
                                            std::string_view host_id, std::string_view connection_id,
                                            ByteView grant);

  // The first handshake message, the same on every call.
  ByteView hello() const { return hello_; }
  Result<void> finish(ByteView answer);
  Result<std::uint32_t> open(ByteView meta);
  // False when the stream lacks credit; its next WINDOW then raises writable.
  Result<bool> send(std::uint32_t id, ByteView data);
  // At most one event per carrier message.
  Result<std::optional<mux::MuxEvent>> receive(ByteView message);
  // The next carrier message, encrypted, or nothing once the queue is empty.
  Result<std::optional<Bytes>> outgoing();
  void ack(std::uint32_t id, std::uint64_t count) { mux_.ack(id, count); }
  void close(std::uint32_t id) { mux_.close(id); }
  void reset(std::uint32_t id, std::string_view reason) { mux_.reset(id, reason); }

 private:
  Link(noise::Initiator initiator, Bytes hello) : handshake_(std::move(initiator)), hello_(std::move(hello)) {}

  std::optional<noise::Initiator> handshake_;
  std::optional<noise::Channel> channel_;
  Bytes hello_;
  mux::Mux mux_{0};
};

// "noise: " and the framework's text, or the layer's own texts.
std::string noise_text(const noise::Error& error);

}  // namespace corvanel::wasm
