/*
 * Runs the two-message IK handshake and the AES-GCM ciphers that come out of it. HandshakeState
 * walks the pattern's tokens and passes each to SymmetricState, which folds public bytes into a
 * running hash and Diffie-Hellman results into a chaining key. Each new chaining key also brings a
 * new CipherState for the handshake fields that follow. Both peers must mix the same data in the
 * same order, because the hash is the associated data of the sealed handshake fields. After the
 * second message, split derives one cipher per direction.
 */
#include "core/noise_state.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace corvanel::noise {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kTag = crypto::kTagSize;

// Bytes 0 to 3 stay zero and the counter fills bytes 4 to 11: n = 258 puts 01 at index 10 and 02
// at index 11.
crypto::Nonce nonce_for(std::uint64_t n) {
  crypto::Nonce nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
  return nonce;
}

ByteView view(const crypto::Digest& digest) { return {digest.data(), digest.size()}; }

}  // namespace

std::string Error::message() const {
  switch (kind) {
    case Kind::TooLarge:
      return "plaintext larger than MAX_PLAINTEXT";
    case Kind::NoRemoteStatic:
      return "the peer sent no static key";
    case Kind::Noise:
      break;
  }
  switch (failure) {
    case Failure::Pattern: return "pattern error";
    case Failure::Init: return "initialization error";
    case Failure::Prereq: return "prerequisite error";
    case Failure::State: return "state error";
    case Failure::Input: return "input error";
    case Failure::Dh: return "diffie-hellman error";
    case Failure::Decrypt: return "decrypt error";
    case Failure::Rng: return "random source error";
  }
  return "noise error";
}

CipherState::CipherState(const Key& key) : aead_(crypto::provider().aes256gcm(key)) {
  // A null aead_ also means "no key yet", a state that passes bytes through unsealed. The flag
  // keeps a failed key setup apart from it, so the methods return an error instead of plaintext.
  broken_ = aead_ == nullptr;
}

Result<void, Error> CipherState::encrypt_with_ad(ByteView ad, ByteView plaintext, Bytes& out) {
  if (broken_) return Error::framework(Failure::Init);
  if (!aead_) {
    out.insert(out.end(), plaintext.begin(), plaintext.end());
    return {};
  }
  // The largest nonce is reserved: a cipher that reached it is spent.
  if (n_ == std::numeric_limits<std::uint64_t>::max()) return Error::framework(Failure::State);
  // out may already hold earlier fields of a message, so the new bytes go behind them. plaintext
  // must not point into out, because the resize may move its storage.
  const std::size_t start = out.size();
  out.resize(start + plaintext.size() + kTag);
  if (!aead_->seal(nonce_for(n_), ad, plaintext, out.data() + start)) {
    out.resize(start);
    return Error::framework(Failure::State);
  }
  // The counter moves only on success. The opening side counts the same way, so messages must be
  // opened in the order they were sealed, with none skipped.
  ++n_;
  return {};
}

Result<void, Error> CipherState::decrypt_with_ad(ByteView ad, ByteView ciphertext, Bytes& out) {
  if (broken_) return Error::framework(Failure::Init);
  if (!aead_) {
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    return {};
  }
  if (n_ == std::numeric_limits<std::uint64_t>::max()) return Error::framework(Failure::State);
  // Input shorter than a tag would make the size computed below wrap around.
  if (ciphertext.size() < kTag) return Error::framework(Failure::Decrypt);
  const std::size_t start = out.size();
  out.resize(start + ciphertext.size() - kTag);
  if (!aead_->open(nonce_for(n_), ad, ciphertext, out.data() + start)) {
    // Drops whatever was written for a message that did not verify. n_ is unchanged too, so the
    // next attempt uses the same nonce.
    out.resize(start);
    return Error::framework(Failure::Decrypt);
  }
  ++n_;
  return {};
}

Result<void, Error> CipherState::encrypt_in_place(Bytes& message) {
  if (broken_) return Error::framework(Failure::Init);
  if (!aead_) return {};
  if (n_ == std::numeric_limits<std::uint64_t>::max()) return Error::framework(Failure::State);
  const std::size_t length = message.size();
  message.resize(length + kTag);
  // The plaintext view is taken after the resize, which may have moved the bytes, and covers only
  // the old length, so the room for the tag is not sealed as content.
  if (!aead_->seal(nonce_for(n_), {}, ByteView(message).first(length), message.data())) {
    message.resize(length);
    return Error::framework(Failure::State);
  }
  ++n_;
  return {};
}

Result<void, Error> CipherState::decrypt_in_place(Bytes& message) {
  if (broken_) return Error::framework(Failure::Init);
  if (!aead_) return {};
  if (n_ == std::numeric_limits<std::uint64_t>::max()) return Error::framework(Failure::State);
  if (message.size() < kTag) return Error::framework(Failure::Decrypt);
  // A failed tag leaves the bytes half decrypted: the caller drops them.
  if (!aead_->open(nonce_for(n_), {}, message, message.data())) return Error::framework(Failure::Decrypt);
  message.resize(message.size() - kTag);
  ++n_;
  return {};
}

Result<std::size_t, Error> CipherState::decrypt_split(ByteView message, std::span<std::uint8_t> head,
                                                     Bytes& rest) {
  if (broken_) return Error::framework(Failure::Init);
  // Only a channel's keyed states open messages this way.
  if (!aead_ || n_ == std::numeric_limits<std::uint64_t>::max()) return Error::framework(Failure::State);
  if (message.size() < kTag) return Error::framework(Failure::Decrypt);
  const std::size_t plain = message.size() - kTag;
  // Shrinks head to what the plaintext can fill. With a 64-byte head, 100 plaintext bytes split
  // into 64 and 36; 10 bytes give a head of 10 and an empty rest.
  head = head.first(std::min(head.size(), plain));
  // Unlike the appending methods, this replaces what rest held before.
  rest.resize(plain - head.size());
  if (!aead_->open_split(nonce_for(n_), {}, message, head, rest.data())) {
    rest.clear();
    return Error::framework(Failure::Decrypt);
  }
  ++n_;
  return head.size();
}

namespace {

// The framework's HKDF: HMAC-SHA256 extract, then two expand blocks.
void hkdf2(ByteView chaining_key, ByteView input, secret::Wiped<32>& first, secret::Wiped<32>& second) {
  crypto::Crypto& c = crypto::provider();
  const ByteView in[] = {input};
  secret::Wiped<32> temp_key;
  temp_key.bytes = c.hmac_sha256(chaining_key, in);
  const std::uint8_t one = 0x01;
  const std::uint8_t two = 0x02;
  const ByteView first_parts[] = {ByteView(&one, 1)};
  first.bytes = c.hmac_sha256(temp_key.bytes, first_parts);
  // The second block hashes the whole first block followed by 0x02, so first has to be complete
  // before this step.
  const ByteView second_parts[] = {first.bytes, ByteView(&two, 1)};
  second.bytes = c.hmac_sha256(temp_key.bytes, second_parts);
}

}  // namespace

SymmetricState::SymmetricState() {
  // The name is shorter than the hash, so it is padded with zeros.
  static_assert(kProtocolName.size() <= 32);
  // h_ starts zeroed, so the 28-character name leaves four zero bytes at the end.
  std::copy(kProtocolName.begin(), kProtocolName.end(), h_.begin());
  // Hash and chaining key start out equal and then part: mix_hash changes only h_, mix_key only
  // ck_ and the cipher.
  ck_.bytes = h_;
}

void SymmetricState::mix_key(ByteView input) {
  secret::Wiped<32> chaining_key;
  secret::Wiped<32> temp_key;
  hkdf2(ck_.bytes, input, chaining_key, temp_key);
  ck_ = chaining_key;
  // The new cipher counts from nonce 0 again, which works because its key is new as well.
  cipher_ = CipherState(temp_key.bytes);
}

void SymmetricState::mix_hash(ByteView data) {
  // The new hash covers the old one followed by data, so it depends on the order of all earlier
  // calls. Empty data changes it too.
  const ByteView parts[] = {view(h_), data};
  h_ = crypto::provider().sha256(parts);
}

Result<void, Error> SymmetricState::encrypt_and_hash(ByteView plaintext, Bytes& out) {
  const std::size_t start = out.size();
  auto sealed = cipher_.encrypt_with_ad(h_, plaintext, out);
  if (!sealed) return sealed;
  // Only the bytes appended by this call are hashed, and only after sealing, which needs the hash
  // as it stood before this field.
  mix_hash(ByteView(out).subspan(start));
  return {};
}

Result<void, Error> SymmetricState::decrypt_and_hash(ByteView ciphertext, Bytes& out) {
  auto opened = cipher_.decrypt_with_ad(h_, ciphertext, out);
  if (!opened) return opened;
  // The ciphertext is hashed, not the plaintext, to match encrypt_and_hash. On a failed open the
  // hash stays as it was.
  mix_hash(ciphertext);
  return {};
}

CipherPair SymmetricState::split() const {
  secret::Wiped<32> first;
  secret::Wiped<32> second;
  // The first output serves initiator to responder in both roles. Each call gives the same keys
  // with counters at zero, so take one pair per handshake and keep it; sealing with a second pair
  // would repeat nonces.
  hkdf2(ck_.bytes, {}, first, second);
  return {CipherState(first.bytes), CipherState(second.bytes)};
}

Result<HandshakeState, Error> HandshakeState::create(bool initiator, const Key& static_private,
                                                     std::optional<Key> remote_static,
                                                     ByteView prologue) {
  return create_with(initiator, crypto::provider().x25519(static_private), remote_static, prologue);
}

Result<HandshakeState, Error> HandshakeState::create(bool initiator, const crypto::X25519Key& static_key,
                                                     std::optional<Key> remote_static,
                                                     ByteView prologue) {
  return create_with(initiator, static_key.share(), remote_static, prologue);
}

Result<HandshakeState, Error> HandshakeState::create_with(bool initiator,
                                                          std::unique_ptr<crypto::X25519Key> static_key,
                                                          std::optional<Key> remote_static,
                                                          ByteView prologue) {
  // An initiator has to know the responder's key beforehand, while a responder learns the
  // initiator's from the first message and must pass none.
  if (initiator != remote_static.has_value()) return Error::framework(Failure::Prereq);
  if (!static_key) return Error::framework(Failure::Init);
  HandshakeState hs;
  hs.initiator_ = initiator;
  hs.s_ = std::move(static_key);
  hs.rs_ = remote_static;
  // An empty prologue is mixed in as well. Both sides must pass identical bytes, or the first
  // sealed field will not open.
  hs.symmetric_.mix_hash(prologue);
  // Pre-message of IK: the responder's static key.
  hs.symmetric_.mix_hash(initiator ? *remote_static : hs.s_->public_key());
  return hs;
}

Result<void, Error> HandshakeState::set_ephemeral(const Key& ephemeral_private) {
  // Call this before write_message: write_ephemeral generates a key only while e_ is empty.
  e_ = crypto::provider().x25519(ephemeral_private);
  if (!e_) return Error::framework(Failure::Init);
  return {};
}

Result<void, Error> HandshakeState::dh(crypto::X25519Key& own, const Key& remote_public) {
  secret::Wiped<32> shared;
  if (!own.exchange(remote_public, shared.bytes)) {
    return Error::framework(Failure::Dh);
  }
  // Each exchange replaces the cipher, so the next sealed field uses a key that depends on this
  // secret and all earlier ones.
  symmetric_.mix_key(shared.bytes);
  return {};
}

Result<void, Error> HandshakeState::write_ephemeral(Bytes& out) {
  if (!e_) {
    e_ = crypto::provider().x25519_generate();
    if (!e_) return Error::framework(Failure::Rng);
  }
  const Key& e_public = e_->public_key();
  out.insert(out.end(), e_public.begin(), e_public.end());
  // The ephemeral key travels unencrypted, but hashing it means that a changed key makes a later
  // sealed field fail to open.
  symmetric_.mix_hash(e_public);
  return {};
}

Result<Bytes, Error> HandshakeState::write_message(ByteView payload) {
  if (failed_ || finished() || !writes_next()) return Error::framework(Failure::State);
  // Set first so that every early return below leaves the handshake refused. By then the hash and
  // keys may have moved on, and a retry would no longer match the peer.
  failed_ = true;  // until the message is complete
  Bytes out;
  out.reserve(kKeySize * 2 + kTag * 2 + payload.size());
  if (auto r = write_ephemeral(out); !r) return std::move(r).error();
  if (initiator_) {
    // -> e, es, s, ss
    if (auto r = dh(*e_, *rs_); !r) return std::move(r).error();
    // The exchange above has keyed the cipher, so the static key goes out sealed.
    if (auto r = symmetric_.encrypt_and_hash(s_->public_key(), out); !r) return std::move(r).error();
    if (auto r = dh(*s_, *rs_); !r) return std::move(r).error();
  } else {
    // <- e, ee, se
    if (auto r = dh(*e_, re_); !r) return std::move(r).error();
    if (auto r = dh(*e_, *rs_); !r) return std::move(r).error();
  }
  if (auto r = symmetric_.encrypt_and_hash(payload, out); !r) return std::move(r).error();
  if (out.size() > kMaxMessage) return Error::framework(Failure::Input);
  failed_ = false;
  ++next_message_;
  return out;
}

Result<Bytes, Error> HandshakeState::read_message(ByteView message) {
  if (failed_ || finished() || writes_next()) return Error::framework(Failure::State);
  failed_ = true;  // until the message is complete
  // The length with an empty payload. With a 16-byte tag that is 48 bytes for the responder's
  // message and 96 for the initiator's. The check below keeps the fixed-size slices in range.
  const std::size_t fixed = initiator_ ? kKeySize + kTag : kKeySize + kKeySize + kTag + kTag;
  if (message.size() < fixed || message.size() > kMaxMessage) {
    return Error::framework(Failure::Input);
  }
  std::copy_n(message.begin(), kKeySize, re_.begin());
  symmetric_.mix_hash(re_);
  ByteView rest = message.subspan(kKeySize);
  if (!initiator_) {
    // -> e, es, s, ss
    if (auto r = dh(*s_, re_); !r) return std::move(r).error();
    Bytes remote;
    if (auto r = symmetric_.decrypt_and_hash(rest.first(kKeySize + kTag), remote); !r) {
      return std::move(r).error();
    }
    rest = rest.subspan(kKeySize + kTag);
    Key rs;
    // The cipher is keyed here, so opening kKeySize + kTag bytes has left exactly kKeySize in
    // remote.
    std::copy_n(remote.begin(), kKeySize, rs.begin());
    // Stored before the payload has been verified, so remote_static() counts only once
    // read_message has succeeded.
    rs_ = rs;
    if (auto r = dh(*s_, rs); !r) return std::move(r).error();
  } else {
    // <- e, ee, se
    if (auto r = dh(*e_, re_); !r) return std::move(r).error();
    if (auto r = dh(*s_, re_); !r) return std::move(r).error();
  }
  Bytes payload;
  payload.reserve(rest.size());
  if (auto r = symmetric_.decrypt_and_hash(rest, payload); !r) return std::move(r).error();
  failed_ = false;
  // The second completed message brings this to 2, which makes finished() true and split() valid.
  ++next_message_;
  return payload;
}

}  // namespace corvanel::noise
