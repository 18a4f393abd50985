#pragma once
// The Noise Protocol Framework (revision 34) objects for the one protocol the
// system speaks, Noise_IK_25519_AESGCM_SHA256: cipher, symmetric and handshake
// states. core/noise.hpp drives them; the test-vector runner drives them
// directly to fix the ephemeral keys.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/bytes.hpp"
#include "core/crypto.hpp"
#include "core/secret.hpp"

namespace corvanel::noise {

constexpr std::string_view kProtocolName = "Noise_IK_25519_AESGCM_SHA256";
// Largest Noise message, handshake or transport.
constexpr std::size_t kMaxMessage = 65535;

// What failed inside the framework.
enum class Failure { Pattern, Init, Prereq, State, Input, Dh, Decrypt, Rng };

struct Error {
  enum class Kind { Noise, TooLarge, NoRemoteStatic };
  Kind kind = Kind::Noise;
  Failure failure = Failure::State;  // meaningful for Kind::Noise

  static Error framework(Failure failure) { return {Kind::Noise, failure}; }
  static Error too_large() { return {Kind::TooLarge, Failure::Input}; }
  static Error no_remote_static() { return {Kind::NoRemoteStatic, Failure::State}; }

  std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

// One direction of AES-256-GCM with the framework's nonce: 32 zero bits and
// the 64-bit counter, big-endian.
class CipherState {
 public:
  CipherState() = default;
  explicit CipherState(const Key& key);

  bool has_key() const { return aead_ != nullptr; }
  // Appends the ciphertext of plaintext to out (the plaintext itself when
  // there is no key yet).
  Result<void, Error> encrypt_with_ad(ByteView ad, ByteView plaintext, Bytes& out);
  Result<void, Error> decrypt_with_ad(ByteView ad, ByteView ciphertext, Bytes& out);
  // The same over the message's own bytes, with no associated data: the tag
  // is appended, or checked and taken off.
  Result<void, Error> encrypt_in_place(Bytes& message);
  Result<void, Error> decrypt_in_place(Bytes& message);
  // Opens the message into two places: as much of `head` as the plaintext
  // fills (that count is the result), and the rest into `rest`.
  Result<std::size_t, Error> decrypt_split(ByteView message, std::span<std::uint8_t> head, Bytes& rest);
  // For tests of nonce exhaustion.
  void set_nonce(std::uint64_t nonce) { n_ = nonce; }

 private:
  std::unique_ptr<crypto::Aead> aead_;
  std::uint64_t n_ = 0;
  bool broken_ = false;  // the key could not be set up
};

struct CipherPair {
  CipherState initiator_to_responder;
  CipherState responder_to_initiator;
};

class SymmetricState {
 public:
  SymmetricState();

  void mix_key(ByteView input);
  void mix_hash(ByteView data);
  Result<void, Error> encrypt_and_hash(ByteView plaintext, Bytes& out);
  Result<void, Error> decrypt_and_hash(ByteView ciphertext, Bytes& out);
  CipherPair split() const;
  const crypto::Digest& handshake_hash() const { return h_; }

 private:
  secret::Wiped<32> ck_;
  crypto::Digest h_{};
  CipherState cipher_;
};

// The IK pattern, either role:
//   <- s
//   ...
//   -> e, es, s, ss
//   <- e, ee, se
class HandshakeState {
 public:
  // remote_static is the responder's key for an initiator, nothing for a responder.
  static Result<HandshakeState, Error> create(bool initiator, const Key& static_private,
                                              std::optional<Key> remote_static,
                                              ByteView prologue);
  // The same with a static key already set up (see StaticKey).
  static Result<HandshakeState, Error> create(bool initiator, const crypto::X25519Key& static_key,
                                              std::optional<Key> remote_static,
                                              ByteView prologue);
  // Fixes the ephemeral key instead of a random one (test vectors only).
  Result<void, Error> set_ephemeral(const Key& ephemeral_private);

  Result<Bytes, Error> write_message(ByteView payload);
  Result<Bytes, Error> read_message(ByteView message);

  bool finished() const { return next_message_ == 2; }
  const std::optional<Key>& remote_static() const { return rs_; }
  const crypto::Digest& handshake_hash() const { return symmetric_.handshake_hash(); }
  // Valid once finished.
  CipherPair split() const { return symmetric_.split(); }

 private:
  HandshakeState() = default;
  static Result<HandshakeState, Error> create_with(bool initiator, std::unique_ptr<crypto::X25519Key> static_key,
                                                   std::optional<Key> remote_static, ByteView prologue);
  Result<void, Error> dh(crypto::X25519Key& own, const Key& remote_public);
  Result<void, Error> write_ephemeral(Bytes& out);
  bool writes_next() const { return initiator_ == (next_message_ == 0); }

  SymmetricState symmetric_;
  bool initiator_ = false;
  std::unique_ptr<crypto::X25519Key> s_;
  std::unique_ptr<crypto::X25519Key> e_;
  std::optional<Key> rs_;
  Key re_{};
  int next_message_ = 0;
  bool failed_ = false;
};

}  // namespace corvanel::noise
