// Feeds the BearSSL and OpenSSL backends the same keys, nonces and messages
// and requires the same answers: sealing, opening (forged messages included),
// X25519 and the hashes.
#include <cstdint>
#include <cstdlib>

#include "core/crypto_bearssl.hpp"
#include "core/fuzz/fuzz_input.hpp"

using namespace corvanel;
using namespace corvanel::crypto;

namespace {

Key key_from(fuzz::Input& in) {
  Key key{};
  ByteView bytes = in.take(key.size());
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  Crypto& bear = bearssl_crypto();
  Crypto& openssl = provider();
  const Key key = key_from(in);
  Nonce nonce{};
  ByteView nonce_bytes = in.take(nonce.size());
  std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
  const ByteView ad = in.take(in.byte());
  const ByteView message = in.take(in.u32() % 4096);

  Bytes bear_out(message.size() + kTagSize), openssl_out(message.size() + kTagSize);
  fuzz::check(bear.aes256gcm(key)->seal(nonce, ad, message, bear_out.data()));
  fuzz::check(openssl.aes256gcm(key)->seal(nonce, ad, message, openssl_out.data()));
  fuzz::check(bear_out == openssl_out);

  // The message itself as a sealed one: almost always forged.
  if (message.size() >= kTagSize) {
    Bytes bear_open(message.size() - kTagSize), openssl_open(message.size() - kTagSize);
    const bool bear_ok = bear.aes256gcm(key)->open(nonce, ad, message, bear_open.data());
    const bool openssl_ok = openssl.aes256gcm(key)->open(nonce, ad, message, openssl_open.data());
    fuzz::check(bear_ok == openssl_ok);
    if (bear_ok) fuzz::check(bear_open == openssl_open);
    else fuzz::check(bear_open == Bytes(bear_open.size(), 0));
  }

  const Key own = key_from(in);
  const Key peer = key_from(in);
  Key bear_shared{}, openssl_shared{};
  const bool bear_exchanged = bear.x25519(own)->exchange(peer, bear_shared);
  const bool openssl_exchanged = openssl.x25519(own)->exchange(peer, openssl_shared);
  fuzz::check(bear_exchanged == openssl_exchanged);
  if (bear_exchanged) fuzz::check(bear_shared == openssl_shared);

  const ByteView parts[] = {ad, message};
  fuzz::check(bear.sha256(parts) == openssl.sha256(parts));
  // OpenSSL refuses an empty HMAC key; the protocol never has one.
  if (!nonce_bytes.empty()) fuzz::check(bear.hmac_sha256(nonce_bytes, parts) == openssl.hmac_sha256(nonce_bytes, parts));
  return 0;
}
