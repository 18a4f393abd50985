/*
 * Takes a session from two hex keys to encrypted stream messages. `make` starts the handshake,
 * `finish` turns the computer's answer into the channel, and `receive` and `outgoing` fail until
 * that channel exists. Stream calls go to the multiplexer alone, which queues plain messages;
 * `outgoing` encrypts them one at a time as they are taken.
 */
#include "core/wasm/link.hpp"

#include <array>

#include "core/hex.hpp"
#include "core/secret.hpp"

namespace corvanel::wasm {

std::string noise_text(const noise::Error& error) {
  if (error.kind == noise::Error::Kind::Noise) return "noise: " + error.message();
  return error.message();
}

Result<std::unique_ptr<Link>> Link::make(std::string_view device_key, std::string_view computer_key,
                                         std::string_view host_id, std::string_view connection_id,
                                         ByteView grant) {
  const Bytes prologue = noise::prologue(host_id, connection_id);
  auto own = hex::decode_key(device_key);
  if (!own) return fail("the device key is not a key");
  const auto remote = hex::decode_key(computer_key);
  if (!remote) {
    // The device key is decoded by now, so each return from here on comes after a wipe.
    secret::wipe(*own);
    return fail("the computer's key is not a key");
  }
  auto started = noise::Initiator::start_with(*own, *remote, prologue, grant);
  secret::wipe(*own);
  if (!started) return fail(noise_text(started.error()));
  return std::unique_ptr<Link>(new Link(std::move(started->initiator), std::move(started->message)));
}

Result<void> Link::finish(ByteView answer) {
  if (!handshake_) return fail("the handshake is over");
  // The handshake state is spent whatever the answer was.
  noise::Initiator initiator = std::move(*handshake_);
  // A moved-from optional still holds a value, so this reset is what makes a second `finish` fail.
  handshake_.reset();
  auto channel = std::move(initiator).finish(answer);
  if (!channel) return fail(noise_text(channel.error()));
  channel_.emplace(std::move(*channel));
  return {};
}

Result<std::uint32_t> Link::open(ByteView meta) {
  auto id = mux_.open(meta);
  if (!id) return fail(id.error().message());
  return *id;
}

Result<bool> Link::send(std::uint32_t id, ByteView data) {
  auto sent = mux_.send(id, data);
  if (sent) return true;
  // Lack of credit is the one error given as false; the others fail with the multiplexer's text.
  if (sent.error().kind == mux::Error::Kind::NotWritable) return false;
  return fail(sent.error().message());
}

Result<std::optional<mux::MuxEvent>> Link::receive(ByteView message) {
  if (!channel_) return fail("the handshake is not finished");
  std::array<std::uint8_t, mux::kHeaderSize> header;
  Bytes payload;
  auto opened = channel_->decrypt_split(message, header, payload);
  if (!opened) return fail(noise_text(opened.error()));
  // Only the header bytes that decryption filled are passed on, as the array starts uninitialised.
  auto event = mux_.receive(ByteView(header).first(*opened), std::move(payload));
  if (!event) return fail(event.error().message());
  return std::move(*event);
}

Result<std::optional<Bytes>> Link::outgoing() {
  if (!channel_) return fail("the handshake is not finished");
  auto& queue = mux_.outgoing();
  if (queue.empty()) return std::optional<Bytes>();
  Bytes message = std::move(queue.front());
  queue.pop_front();
  // Noise counts its messages implicitly, so they must reach the computer in the order they are
  // taken here.
  if (auto sealed = channel_->encrypt_in_place(message); !sealed) return fail(noise_text(sealed.error()));
  return std::optional<Bytes>(std::move(message));
}

}  // namespace corvanel::wasm
