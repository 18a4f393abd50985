/*
 * Drives the handshake states and turns a finished one into a Channel. The initiator's start_with
 * writes the first message, accept_handshake reads it, answer_handshake writes the second and
 * finish reads that. Each side then splits its state into two ciphers, one per direction. Failures
 * of a step come back as an Error, and a state is moved into its next step so it is not used
 * twice.
 */
#include "core/noise.hpp"

#include "core/secret.hpp"

namespace corvanel::noise {

Keypair::~Keypair() { secret::wipe(private_key); }

Result<Keypair, Error> Keypair::generate() {
  Keypair pair;
  if (!crypto::provider().random(pair.private_key)) return Error::framework(Failure::Rng);
  // The public half is computed from the fresh private key; the local pair wipes its own copy on
  // return.
  return from_private(pair.private_key);
}

Result<Keypair, Error> Keypair::from_private(const Key& private_key) {
  auto key = crypto::provider().x25519(private_key);
  if (!key) return Error::framework(Failure::Init);
  return Keypair{private_key, key->public_key()};
}

Result<StaticKey, Error> StaticKey::from_private(const Key& private_key) {
  std::shared_ptr<const crypto::X25519Key> key = crypto::provider().x25519(private_key);
  if (!key) return Error::framework(Failure::Init);
  // Copies of a StaticKey share this one key object, which lives until the last of them is gone.
  return StaticKey(std::move(key));
}

namespace {

Result<Accepted, Error> accept(Result<HandshakeState, Error> state, ByteView first_message) {
  // Takes the creation result whole, so both accept_handshake overloads share this error path.
  if (!state) return std::move(state).error();
  auto payload = state->read_message(first_message);
  if (!payload) return std::move(payload).error();
  if (!state->remote_static()) return Error::no_remote_static();
  // Copied out before the state is moved into the Responder on the next line.
  Key remote = *state->remote_static();
  return Accepted{Responder(std::move(*state)), remote, std::move(*payload)};
}

void put_field(Bytes& out, ByteView field) {
  // A two-byte length, high byte first, keeps neighbouring fields apart: "ab", "c" and "a", "bc"
  // give different bytes. It can express lengths up to 65535.
  out.push_back(static_cast<std::uint8_t>(field.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(field.size()));
  out.insert(out.end(), field.begin(), field.end());
}

}  // namespace

Bytes prologue(std::string_view a, std::string_view b) {
  static constexpr std::uint8_t kVersion[] = {0, 0, 0, 1};
  Bytes out;
  // The 20 covers four 2-byte lengths, the 8-byte name and the 4-byte version.
  out.reserve(20 + a.size() + b.size());
  put_field(out, as_bytes("corvanel"));
  put_field(out, kVersion);
  put_field(out, as_bytes(a));
  put_field(out, as_bytes(b));
  return out;
}

Result<Bytes, Error> Channel::encrypt(ByteView plaintext) {
  // Refused before the cipher is used, so the sending state stays as it was. At the limit, 65519 +
  // 16 = 65535 bytes.
  if (plaintext.size() > kMaxPlaintext) return Error::too_large();
  Bytes out;
  out.reserve(plaintext.size() + crypto::kTagSize);
  if (auto r = send_.encrypt_with_ad({}, plaintext, out); !r) return std::move(r).error();
  return out;
}

Result<void, Error> Channel::encrypt_in_place(Bytes& message) {
  if (message.size() > kMaxPlaintext) return Error::too_large();
  return send_.encrypt_in_place(message);
}

Result<void, Error> Channel::decrypt_in_place(Bytes& message) {
  if (message.size() > kMaxMessage) return Error::framework(Failure::Input);
  return recv_.decrypt_in_place(message);
}

Result<std::size_t, Error> Channel::decrypt_split(ByteView message, std::span<std::uint8_t> head, Bytes& rest) {
  if (message.size() > kMaxMessage) return Error::framework(Failure::Input);
  return recv_.decrypt_split(message, head, rest);
}

Result<Bytes, Error> Channel::decrypt(ByteView ciphertext) {
  if (ciphertext.size() > kMaxMessage) return Error::framework(Failure::Input);
  Bytes out;
  // Enough without regrowing, since the plaintext is shorter than the ciphertext by the tag.
  out.reserve(ciphertext.size());
  if (auto r = recv_.decrypt_with_ad({}, ciphertext, out); !r) return std::move(r).error();
  return out;
}

Result<Accepted, Error> accept_handshake(const Key& own_private, ByteView prologue,
                                         ByteView first_message) {
  return accept(HandshakeState::create(false, own_private, std::nullopt, prologue), first_message);
}

Result<Accepted, Error> accept_handshake(const StaticKey& own, ByteView prologue, ByteView first_message) {
  return accept(HandshakeState::create(false, own.key(), std::nullopt, prologue), first_message);
}

Result<Answered, Error> answer_handshake(Responder&& responder) {
  HandshakeState state = std::move(responder.state_);
  // The second message completes the handshake, so it has to be written before split() derives the
  // transport ciphers.
  auto message = state.write_message({});
  if (!message) return std::move(message).error();
  CipherPair ciphers = state.split();
  // Channel takes the sending cipher first. The responder sends on responder_to_initiator, and
  // finish passes the pair the other way round; swapping either would leave the sides unable to
  // decrypt each other.
  return Answered{std::move(*message),
                  Channel(std::move(ciphers.responder_to_initiator),
                          std::move(ciphers.initiator_to_responder))};
}

Result<Initiator::Started, Error> Initiator::start_with(const Key& own_private,
                                                        const Key& remote_public,
                                                        ByteView prologue, ByteView payload) {
  // Checked before a handshake state is created, so an oversized payload costs no key work.
  if (payload.size() > kMaxHandshakePayload) return Error::too_large();
  return start(HandshakeState::create(true, own_private, remote_public, prologue), payload);
}

Result<Initiator::Started, Error> Initiator::start_with(const StaticKey& own, const Key& remote_public,
                                                        ByteView prologue, ByteView payload) {
  if (payload.size() > kMaxHandshakePayload) return Error::too_large();
  return start(HandshakeState::create(true, own.key(), remote_public, prologue), payload);
}

Result<Initiator::Started, Error> Initiator::start(Result<HandshakeState, Error> state, ByteView payload) {
  if (!state) return std::move(state).error();
  auto message = state->write_message(payload);
  if (!message) return std::move(message).error();
  // The state goes on inside the Initiator because finish needs it to read the answer.
  return Started{Initiator(std::move(*state)), std::move(*message)};
}

Result<Channel, Error> Initiator::finish(ByteView answer) && {
  // Moving the state out first consumes the initiator even when the answer is rejected; another
  // attempt needs a new start_with.
  HandshakeState state = std::move(state_);
  auto payload = state.read_message(answer);
  if (!payload) return std::move(payload).error();
  CipherPair ciphers = state.split();
  return Channel(std::move(ciphers.initiator_to_responder),
                 std::move(ciphers.responder_to_initiator));
}

}  // namespace corvanel::noise
