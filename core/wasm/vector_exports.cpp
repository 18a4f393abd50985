// A test module beside the link: the handshake and cipher states with fixed
// keys, for running the published Noise test vectors on the WebAssembly
// build of the same sources, and the bare AEAD for checking it against
// other implementations. Not shipped with the pages.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/noise_state.hpp"
#include "core/wasm/link.hpp"
#include "core/wasm/module_memory.hpp"

using namespace corvanel;

namespace {

std::int32_t ok(Bytes bytes) { return wasm::result_bytes(std::move(bytes)); }
std::int32_t failed(const noise::Error& error) { return wasm::result_failed(wasm::noise_text(error)); }

template <class Fixed>
Fixed fixed_at(const std::uint8_t* data) {
  Fixed fixed;
  std::copy(data, data + fixed.size(), fixed.begin());
  return fixed;
}

Key key_at(const std::uint8_t* data) { return fixed_at<Key>(data); }

struct Vector {
  noise::HandshakeState handshake;
  std::optional<noise::CipherPair> ciphers;

  // Direction 0 is initiator to responder, 1 the other way.
  noise::CipherState& cipher(std::int32_t direction) {
    return direction == 0 ? ciphers->initiator_to_responder : ciphers->responder_to_initiator;
  }
};

}  // namespace

// Keys are 32 bytes each; remote_static may be null (a responder).
CORVANEL_EXPORT("handshake_new")
Vector* handshake_new(std::int32_t initiator, const std::uint8_t* static_private, const std::uint8_t* remote_static,
                      const std::uint8_t* ephemeral_private, const std::uint8_t* prologue, std::size_t prologue_len) {
  std::optional<Key> remote;
  if (remote_static) remote = key_at(remote_static);
  auto state = noise::HandshakeState::create(initiator != 0, key_at(static_private), remote, {prologue, prologue_len});
  if (!state) {
    failed(state.error());
    return nullptr;
  }
  if (auto set = state->set_ephemeral(key_at(ephemeral_private)); !set) {
    failed(set.error());
    return nullptr;
  }
  return new Vector{std::move(*state), std::nullopt};
}

CORVANEL_EXPORT("handshake_free") void handshake_free(Vector* vector) { delete vector; }

CORVANEL_EXPORT("handshake_write")
std::int32_t handshake_write(Vector* vector, const std::uint8_t* payload, std::size_t len) {
  auto message = vector->handshake.write_message({payload, len});
  return message ? ok(std::move(*message)) : failed(message.error());
}

CORVANEL_EXPORT("handshake_read")
std::int32_t handshake_read(Vector* vector, const std::uint8_t* message, std::size_t len) {
  auto payload = vector->handshake.read_message({message, len});
  return payload ? ok(std::move(*payload)) : failed(payload.error());
}

// The handshake hash; the transport ciphers are split off from here on.
CORVANEL_EXPORT("handshake_hash") std::int32_t handshake_hash(Vector* vector) {
  const auto& hash = vector->handshake.handshake_hash();
  if (!vector->ciphers) vector->ciphers.emplace(vector->handshake.split());
  return ok(Bytes(hash.begin(), hash.end()));
}

CORVANEL_EXPORT("transport_encrypt")
std::int32_t transport_encrypt(Vector* vector, std::int32_t direction, const std::uint8_t* data, std::size_t len) {
  Bytes out;
  auto sealed = vector->cipher(direction).encrypt_with_ad({}, {data, len}, out);
  return sealed ? ok(std::move(out)) : failed(sealed.error());
}

CORVANEL_EXPORT("transport_decrypt")
std::int32_t transport_decrypt(Vector* vector, std::int32_t direction, const std::uint8_t* data, std::size_t len) {
  Bytes out;
  auto opened = vector->cipher(direction).decrypt_with_ad({}, {data, len}, out);
  return opened ? ok(std::move(out)) : failed(opened.error());
}

// AES-256-GCM with a 32-byte key and a 12-byte nonce: the ciphertext with
// its tag after it.
CORVANEL_EXPORT("aead_seal")
std::int32_t aead_seal(const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t ad_len,
                       const std::uint8_t* plaintext, std::size_t len) {
  Bytes out(len + crypto::kTagSize);
  crypto::provider().aes256gcm(key_at(key))->seal(fixed_at<crypto::Nonce>(nonce), {ad, ad_len}, {plaintext, len},
                                                  out.data());
  return ok(std::move(out));
}

CORVANEL_EXPORT("aead_open")
std::int32_t aead_open(const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t ad_len,
                       const std::uint8_t* ciphertext, std::size_t len) {
  if (len < crypto::kTagSize) return wasm::result_failed("too short");
  Bytes out(len - crypto::kTagSize);
  if (!crypto::provider().aes256gcm(key_at(key))->open(fixed_at<crypto::Nonce>(nonce), {ad, ad_len},
                                                       {ciphertext, len}, out.data())) {
    return wasm::result_failed("tag mismatch");
  }
  return ok(std::move(out));
}
