// The crypto interface on BearSSL 0.6, with its constant-time pieces only:
// AES on aes_ct64 with GHASH on ghash_ctmul64 (in the WebAssembly module,
// our own of both over SIMD), X25519 on ec_c25519_m31.
#include "core/crypto_bearssl.hpp"

#include <bearssl.h>

#include <algorithm>
#include <cstring>

#include "core/secret.hpp"

#if defined(__wasm__)
#include "core/aes_ctr_simd.hpp"
#include "core/ghash_simd.hpp"
// The page fills these from its cryptographic random source: the module's
// one import.
extern "C" __attribute__((import_module("env"), import_name("random_bytes"))) void corvanel_random_bytes(
    std::uint8_t* out, std::size_t size);
#else
#include <sys/random.h>
#endif

namespace corvanel::crypto {
namespace {

template <class T>
void wipe_object(T& object) {
  secret::wipe({reinterpret_cast<std::uint8_t*>(&object), sizeof object});
}

// The GCM context points at the key schedule beside it, so neither ever
// moves: the object lives where it was made.
class BearAead final : public Aead {
 public:
  explicit BearAead(const Key& key) {
    kCtr.init(&ctr_.vtable, key.data(), key.size());
    br_gcm_init(&gcm_, &ctr_.vtable, kGhash);
  }
  ~BearAead() override {
    wipe_object(gcm_);
    wipe_object(ctr_);
  }
  BearAead(const BearAead&) = delete;
  BearAead& operator=(const BearAead&) = delete;

  bool seal(const Nonce& nonce, ByteView ad, ByteView plaintext, std::uint8_t* out) override {
    start(nonce, ad);
    if (!plaintext.empty()) std::memmove(out, plaintext.data(), plaintext.size());
    if (!plaintext.empty()) br_gcm_run(&gcm_, 1, out, plaintext.size());
    br_gcm_get_tag(&gcm_, out + plaintext.size());
    return true;
  }

  bool open_split(const Nonce& nonce, ByteView ad, ByteView ciphertext, std::span<std::uint8_t> head,
                  std::uint8_t* out) override {
    if (ciphertext.size() < kTagSize + head.size()) return false;
    const std::uint8_t* in = ciphertext.data();
    const std::size_t rest = ciphertext.size() - kTagSize - head.size();
    // The tag may sit in the bytes being decrypted over: keep it apart.
    std::uint8_t tag[kTagSize];
    std::memcpy(tag, in + head.size() + rest, kTagSize);
    start(nonce, ad);
    // BearSSL decrypts in place: each part is moved to where it goes first,
    // the head before `out` may overwrite the bytes it comes from.
    if (!head.empty()) {
      std::memmove(head.data(), in, head.size());
      br_gcm_run(&gcm_, 0, head.data(), head.size());
    }
    if (rest != 0) {
      std::memmove(out, in + head.size(), rest);
      br_gcm_run(&gcm_, 0, out, rest);
    }
    if (br_gcm_check_tag(&gcm_, tag) == 1) return true;
    // GCM decrypts before the tag is known: none of that may be read.
    secret::wipe(head);
    secret::wipe({out, rest});
    return false;
  }

 private:
  void start(const Nonce& nonce, ByteView ad) {
    br_gcm_reset(&gcm_, nonce.data(), nonce.size());
    // BearSSL copies from what it is given even when it is empty: never hand it null.
    if (!ad.empty()) br_gcm_aad_inject(&gcm_, ad.data(), ad.size());
    br_gcm_flip(&gcm_);
  }

#if defined(__wasm__)
  // The module's AES runs over SIMD, eight blocks a pass.
  static constexpr const br_block_ctr_class& kCtr = aes_ctr_simd_vtable;
  static constexpr br_ghash kGhash = ghash_simd;
  AesCtrSimdKeys ctr_;
#else
  static constexpr const br_block_ctr_class& kCtr = br_aes_ct64_ctr_vtable;
  static constexpr br_ghash kGhash = br_ghash_ctmul64;
  br_aes_ct64_ctr_keys ctr_;
#endif
  br_gcm_context gcm_;
};

class BearX25519Key final : public X25519Key {
 public:
  explicit BearX25519Key(const Key& private_key) {
    private_.bytes = private_key;
    br_ec_c25519_m31.mulgen(public_.data(), private_.bytes.data(), private_.bytes.size(), BR_EC_curve25519);
  }

  const Key& public_key() const override { return public_; }

  bool exchange(const Key& remote_public, Key& shared) override {
    shared = remote_public;
    if (br_ec_c25519_m31.mul(shared.data(), shared.size(), private_.bytes.data(), private_.bytes.size(),
                             BR_EC_curve25519) != 1) {
      secret::wipe(shared);
      return false;
    }
    // A public key of small order gives zero; the check must not tell an
    // observer where the result was not zero.
    std::uint8_t any = 0;
    for (std::uint8_t byte : shared) any |= byte;
    return any != 0;
  }

  std::unique_ptr<X25519Key> share() const override { return std::make_unique<BearX25519Key>(*this); }

 private:
  secret::Wiped<32> private_;
  Key public_{};
};

class BearCrypto final : public Crypto {
 public:
  bool random(std::span<std::uint8_t> out) override {
#if defined(__wasm__)
    corvanel_random_bytes(out.data(), out.size());
    return true;
#else
    // getentropy takes at most 256 bytes a call.
    for (std::size_t done = 0; done < out.size(); done += 256) {
      if (getentropy(out.data() + done, std::min<std::size_t>(256, out.size() - done)) != 0) return false;
    }
    return true;
#endif
  }

  std::unique_ptr<X25519Key> x25519(const Key& private_key) override {
    return std::make_unique<BearX25519Key>(private_key);
  }

  std::unique_ptr<X25519Key> x25519_generate() override {
    secret::Wiped<32> key;
    if (!random(key.bytes)) return nullptr;
    return x25519(key.bytes);
  }

  Digest sha256(std::span<const ByteView> parts) override {
    br_sha256_context ctx;
    br_sha256_init(&ctx);
    for (ByteView part : parts) {
      if (!part.empty()) br_sha256_update(&ctx, part.data(), part.size());
    }
    Digest digest{};
    br_sha256_out(&ctx, digest.data());
    wipe_object(ctx);
    return digest;
  }

  Digest hmac_sha256(ByteView key, std::span<const ByteView> parts) override {
    br_hmac_key_context key_ctx;
    static const std::uint8_t kNoKey = 0;
    br_hmac_key_init(&key_ctx, &br_sha256_vtable, key.empty() ? &kNoKey : key.data(), key.size());
    br_hmac_context ctx;
    br_hmac_init(&ctx, &key_ctx, 0);
    for (ByteView part : parts) {
      if (!part.empty()) br_hmac_update(&ctx, part.data(), part.size());
    }
    Digest digest{};
    br_hmac_out(&ctx, digest.data());
    wipe_object(ctx);
    wipe_object(key_ctx);
    return digest;
  }

  std::unique_ptr<Aead> aes256gcm(const Key& key) override { return std::make_unique<BearAead>(key); }

  bool ed25519_verify(const Key&, ByteView, ByteView) override { return false; }
};

}  // namespace

Crypto& bearssl_crypto() {
  static BearCrypto crypto;
  return crypto;
}

#if defined(CORVANEL_CRYPTO_BEARSSL)
Crypto& provider() { return bearssl_crypto(); }
#endif

}  // namespace corvanel::crypto
