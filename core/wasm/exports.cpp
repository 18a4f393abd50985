// The link module's C entry points. Texts and bytes pass as an address and a
// length in the module's memory; results go through the result buffer of
// module_memory.hpp. Nothing here throws: every failure is a status and a text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "core/hex.hpp"
#include "core/mux.hpp"
#include "core/noise.hpp"
#include "core/pairing.hpp"
#include "core/secret.hpp"
#include "core/wasm/link.hpp"
#include "core/wasm/module_memory.hpp"

using namespace corvanel;
using wasm::Link;
using wasm::Status;

namespace {

ByteView bytes_at(const std::uint8_t* data, std::size_t size) { return {data, size}; }
std::string_view text_at(const char* data, std::size_t size) { return {data, size}; }

void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// An event as one kind byte, the stream number (u32 little-endian) and the
// event's bytes; kinds follow the frame kinds.
struct EventBytes {
  Bytes operator()(const mux::Opened& e) const { return with(1, e.id, e.payload); }
  Bytes operator()(const mux::Data& e) const { return with(2, e.id, e.bytes); }
  Bytes operator()(const mux::Writable& e) const { return with(3, e.id, {}); }
  Bytes operator()(const mux::Closed& e) const { return with(4, e.id, {}); }
  Bytes operator()(const mux::Reset& e) const { return with(5, e.id, as_bytes(e.reason)); }

  static Bytes with(std::uint8_t kind, std::uint32_t id, ByteView body) {
    Bytes out;
    out.reserve(5 + body.size());
    out.push_back(kind);
    put_u32(out, id);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

void put_field(Bytes& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

// The new link's handle, or 0 with the error's text in the result.
CORVANEL_EXPORT("link_new")
Link* link_new(const char* device_key, std::size_t device_key_len, const char* computer_key,
               std::size_t computer_key_len, const char* host_id, std::size_t host_id_len,
               const char* connection_id, std::size_t connection_id_len, const std::uint8_t* grant,
               std::size_t grant_len) {
  auto link = Link::make(text_at(device_key, device_key_len), text_at(computer_key, computer_key_len),
                         text_at(host_id, host_id_len), text_at(connection_id, connection_id_len),
                         bytes_at(grant, grant_len));
  if (!link) {
    wasm::result_failed(link.error().message);
    return nullptr;
  }
  wasm::result_nothing();
  return link->release();
}

CORVANEL_EXPORT("link_free") void link_free(Link* link) { delete link; }

CORVANEL_EXPORT("link_hello") Status link_hello(Link* link) {
  ByteView hello = link->hello();
  return wasm::result_bytes(Bytes(hello.begin(), hello.end()));
}

CORVANEL_EXPORT("link_finish") Status link_finish(Link* link, const std::uint8_t* answer, std::size_t len) {
  auto finished = link->finish(bytes_at(answer, len));
  return finished ? wasm::result_nothing() : wasm::result_failed(finished.error().message);
}

// The stream number is the result's four bytes.
CORVANEL_EXPORT("link_open") Status link_open(Link* link, const std::uint8_t* meta, std::size_t len) {
  auto id = link->open(bytes_at(meta, len));
  if (!id) return wasm::result_failed(id.error().message);
  Bytes out;
  put_u32(out, *id);
  return wasm::result_bytes(std::move(out));
}

// kOk when queued, kNothing when the stream lacks credit.
CORVANEL_EXPORT("link_send")
Status link_send(Link* link, std::uint32_t id, const std::uint8_t* data, std::size_t len) {
  auto sent = link->send(id, bytes_at(data, len));
  if (!sent) return wasm::result_failed(sent.error().message);
  wasm::result_nothing();
  return *sent ? wasm::kOk : wasm::kNothing;
}

CORVANEL_EXPORT("link_receive") Status link_receive(Link* link, const std::uint8_t* message, std::size_t len) {
  auto event = link->receive(bytes_at(message, len));
  if (!event) return wasm::result_failed(event.error().message);
  if (!*event) return wasm::result_nothing();
  return wasm::result_bytes(std::visit(EventBytes{}, **event));
}

CORVANEL_EXPORT("link_outgoing") Status link_outgoing(Link* link) {
  auto message = link->outgoing();
  if (!message) return wasm::result_failed(message.error().message);
  if (!*message) return wasm::result_nothing();
  return wasm::result_bytes(std::move(**message));
}

// A count as two halves: the page's numbers pass 32 bits at a time.
CORVANEL_EXPORT("link_ack") void link_ack(Link* link, std::uint32_t id, std::uint32_t high, std::uint32_t low) {
  link->ack(id, std::uint64_t(high) << 32 | low);
}

CORVANEL_EXPORT("link_close") void link_close(Link* link, std::uint32_t id) { link->close(id); }

CORVANEL_EXPORT("link_reset")
void link_reset(Link* link, std::uint32_t id, const char* reason, std::size_t len) {
  link->reset(id, text_at(reason, len));
}

CORVANEL_EXPORT("claim")
Status claim(const char* secret, std::size_t secret_len, const char* name, std::size_t name_len) {
  auto bytes = hex::decode(text_at(secret, secret_len));
  pairing::Claim claim;
  const bool whole = bytes && bytes->size() == claim.secret.size();
  if (whole) std::copy(bytes->begin(), bytes->end(), claim.secret.begin());
  if (bytes) secret::wipe(*bytes);
  if (!whole) return wasm::result_failed("the pairing secret is damaged");
  claim.name = std::string(text_at(name, name_len));
  Status out = wasm::result_bytes(claim.encode());
  secret::wipe(claim.secret);
  return out;
}

// The offer as five length-prefixed texts: relay, host id, host key, secret,
// dial token.
CORVANEL_EXPORT("parseOffer") Status parse_offer(const char* code, std::size_t len) {
  auto offer = pairing::Offer::parse(text_at(code, len));
  if (!offer) return wasm::result_failed(offer.error().message());
  Bytes out;
  put_field(out, offer->relay);
  put_field(out, offer->host);
  put_field(out, hex::encode(offer->host_key));
  put_field(out, hex::encode(offer->secret));
  put_field(out, offer->token);
  return wasm::result_bytes(std::move(out));
}

CORVANEL_EXPORT("newDeviceKey") Status new_device_key() {
  auto pair = noise::Keypair::generate();
  if (!pair) return wasm::result_failed(wasm::noise_text(pair.error()));
  return wasm::result_text(hex::encode(pair->private_key));
}

// The private key's hex, then the public key's.
CORVANEL_EXPORT("newKeypair") Status new_keypair() {
  auto pair = noise::Keypair::generate();
  if (!pair) return wasm::result_failed(wasm::noise_text(pair.error()));
  return wasm::result_text(hex::encode(pair->private_key) + hex::encode(pair->public_key));
}

CORVANEL_EXPORT("maxPayload") std::uint32_t max_payload() { return mux::kMaxPayload; }
