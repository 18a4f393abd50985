#pragma once
// The Noise_IK_25519_AESGCM_SHA256 handshake that opens every session, and the
// transport Channel that encrypts the session's messages afterwards. The
// device is always the initiator and knows the computer's static key; the
// computer is always the responder and learns the device's key from the first
// message. Handshake states are owned values consumed by their next step.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/bytes.hpp"
#include "core/noise_state.hpp"

namespace corvanel::noise {

// Largest plaintext of one transport message: 65535 less the 16-byte tag.
constexpr std::size_t kMaxPlaintext = 65519;
// Largest payload of the initiator's first message.
constexpr std::size_t kMaxHandshakePayload = 1024;

// An X25519 key pair; the private key is wiped when dropped.
struct Keypair {
  Key private_key{};
  Key public_key{};

  ~Keypair();
  static Result<Keypair, Error> generate();
  // The pair of a known private key (read from a file or a secret store).
  static Result<Keypair, Error> from_private(const Key& private_key);
};

// An own static key set up once for many handshakes, on any threads: its
// public half is computed once instead of at every handshake.
class StaticKey {
 public:
  static Result<StaticKey, Error> from_private(const Key& private_key);
  const Key& public_key() const { return key_->public_key(); }
  const crypto::X25519Key& key() const { return *key_; }

 private:
  explicit StaticKey(std::shared_ptr<const crypto::X25519Key> key) : key_(std::move(key)) {}
  std::shared_ptr<const crypto::X25519Key> key_;
};

// Binds a handshake to its link: ("direct", "direct") on byte streams, the
// host id and the relay's connection id on relay links.
Bytes prologue(std::string_view a, std::string_view b);

// Transport state after a finished handshake: one cipher per direction,
// nonces counting from 0. Messages must be decrypted in the order sent.
class Channel {
 public:
  Channel(CipherState send, CipherState receive)
      : send_(std::move(send)), recv_(std::move(receive)) {}
  // Plaintext length + 16 bytes; TooLarge from kMaxPlaintext + 1 bytes on.
  Result<Bytes, Error> encrypt(ByteView plaintext);
  Result<Bytes, Error> decrypt(ByteView ciphertext);
  // The same over the message's own bytes, for the session's hot path: no
  // new buffer per message. Room for the tag is best reserved beforehand.
  Result<void, Error> encrypt_in_place(Bytes& message);
  Result<void, Error> decrypt_in_place(Bytes& message);
  // Opens a message whose plaintext starts with a header: as much of `head`
  // as the plaintext fills (that count is the result), the rest into `rest`,
  // which then holds only what follows the header.
  Result<std::size_t, Error> decrypt_split(ByteView message, std::span<std::uint8_t> head, Bytes& rest);

 private:
  CipherState send_;
  CipherState recv_;
};

struct Answered;

// Responder after reading the first message.
class Responder {
 public:
  explicit Responder(HandshakeState state) : state_(std::move(state)) {}

 private:
  friend Result<Answered, Error> answer_handshake(Responder&& state);
  HandshakeState state_;
};

struct Accepted {
  Responder state;
  Key remote_static;  // the initiator's static public key
  Bytes payload;      // the first message's payload, unchanged
};

struct Answered {
  Bytes message;  // send before any transport message
  Channel channel;
};

// Reads the device's first message. Fails on a wrong prologue or responder
// key (the message does not decrypt) and on a message without a static key.
Result<Accepted, Error> accept_handshake(const Key& own_private, ByteView prologue,
                                         ByteView first_message);
Result<Accepted, Error> accept_handshake(const StaticKey& own, ByteView prologue, ByteView first_message);

// Writes the second message with an empty payload.
Result<Answered, Error> answer_handshake(Responder&& state);

class Initiator {
 public:
  struct Started;

  // The payload (for example a pairing claim) is at most 1024 bytes.
  static Result<Started, Error> start_with(const Key& own_private, const Key& remote_public,
                                           ByteView prologue, ByteView payload);
  static Result<Started, Error> start_with(const StaticKey& own, const Key& remote_public,
                                           ByteView prologue, ByteView payload);
  // Reads the answer (its payload is ignored) and gives the transport.
  Result<Channel, Error> finish(ByteView answer) &&;

  explicit Initiator(HandshakeState state) : state_(std::move(state)) {}

 private:
  static Result<Started, Error> start(Result<HandshakeState, Error> state, ByteView payload);
  HandshakeState state_;
};

struct Initiator::Started {
  Initiator initiator;
  Bytes message;
};

}  // namespace corvanel::noise
