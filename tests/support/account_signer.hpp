#pragma once
// An account key made at test time, and the passes it signs, laid out as
// the account service lays them out. Header only: it needs nothing but
// OpenSSL, which the core library already links.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "core/bytes.hpp"

namespace corvanel::test {

class AccountSigner {
 public:
  AccountSigner() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
      throw std::runtime_error("cannot make an Ed25519 key");
    }
    key_.reset(key);
    std::size_t len = public_.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), public_.data(), &len) != 1) {
      throw std::runtime_error("cannot read the Ed25519 public key");
    }
  }

  const Key& public_key() const { return public_; }

  // The 64-byte signature of the bytes.
  Bytes sign(ByteView message) const {
    Bytes sig(64);
    std::size_t len = sig.size();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1) {
      throw std::runtime_error("cannot sign");
    }
    return sig;
  }

  // The bytes with their signature appended.
  Bytes signed_bytes(Bytes body) const {
    Bytes sig = sign(body);
    body.insert(body.end(), sig.begin(), sig.end());
    return body;
  }

  // An "acct1" pass body (without the signature).
  static Bytes pass_body(std::string_view host_id, const Key& phone, std::uint64_t until, std::string_view name) {
    Bytes out{'a', 'c', 'c', 't', '1'};
    out.push_back(static_cast<std::uint8_t>(host_id.size()));
    out.insert(out.end(), host_id.begin(), host_id.end());
    out.insert(out.end(), phone.begin(), phone.end());
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(until >> shift));
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    return out;
  }

  // The same signature with its scalar S raised by the group order: the
  // same point, but not the canonical form a strict check takes.
  static Bytes with_non_canonical_signature(Bytes signed_bytes) {
    static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    std::uint8_t* scalar = signed_bytes.data() + signed_bytes.size() - 32;
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
      unsigned sum = scalar[i] + kOrder[i] + carry;
      scalar[i] = static_cast<std::uint8_t>(sum);
      carry = sum >> 8;
    }
    return signed_bytes;
  }

  Bytes pass(std::string_view host_id, const Key& phone, std::uint64_t until, std::string_view name) const {
    return signed_bytes(pass_body(host_id, phone, until, name));
  }

 private:
  struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
  Key public_{};
};

}  // namespace corvanel::test
