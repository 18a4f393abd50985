#pragma once
// The few cryptographic primitives the core library needs, behind one small
// interface so that each build (native, WebAssembly) links the implementation
// it has. `crypto::provider()` is that implementation.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "core/bytes.hpp"

namespace corvanel::crypto {

using Digest = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;
constexpr std::size_t kTagSize = 16;

// AES-256-GCM with one fixed key; reused for every message of a cipher state.
class Aead {
 public:
  virtual ~Aead() = default;
  // Writes plaintext.size() + kTagSize bytes to out.
  virtual bool seal(const Nonce& nonce, ByteView ad, ByteView plaintext, std::uint8_t* out) = 0;
  // Writes ciphertext.size() - kTagSize bytes to out; false when the tag fails.
  bool open(const Nonce& nonce, ByteView ad, ByteView ciphertext, std::uint8_t* out) {
    return open_split(nonce, ad, ciphertext, {}, out);
  }
  // The same, the plaintext's first head.size() bytes going to `head` and
  // the rest to `out`, so a caller can take a header off without moving
  // the bytes behind it.
  virtual bool open_split(const Nonce& nonce, ByteView ad, ByteView ciphertext, std::span<std::uint8_t> head,
                          std::uint8_t* out) = 0;
};

// An X25519 private key, set up once for several exchanges. The
// implementation wipes its copy of the key when dropped. One object is used
// by one thread at a time; share() gives another its own.
class X25519Key {
 public:
  virtual ~X25519Key() = default;
  virtual const Key& public_key() const = 0;
  // The shared secret; false for a public key of small order.
  virtual bool exchange(const Key& remote_public, Key& shared) = 0;
  // The same key without computing it again, with exchange state of its own.
  virtual std::unique_ptr<X25519Key> share() const = 0;
};

class Crypto {
 public:
  virtual ~Crypto() = default;
  virtual bool random(std::span<std::uint8_t> out) = 0;
  // Nothing when the key cannot be set up.
  virtual std::unique_ptr<X25519Key> x25519(const Key& private_key) = 0;
  // A fresh random key; nothing when none can be made.
  virtual std::unique_ptr<X25519Key> x25519_generate() = 0;
  // SHA-256 of the concatenated parts.
  virtual Digest sha256(std::span<const ByteView> parts) = 0;
  virtual Digest hmac_sha256(ByteView key, std::span<const ByteView> parts) = 0;
  // Nothing when the key cannot be set up.
  virtual std::unique_ptr<Aead> aes256gcm(const Key& key) = 0;
  // Ed25519 (RFC 8032) with a 64-byte signature. Strict: an S not below the
  // group order or a non-canonical R is refused, so a signature cannot be
  // altered into another one that still verifies.
  virtual bool ed25519_verify(const Key& public_key, ByteView message, ByteView signature) = 0;
};

Crypto& provider();

}  // namespace corvanel::crypto
