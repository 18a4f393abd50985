// The crypto interface on OpenSSL 3.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstdlib>

#include "core/crypto.hpp"
#include "core/secret.hpp"

namespace corvanel::crypto {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Each cipher state of a session seals or opens, seldom both, and a
// handshake makes a dozen of them: each direction's context is set up on
// its first use.
class OpenSslAead final : public Aead {
 public:
  OpenSslAead(const EVP_CIPHER* gcm, const Key& key) : gcm_(gcm) { key_.bytes = key; }
  ~OpenSslAead() override {
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
  }
  OpenSslAead(const OpenSslAead&) = delete;
  OpenSslAead& operator=(const OpenSslAead&) = delete;

  bool seal(const Nonce& nonce, ByteView ad, ByteView plaintext, std::uint8_t* out) override {
    if (plaintext.size() > INT_MAX || ad.size() > INT_MAX) return false;
    if (!enc_ && !(enc_ = keyed(true))) return false;
    int len = 0;
    if (EVP_EncryptInit_ex(enc_, nullptr, nullptr, nullptr, nonce.data()) != 1) return false;
    if (!ad.empty() && EVP_EncryptUpdate(enc_, nullptr, &len, ad.data(), int(ad.size())) != 1)
      return false;
    if (EVP_EncryptUpdate(enc_, out, &len, plaintext.data(), int(plaintext.size())) != 1)
      return false;
    if (EVP_EncryptFinal_ex(enc_, out + len, &len) != 1) return false;
    return EVP_CIPHER_CTX_ctrl(enc_, EVP_CTRL_GCM_GET_TAG, int(kTagSize),
                               out + plaintext.size()) == 1;
  }

  bool open_split(const Nonce& nonce, ByteView ad, ByteView ciphertext, std::span<std::uint8_t> head,
                  std::uint8_t* out) override {
    if (ciphertext.size() < kTagSize + head.size() || ciphertext.size() > INT_MAX || ad.size() > INT_MAX)
      return false;
    if (!dec_ && !(dec_ = keyed(false))) return false;
    const std::size_t body = ciphertext.size() - kTagSize;
    int len = 0;
    if (EVP_DecryptInit_ex(dec_, nullptr, nullptr, nullptr, nonce.data()) != 1) return false;
    if (!ad.empty() && EVP_DecryptUpdate(dec_, nullptr, &len, ad.data(), int(ad.size())) != 1)
      return false;
    if (!head.empty() &&
        EVP_DecryptUpdate(dec_, head.data(), &len, ciphertext.data(), int(head.size())) != 1)
      return false;
    if (EVP_DecryptUpdate(dec_, out, &len, ciphertext.data() + head.size(), int(body - head.size())) != 1)
      return false;
    // OpenSSL only reads the tag, but its signature is not const.
    auto* tag = const_cast<std::uint8_t*>(ciphertext.data() + body);
    if (EVP_CIPHER_CTX_ctrl(dec_, EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag) != 1) return false;
    return EVP_DecryptFinal_ex(dec_, out + len, &len) == 1;
  }

 private:
  // A context with the key set, or null.
  EVP_CIPHER_CTX* keyed(bool encrypt) const {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx && EVP_CipherInit_ex(ctx, gcm_, nullptr, key_.bytes.data(), nullptr, encrypt ? 1 : 0) == 1) return ctx;
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }

  const EVP_CIPHER* gcm_;
  secret::Wiped<32> key_;
  EVP_CIPHER_CTX* enc_ = nullptr;
  EVP_CIPHER_CTX* dec_ = nullptr;
};

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Making an X25519 key by name looks the algorithm up in the provider's
// tables, a tenth of an exchange each time; each thread keeps contexts set
// up once instead. Thread-local because a context is for one thread at a time.
class X25519Contexts {
 public:
  static X25519Contexts& of_this_thread() {
    thread_local X25519Contexts contexts;
    return contexts;
  }

  // A key from its raw public or private half, or nothing.
  Pkey from_raw(const Key& raw, bool is_private) {
    if (!fromdata_) return nullptr;
    // OpenSSL copies the bytes; the parameter only points at them.
    auto* bytes = const_cast<std::uint8_t*>(raw.data());
    const char* name = is_private ? OSSL_PKEY_PARAM_PRIV_KEY : OSSL_PKEY_PARAM_PUB_KEY;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(name, bytes, raw.size()), OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    int selection = is_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata(fromdata_.get(), &key, selection, params) != 1) return nullptr;
    return Pkey(key);
  }

  // A remote public key as OpenSSL holds it. Each side of a handshake uses
  // each remote key twice, and making one names its type in OpenSSL's
  // tables, so the last two made are kept. Public halves only: nothing secret.
  EVP_PKEY* remote(const Key& raw) {
    for (Remote& kept : remotes_) {
      if (kept.key && kept.raw == raw) return kept.key.get();
    }
    Pkey key = from_raw(raw, false);
    if (!key) return nullptr;
    Remote& oldest = remotes_[next_];
    next_ = (next_ + 1) % remotes_.size();
    oldest = Remote{raw, std::move(key)};
    return oldest.key.get();
  }

  // A fresh random key pair, or nothing.
  Pkey generate() {
    EVP_PKEY* key = nullptr;
    if (!keygen_ || EVP_PKEY_keygen(keygen_.get(), &key) != 1) return nullptr;
    return Pkey(key);
  }

 private:
  struct Remote {
    Key raw{};
    Pkey key;
  };

  X25519Contexts()
      : fromdata_(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr)),
        keygen_(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr)) {
    if (fromdata_ && EVP_PKEY_fromdata_init(fromdata_.get()) != 1) fromdata_.reset();
    if (keygen_ && EVP_PKEY_keygen_init(keygen_.get()) != 1) keygen_.reset();
  }

  PkeyCtx fromdata_;
  PkeyCtx keygen_;
  std::array<Remote, 2> remotes_;
  std::size_t next_ = 0;
};

// A derive context on the key: making one looks up the key's type and its
// exchange by name, so a key makes it once and a shared key copies it.
PkeyCtx derive_context(EVP_PKEY* key) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (ctx && EVP_PKEY_derive_init(ctx.get()) != 1) ctx.reset();
  return ctx;
}

class OpenSslX25519Key final : public X25519Key {
 public:
  OpenSslX25519Key(Pkey key, const Key& public_key, PkeyCtx ctx)
      : key_(std::move(key)), public_(public_key), ctx_(std::move(ctx)) {}

  const Key& public_key() const override { return public_; }

  bool exchange(const Key& remote_public, Key& shared) override {
    EVP_PKEY* peer = X25519Contexts::of_this_thread().remote(remote_public);
    if (!peer || !ctx_) return false;
    std::size_t len = shared.size();
    // Not checked again as a key when set (which makes a context of its own):
    // OpenSSL refuses the all-zero result of a small-order public key.
    return EVP_PKEY_derive_set_peer_ex(ctx_.get(), peer, 0) == 1 &&
           EVP_PKEY_derive(ctx_.get(), shared.data(), &len) == 1 && len == shared.size();
  }

  std::unique_ptr<X25519Key> share() const override {
    PkeyCtx ctx(ctx_ ? EVP_PKEY_CTX_dup(ctx_.get()) : nullptr);
    if (!ctx || EVP_PKEY_up_ref(key_.get()) != 1) return nullptr;
    return std::make_unique<OpenSslX25519Key>(Pkey(key_.get()), public_, std::move(ctx));
  }

 private:
  Pkey key_;  // OpenSSL clears the private key when it frees it
  Key public_;
  PkeyCtx ctx_;
};

class OpenSslCrypto final : public Crypto {
 public:
  OpenSslCrypto()
      : sha256_(EVP_MD_fetch(nullptr, "SHA256", nullptr)),
        gcm_(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)) {}
  ~OpenSslCrypto() override {
    EVP_MD_free(sha256_);
    EVP_CIPHER_free(gcm_);
  }
  OpenSslCrypto(const OpenSslCrypto&) = delete;
  OpenSslCrypto& operator=(const OpenSslCrypto&) = delete;

  bool random(std::span<std::uint8_t> out) override {
    return out.size() <= INT_MAX && RAND_bytes(out.data(), int(out.size())) == 1;
  }

  std::unique_ptr<X25519Key> x25519(const Key& private_key) override {
    return with_public_half(X25519Contexts::of_this_thread().from_raw(private_key, true));
  }

  std::unique_ptr<X25519Key> x25519_generate() override {
    return with_public_half(X25519Contexts::of_this_thread().generate());
  }

  Digest sha256(std::span<const ByteView> parts) override { return digest({}, parts); }

  // HMAC (RFC 2104) on the thread's one digest context: EVP_MAC makes,
  // keys and frees contexts of its own for each call, which cost a handshake
  // more than its hashing did.
  Digest hmac_sha256(ByteView key, std::span<const ByteView> parts) override {
    constexpr std::size_t kBlock = 64;
    Digest long_key{};
    if (key.size() > kBlock) {
      const ByteView whole[] = {key};
      long_key = digest({}, whole);
      key = long_key;
    }
    std::array<std::uint8_t, kBlock> pad{};
    std::copy(key.begin(), key.end(), pad.begin());
    for (std::uint8_t& byte : pad) byte ^= 0x36;
    Digest inner = digest(pad, parts);
    for (std::uint8_t& byte : pad) byte ^= 0x36 ^ 0x5c;
    const ByteView outer_parts[] = {inner};
    const Digest out = digest(pad, outer_parts);
    secret::wipe(pad);
    secret::wipe(inner);
    secret::wipe(long_key);
    return out;
  }

  std::unique_ptr<Aead> aes256gcm(const Key& key) override {
    if (!gcm_) return nullptr;
    return std::make_unique<OpenSslAead>(gcm_, key);
  }

  // OpenSSL 3 already refuses an S of the group order or more and compares R
  // by its encoding, which is all the strictness asked for here.
  bool ed25519_verify(const Key& public_key, ByteView message, ByteView signature) override {
    if (signature.size() != 64) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  }

 private:
  static std::unique_ptr<X25519Key> with_public_half(Pkey key) {
    Key public_key;
    std::size_t len = public_key.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &len) != 1 ||
        len != public_key.size()) {
      return nullptr;
    }
    PkeyCtx ctx = derive_context(key.get());
    if (!ctx) return nullptr;
    return std::make_unique<OpenSslX25519Key>(std::move(key), public_key, std::move(ctx));
  }

  // SHA-256 of first and the parts, on a context each thread makes once.
  Digest digest(ByteView first, std::span<const ByteView> parts) {
    thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Digest out{};
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), sha256_, nullptr) == 1;
    ok = ok && (first.empty() || EVP_DigestUpdate(ctx.get(), first.data(), first.size()) == 1);
    for (ByteView part : parts) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
    unsigned int len = 0;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &len) == 1;
    if (!ok) abort_on_failure();
    return out;
  }

  // Hashing fails only when OpenSSL itself is broken (no memory, no provider);
  // a wrong digest would silently break every handshake, so stop instead.
  [[noreturn]] static void abort_on_failure() { std::abort(); }

  EVP_MD* sha256_;
  EVP_CIPHER* gcm_;
};

}  // namespace

Crypto& provider() {
  static OpenSslCrypto crypto;
  return crypto;
}

}  // namespace corvanel::crypto
