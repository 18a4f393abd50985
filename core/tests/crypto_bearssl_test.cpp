// The BearSSL backend (the WebAssembly link's) against published vectors and
// against the OpenSSL backend on the same inputs.
#include "core/crypto_bearssl.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/hex.hpp"

namespace corvanel::crypto {
namespace {

// Both accessors return the same interface, so one loop body can drive either backend.
Crypto& bear() { return bearssl_crypto(); }
Crypto& openssl() { return provider(); }

Bytes unhex(std::string_view text) { return hex::decode(text).value(); }
Key key(std::string_view text) { return hex::decode_key(text).value(); }

// The text must not decode to more bytes than a nonce holds, since the copy has no bound of its
// own; 24 digits give the 12 bytes used here.
Nonce nonce_of(std::string_view text) {
  Nonce nonce{};
  const Bytes bytes = unhex(text);
  std::copy(bytes.begin(), bytes.end(), nonce.begin());
  return nonce;
}

// Returns the ciphertext with the tag behind it, so the result is kTagSize longer than the
// plaintext. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
// value.
Bytes seal(Crypto& crypto, const Key& k, const Nonce& n, ByteView ad, ByteView plaintext) {
  Bytes out(plaintext.size() + kTagSize);
  EXPECT_TRUE(crypto.aes256gcm(k)->seal(n, ad, plaintext, out.data()));
  return out;
}

TEST(BearSslCrypto, X25519MatchesRfc7748) {
  struct Case {
    std::string_view scalar, point, out;
  };
  const Case cases[] = {
      // The single-exchange vector of section 5.2.
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // Alice and Bob of section 6.1, both ways.
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  // Each vector runs on both backends, so a mistyped vector would fail twice and a faulty backend
  // once.
  for (const Case& c : cases) {
    for (Crypto* crypto : {&bear(), &openssl()}) {
      Key shared{};
      ASSERT_TRUE(crypto->x25519(key(c.scalar))->exchange(key(c.point), shared)) << c.scalar;
      EXPECT_EQ(hex::encode(shared), c.out) << c.scalar;
    }
  }
  // The public key of the second case's scalar is the point of the third case, which ties the two
  // halves of the exchange together.
  EXPECT_EQ(hex::encode(bear().x25519(key(cases[1].scalar))->public_key()),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

// With a point of small order the shared secret comes out as zero whatever the private key is, so
// exchange has to report failure instead of handing out a predictable key.
TEST(BearSslCrypto, SmallOrderPointsAreRefusedByBoth) {
  const std::string_view points[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  const Key own = key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  for (std::string_view point : points) {
    Key bear_shared{1};
    EXPECT_FALSE(bear().x25519(own)->exchange(key(point), bear_shared)) << point;
    Key openssl_shared{};
    EXPECT_FALSE(openssl().x25519(own)->exchange(key(point), openssl_shared)) << point;
  }
}

// The sealed column is ciphertext followed by the 16-byte tag, so the empty plaintext gives a tag
// alone. The last vector has 60 bytes of plaintext and 20 of associated data, neither a multiple
// of the 16-byte block.
TEST(BearSslCrypto, AesGcmMatchesPublishedVectors) {
  struct Case {
    std::string_view key, nonce, ad, plaintext, sealed;
  };
  const Case cases[] = {
      // GCM test cases 13, 14 and 16 (AES-256).
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de"
       "657ba637b39",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7"
       "a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const Case& c : cases) {
    const Bytes ad = unhex(c.ad);
    const Bytes plaintext = unhex(c.plaintext);
    for (Crypto* crypto : {&bear(), &openssl()}) {
      EXPECT_EQ(hex::encode(seal(*crypto, key(c.key), nonce_of(c.nonce), ad, plaintext)), c.sealed);
      const Bytes sealed = unhex(c.sealed);
      // Empty for the first vector, where open has only the tag to check.
      Bytes opened(plaintext.size());
      ASSERT_TRUE(crypto->aes256gcm(key(c.key))->open(nonce_of(c.nonce), ad, sealed, opened.data()));
      EXPECT_EQ(opened, plaintext);
    }
  }
}

TEST(BearSslCrypto, HashesMatchPublishedVectors) {
  for (Crypto* crypto : {&bear(), &openssl()}) {
    // The message is passed in pieces and the digest must be that of the joined bytes, here "abc".
    const ByteView abc[] = {as_bytes("a"), as_bytes("bc")};
    EXPECT_EQ(hex::encode(crypto->sha256(abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231, test case 2.
    const ByteView message[] = {as_bytes("what do ya want "), as_bytes("for nothing?")};
    EXPECT_EQ(hex::encode(crypto->hmac_sha256(as_bytes("Jefe"), message)),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  }
}

TEST(BearSslCrypto, RandomInputsGiveWhatOpenSslGives) {
  // The fixed seed and the direct use of the generator, without a distribution, give the same
  // inputs on every run and library, so a reported round can be repeated. Adding or moving a draw
  // changes all inputs after it.
  std::mt19937 random(20270101);
  auto bytes = [&](std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
  };
  auto a_key = [&] {
    Key k;
    const Bytes b = bytes(32);
    std::copy(b.begin(), b.end(), k.begin());
    return k;
  };
  for (int round = 0; round < 300; ++round) {
    const Key k = a_key();
    Nonce n;
    const Bytes nb = bytes(12);
    std::copy(nb.begin(), nb.end(), n.begin());
    const Bytes ad = bytes(random() % 40);
    // Lengths run from 0 to 699, which takes in the empty message and partial last blocks.
    const Bytes plaintext = bytes(random() % 700);
    const Bytes sealed = seal(bear(), k, n, ad, plaintext);
    // For equal key, nonce and associated data GCM has one result, so ciphertext and tag can be
    // compared byte for byte.
    ASSERT_EQ(sealed, seal(openssl(), k, n, ad, plaintext)) << round;
    Bytes opened(plaintext.size());
    ASSERT_TRUE(bear().aes256gcm(k)->open(n, ad, sealed, opened.data()));
    ASSERT_EQ(opened, plaintext);
    // Split at any point, each backend's two parts join to the plaintext.
    const std::size_t split = plaintext.empty() ? 0 : random() % (plaintext.size() + 1);
    // With 10 bytes of plaintext the split is 0 to 10, so either part may be empty. The size of
    // head sets the split, while rest is a bare pointer that needs room for the remainder.
    for (Crypto* crypto : {&bear(), &openssl()}) {
      Bytes head(split), rest(plaintext.size() - split);
      ASSERT_TRUE(crypto->aes256gcm(k)->open_split(n, ad, sealed, head, rest.data())) << round;
      head.insert(head.end(), rest.begin(), rest.end());
      ASSERT_EQ(head, plaintext) << round;
    }

    const Key own = a_key();
    // Derived from a private key and not drawn as raw bytes, so it cannot be a point of small
    // order and both exchanges must succeed.
    const Key peer = openssl().x25519(a_key())->public_key();
    Key from_bear{}, from_openssl{};
    ASSERT_TRUE(bear().x25519(own)->exchange(peer, from_bear));
    ASSERT_TRUE(openssl().x25519(own)->exchange(peer, from_openssl));
    ASSERT_EQ(from_bear, from_openssl) << round;
    ASSERT_EQ(bear().x25519(own)->public_key(), openssl().x25519(own)->public_key());

    // HMAC keys of 1 to 100 bytes fall on both sides of SHA-256's 64-byte block; longer ones are
    // hashed before use.
    const Bytes first = bytes(random() % 200), second = bytes(random() % 200), hmac_key = bytes(1 + random() % 100);
    const ByteView parts[] = {first, second};
    ASSERT_EQ(bear().sha256(parts), openssl().sha256(parts));
    ASSERT_EQ(bear().hmac_sha256(hmac_key, parts), openssl().hmac_sha256(hmac_key, parts));
  }
}

// OpenSSL's keys keep their exchange set up and the last remote keys made:
// exchanges that switch between remote keys, on a key and on shared copies of
// it, with a refused key in between, still give what BearSSL gives.
TEST(BearSslCrypto, RepeatedExchangesOnOneKeyGiveWhatBearSslGives) {
  const Key own = key("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  std::vector<Key> remotes;
  for (std::uint8_t seed : {1, 2, 3}) {
    Key k{};
    k.fill(seed);
    remotes.push_back(openssl().x25519(k)->public_key());
  }
  const Key small_order{};  // all zero
  auto mine = openssl().x25519(own);
  auto copy = mine->share();
  auto theirs = bear().x25519(own);
  for (int round = 0; round < 12; ++round) {
    // 7 % 3 is 1, so the index runs 0, 1, 2, 0 and so on: the remote key changes every round and
    // each comes back four times.
    const Key& remote = remotes[std::size_t(round * 7 % 3)];
    Key expected{}, from_mine{}, from_copy{}, refused{};
    ASSERT_TRUE(theirs->exchange(remote, expected));
    ASSERT_TRUE(mine->exchange(remote, from_mine)) << round;
    ASSERT_TRUE(copy->exchange(remote, from_copy)) << round;
    EXPECT_EQ(from_mine, expected) << round;
    EXPECT_EQ(from_copy, expected) << round;
    // Happens after the checks of rounds 0, 4 and 8, so any harm a refused key does to the kept
    // state would show in the round that follows.
    if (round % 4 == 0) {
      EXPECT_FALSE(mine->exchange(small_order, refused)) << round;
    }
  }
}

TEST(BearSslCrypto, AFailedTagLeavesNothingReadable) {
  const Key k{7};
  const Nonce n{};
  const Bytes plaintext(100, 0x5a);
  // The first and last byte of the ciphertext (0 and 99) and of the tag (100 and 115).
  for (std::size_t flip : {std::size_t{0}, std::size_t{99}, std::size_t{100}, std::size_t{115}}) {
    Bytes sealed = seal(bear(), k, n, {}, plaintext);
    sealed[flip] ^= 1;
    // Filled with a nonzero byte, so the zeros expected below must have been written by open
    // itself.
    Bytes out(plaintext.size(), 0xaa);
    EXPECT_FALSE(bear().aes256gcm(k)->open(n, {}, sealed, out.data())) << flip;
    EXPECT_EQ(out, Bytes(plaintext.size(), 0)) << flip;
    // In place, as the transport decrypts.
    EXPECT_FALSE(bear().aes256gcm(k)->open(n, {}, sealed, sealed.data())) << flip;
    EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 100), Bytes(100, 0)) << flip;
    // Split into a header and the rest, neither part is readable.
    sealed = seal(bear(), k, n, {}, plaintext);
    // The message was sealed anew because the in-place open above had overwritten its ciphertext.
    sealed[flip] ^= 1;
    // 5 + 95 covers the whole 100-byte plaintext.
    Bytes head(5, 0xaa), rest(95, 0xaa);
    EXPECT_FALSE(bear().aes256gcm(k)->open_split(n, {}, sealed, head, rest.data())) << flip;
    EXPECT_EQ(head, Bytes(5, 0)) << flip;
    EXPECT_EQ(rest, Bytes(95, 0)) << flip;
  }
  // One byte too short to hold even a tag, so there is no ciphertext length to work out and open
  // must refuse first.
  const Bytes short_message(kTagSize - 1, 0);
  Bytes out(1);
  EXPECT_FALSE(bear().aes256gcm(k)->open(n, {}, short_message, out.data()));
}

TEST(BearSslCrypto, Ed25519IsNotThere) {
  // RFC 8032, test 1: valid, so OpenSSL takes it; BearSSL has no Ed25519.
  const Key public_key = key("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const Bytes signature = unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
      "655141438e7a100b");
  EXPECT_TRUE(openssl().ed25519_verify(public_key, {}, signature));
  EXPECT_FALSE(bear().ed25519_verify(public_key, {}, signature));
}

TEST(BearSslCrypto, RandomBytesAreFilled) {
  std::vector<std::uint8_t> out(1000, 0);
  ASSERT_TRUE(bear().random(out));
  // A working generator would give 1000 zeros only with a chance of 1 in 256 to the power of 1000.
  EXPECT_NE(std::count(out.begin(), out.end(), 0), 1000);
  EXPECT_NE(bear().x25519_generate()->public_key(), bear().x25519_generate()->public_key());
}

}  // namespace
}  // namespace corvanel::crypto
