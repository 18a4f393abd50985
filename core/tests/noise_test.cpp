/*
 * Runs both ends of the Noise handshake in one process and checks the channels that result.
 * Control follows one path: Initiator::start_with makes the first message, accept_handshake opens
 * it and yields the device's key and payload, answer_handshake consumes the accepted state, and
 * finish turns the answer into the initiator's channel. Each direction of a channel counts its own
 * nonces, so messages must be opened in the order they were sealed. The later tests damage,
 * reorder, resize or cross messages and compare the exact error texts, and the last one drives
 * CipherState directly at the end of its nonce range.
 */
#include "core/noise.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <thread>
#include <vector>

#include "core/hex.hpp"

namespace corvanel::noise {
namespace {

Keypair make_keypair() { return Keypair::generate().value(); }

// Both ends of one finished handshake, with the payload and device key as the computer saw them.
struct Session {
  Channel device;
  Channel computer;
  Bytes payload_seen;
  Key device_key_seen;
};

// Plays both roles in the required order under one shared prologue; the failures are EXPECTs
// because a function that returns a value cannot use ASSERT.
Session handshake(const Keypair& device, const Keypair& computer, ByteView payload) {
  const Bytes pro = prologue("direct", "direct");
  auto started = Initiator::start_with(device.private_key, computer.public_key, pro, payload);
  EXPECT_TRUE(started.ok());
  auto accepted = accept_handshake(computer.private_key, pro, started->message);
  EXPECT_TRUE(accepted.ok()) << accepted.error().message();
  // The payload and key are copied out before the state is moved into answer_handshake.
  Bytes seen = accepted->payload;
  Key key = accepted->remote_static;
  auto answered = answer_handshake(std::move(accepted->state));
  EXPECT_TRUE(answered.ok());
  auto channel = std::move(started->initiator).finish(answered->message);
  EXPECT_TRUE(channel.ok());
  return {std::move(*channel), std::move(answered->channel), seen, key};
}

TEST(Noise, PrologueLayout) {
  // Each field is a two-byte big-endian length followed by its bytes: 2+8 for the name, 2+4 for
  // the four bytes 00000001, then 2+6 twice, 32 in all. Two empty fields leave only their lengths,
  // 10+6+2+2 = 20.
  EXPECT_EQ(hex::encode(prologue("direct", "direct")),
            "0008" + hex::encode("corvanel") + "000400000001" + "0006" + hex::encode("direct") +
                "0006" + hex::encode("direct"));
  EXPECT_EQ(prologue("direct", "direct").size(), 32u);
  const Bytes empty = prologue("", "");
  EXPECT_EQ(empty.size(), 20u);
  EXPECT_EQ(hex::encode(ByteView(empty).last(4)), "00000000");
}

TEST(Noise, KeypairsAreFreshAndDerivable) {
  Keypair a = make_keypair();
  Keypair b = make_keypair();
  EXPECT_NE(a.private_key, b.private_key);
  EXPECT_NE(a.public_key, b.public_key);
  // The public key is recomputed from the private one alone, so storing the private key is enough
  // to restore the pair.
  EXPECT_EQ(Keypair::from_private(a.private_key)->public_key, a.public_key);
}

TEST(Noise, HandshakeIdentifiesTheDeviceAndKeysBothDirections) {
  Keypair device = make_keypair();
  Keypair computer = make_keypair();
  Session s = handshake(device, computer, as_bytes("pair1 claim"));
  EXPECT_EQ(s.device_key_seen, device.public_key);
  EXPECT_EQ(as_text(s.payload_seen), "pair1 claim");

  // Several rounds in both directions show that the two nonce counters advance together at both
  // ends, not just that the first message opens.
  for (int i = 0; i < 3; ++i) {
    auto up = s.device.encrypt(as_bytes("up " + std::to_string(i)));
    EXPECT_EQ(as_text(s.computer.decrypt(*up).value()), "up " + std::to_string(i));
    auto down = s.computer.encrypt(as_bytes("down"));
    EXPECT_EQ(as_text(s.device.decrypt(*down).value()), "down");
  }
}

// A static key set up once serves handshakes in turn, interleaved and on
// several threads at once, each with the peers' own keys and channels.
TEST(Noise, StaticKeyServesManyHandshakes) {
  const Keypair computer_pair = make_keypair();
  // The prepared key is passed to accept_handshake in place of raw private key bytes and is reused
  // below by all the handshakes of this computer.
  const StaticKey computer = StaticKey::from_private(computer_pair.private_key).value();
  EXPECT_EQ(computer.public_key(), computer_pair.public_key);
  const Bytes pro = prologue("direct", "direct");

  const Keypair first = make_keypair();
  const Keypair second = make_keypair();
  const StaticKey second_key = StaticKey::from_private(second.private_key).value();
  // The first device from its raw key, the second from a prepared one; the
  // computer accepts both before it answers either.
  auto one = Initiator::start_with(first.private_key, computer.public_key(), pro, as_bytes("one"));
  auto two = Initiator::start_with(second_key, computer.public_key(), pro, as_bytes("two"));
  ASSERT_TRUE(one.ok() && two.ok());
  // Two accepted states are open at once, so whatever belongs to one handshake must live in its
  // state and not in the shared StaticKey.
  auto accepted_one = accept_handshake(computer, pro, one->message);
  auto accepted_two = accept_handshake(computer, pro, two->message);
  ASSERT_TRUE(accepted_one.ok() && accepted_two.ok());
  EXPECT_EQ(accepted_one->remote_static, first.public_key);
  EXPECT_EQ(accepted_two->remote_static, second.public_key);
  EXPECT_EQ(as_text(accepted_two->payload), "two");
  // Answered in the reverse of the accepting order, to show that neither state depends on the
  // other.
  auto answered_two = answer_handshake(std::move(accepted_two->state));
  auto answered_one = answer_handshake(std::move(accepted_one->state));
  ASSERT_TRUE(answered_one.ok() && answered_two.ok());
  auto channel_one = std::move(one->initiator).finish(answered_one->message);
  auto channel_two = std::move(two->initiator).finish(answered_two->message);
  ASSERT_TRUE(channel_one.ok() && channel_two.ok());
  EXPECT_EQ(as_text(answered_one->channel.decrypt(channel_one->encrypt(as_bytes("a")).value()).value()), "a");
  EXPECT_EQ(as_text(answered_two->channel.decrypt(channel_two->encrypt(as_bytes("b")).value()).value()), "b");
  // Crossed answers do not finish.
  auto three = Initiator::start_with(first.private_key, computer.public_key(), pro, {});
  auto four = Initiator::start_with(second_key, computer.public_key(), pro, {});
  auto answered_three = answer_handshake(std::move(accept_handshake(computer, pro, three->message)->state));
  // The fourth initiator has its own ephemeral key and transcript, so the keys it derives cannot
  // open the answer made for the third.
  EXPECT_FALSE(std::move(four->initiator).finish(answered_three->message).ok());

  std::vector<std::thread> threads;
  // One slot per thread, so the counts need no lock; the vector is not resized while the threads
  // run, which keeps the references valid.
  std::vector<int> finished(4, 0);
  for (int& count : finished) {
    // count is a reference to an element, so the capture reaches that element and not the loop
    // variable. computer and pro are shared by all four threads and outlive them because of the
    // joins below.
    threads.emplace_back([&computer, &pro, &count] {
      const Keypair device = Keypair::generate().value();
      for (int i = 0; i < 20; ++i) {
        auto started = Initiator::start_with(device.private_key, computer.public_key(), pro, {});
        auto accepted = accept_handshake(computer, pro, started->message);
        // A failed round is skipped without counting, so it shows up as a total below 20 in the
        // final comparison on the main thread.
        if (!accepted || accepted->remote_static != device.public_key) continue;
        auto answered = answer_handshake(std::move(accepted->state));
        auto channel = std::move(started->initiator).finish(answered->message);
        if (channel && answered->channel.decrypt(channel->encrypt(as_bytes("x")).value()).ok()) ++count;
      }
    });
  }
  // The joins must come before finished is read, or the comparison would race with the increments.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(finished, std::vector<int>(4, 20));
}

TEST(Noise, TransportSizes) {
  Session s = handshake(make_keypair(), make_keypair(), {});
  auto largest = s.device.encrypt(Bytes(kMaxPlaintext, 7));
  ASSERT_TRUE(largest.ok());
  // The 16-byte tag brings the largest plaintext to the Noise limit of 65535 bytes, which makes
  // kMaxPlaintext 65519.
  EXPECT_EQ(largest->size(), 65535u);
  EXPECT_EQ(s.computer.decrypt(*largest).value(), Bytes(kMaxPlaintext, 7));

  auto too_large = s.device.encrypt(Bytes(kMaxPlaintext + 1));
  EXPECT_EQ(too_large.error().message(), "plaintext larger than MAX_PLAINTEXT");

  auto empty = s.computer.encrypt({});
  // An empty plaintext still carries its tag, so the receiver can authenticate it.
  ASSERT_EQ(empty->size(), 16u);
  EXPECT_EQ(s.device.decrypt(*empty).value(), Bytes{});
}

TEST(Noise, TamperedReorderedOrShortTransportMessagesFail) {
  Session s = handshake(make_keypair(), make_keypair(), {});
  Bytes first = s.device.encrypt(as_bytes("first")).value();
  Bytes second = s.device.encrypt(as_bytes("second")).value();
  Bytes tampered = first;
  tampered[2] ^= 1;
  EXPECT_EQ(s.computer.decrypt(tampered).error().message(), "decrypt error");
  // second was sealed with nonce 1 while the receiver still expects nonce 0, so an untouched
  // message fails when it arrives early.
  EXPECT_EQ(s.computer.decrypt(second).error().message(), "decrypt error");
  // 15 bytes cannot hold the 16-byte tag; the error is the same as for a tampered message.
  EXPECT_EQ(s.computer.decrypt(Bytes(15)).error().message(), "decrypt error");
  // A failed message does not advance the nonce.
  EXPECT_EQ(as_text(s.computer.decrypt(first).value()), "first");
  // This opens now because first has moved the receiver on to nonce 1.
  EXPECT_EQ(as_text(s.computer.decrypt(second).value()), "second");
}

// In place and copying forms share one nonce sequence and one wire form, so
// a peer may use either; a tampered in-place message fails and keeps the nonce.
TEST(Noise, InPlaceTransportMatchesTheCopyingForm) {
  Session s = handshake(make_keypair(), make_keypair(), {});
  // The lengths run from empty to the maximum; both directions use the same session throughout, so
  // a nonce lost or repeated in one round would break the next.
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{60000}, kMaxPlaintext}) {
    Bytes message(length, 0x33);
    // The buffer grows by the 16-byte tag, and the copying form then opens it.
    ASSERT_TRUE(s.device.encrypt_in_place(message).ok());
    ASSERT_EQ(message.size(), length + 16);
    EXPECT_EQ(s.computer.decrypt(message).value(), Bytes(length, 0x33));

    Bytes sealed = s.computer.encrypt(Bytes(length, 0x44)).value();
    // The damage goes into a copy, so the intact message can be opened afterwards with the same
    // nonce.
    Bytes tampered = sealed;
    tampered.back() ^= 1;
    EXPECT_EQ(s.device.decrypt_in_place(tampered).error().message(), "decrypt error");
    ASSERT_TRUE(s.device.decrypt_in_place(sealed).ok());
    EXPECT_EQ(sealed, Bytes(length, 0x44));
  }
  Bytes too_large(kMaxPlaintext + 1);
  EXPECT_EQ(s.device.encrypt_in_place(too_large).error().message(), "plaintext larger than MAX_PLAINTEXT");
  // A refused message keeps its size; no tag has been appended.
  EXPECT_EQ(too_large.size(), kMaxPlaintext + 1);
  Bytes short_message(15);
  EXPECT_EQ(s.device.decrypt_in_place(short_message).error().message(), "decrypt error");
}

// Opened into a header and the rest, a message gives what the copying form
// gives, whatever the rest's buffer held; a plaintext shorter than the header
// fills only part of it; a tampered one fails and keeps the nonce.
TEST(Noise, SplitOpeningMatchesTheCopyingForm) {
  Session s = handshake(make_keypair(), make_keypair(), {});
  Bytes plaintext(60000);
  // Since 13 is odd, the pattern takes 256 different values before it repeats, so bytes that land
  // at a wrong offset show up in the comparison.
  for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<std::uint8_t>(i * 13);
  // The lengths surround the 5-byte header: nothing, part of it, exactly full, one byte over, and
  // a large rest.
  for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{5}, std::size_t{6}, std::size_t{60000}}) {
    SCOPED_TRACE(length);
    const Bytes message(plaintext.begin(), plaintext.begin() + std::ptrdiff_t(length));
    Bytes sealed = s.device.encrypt(message).value();
    Bytes tampered = sealed;
    tampered[0] ^= 1;
    std::array<std::uint8_t, 5> head{};
    Bytes rest(70000, 0xee);  // longer than what goes in, as a reused buffer is
    // The tampered message goes first into the same head and rest, so the good one must open
    // correctly whatever this attempt left in them.
    EXPECT_EQ(s.computer.decrypt_split(tampered, head, rest).error().message(), "decrypt error");
    auto opened = s.computer.decrypt_split(sealed, head, rest);
    ASSERT_TRUE(opened.ok());
    // The result is the number of header bytes filled: 3 for a plaintext of 3, and 5 for one of
    // 60000.
    ASSERT_EQ(*opened, std::min<std::size_t>(length, 5));
    Bytes joined(head.begin(), head.begin() + *opened);
    // All of rest is appended, so the match also proves that rest was cut from 70000 to what
    // follows the header, 59995 bytes at the largest length and none for 0, 3 or 5.
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined, message);
  }
  std::array<std::uint8_t, 5> head{};
  Bytes rest;
  EXPECT_EQ(s.computer.decrypt_split(Bytes(15), head, rest).error().message(), "decrypt error");
}

TEST(Noise, InitiatorPayloadIsAtMost1024Bytes) {
  Keypair device = make_keypair();
  Keypair computer = make_keypair();
  const Bytes pro = prologue("direct", "direct");
  EXPECT_TRUE(Initiator::start_with(device.private_key, computer.public_key, pro, Bytes(1024)).ok());
  // The handshake payload has a limit of its own, far below the channel's, yet is refused with the
  // same text; code that must tell a size error from others can use the kind.
  auto refused = Initiator::start_with(device.private_key, computer.public_key, pro, Bytes(1025));
  EXPECT_EQ(refused.error().kind, Error::Kind::TooLarge);
  EXPECT_EQ(refused.error().message(), "plaintext larger than MAX_PLAINTEXT");
  // The largest allowed payload is also carried through a whole handshake, so both ends agree on
  // the limit.
  EXPECT_EQ(handshake(device, computer, Bytes(1024, 'p')).payload_seen, Bytes(1024, 'p'));
}

TEST(Noise, ResponderRefusesWrongPrologueKeyOrMalformedMessage) {
  Keypair device = make_keypair();
  Keypair computer = make_keypair();
  auto started = Initiator::start_with(device.private_key, computer.public_key,
                                       prologue("direct", "direct"), {});
  const Bytes& message = started->message;

  // Both keys are right here; the differing prologue alone makes the first decryption fail.
  auto relay = accept_handshake(computer.private_key, prologue("host-1", "conn-9"), message);
  EXPECT_EQ(relay.error().message(), "decrypt error");
  auto other_computer = accept_handshake(make_keypair().private_key, prologue("direct", "direct"),
                                         message);
  EXPECT_EQ(other_computer.error().message(), "decrypt error");
  // With an empty payload the message is 96 bytes: a 32-byte ephemeral key, the static key sealed
  // to 48, and a 16-byte tag. One byte less is refused by length, hence a different error from the
  // two cases above.
  auto truncated = accept_handshake(computer.private_key, prologue("direct", "direct"),
                                    ByteView(message).first(95));
  EXPECT_EQ(truncated.error().message(), "input error");
  Bytes small_order = message;
  // The ephemeral public key fills the first 32 bytes. A small-order point there gives a shared
  // secret that does not depend on the private key, so the key exchange itself reports the error
  // before anything is decrypted.
  std::fill_n(small_order.begin(), 32, 0);
  auto dh = accept_handshake(computer.private_key, prologue("direct", "direct"), small_order);
  EXPECT_EQ(dh.error().message(), "diffie-hellman error");
  // One byte over the Noise message limit of 65535.
  EXPECT_EQ(accept_handshake(computer.private_key, prologue("direct", "direct"), Bytes(65536))
                .error()
                .message(),
            "input error");
}

TEST(Noise, InitiatorRefusesAnAnswerMadeForAnotherHandshake) {
  Keypair computer = make_keypair();
  const Bytes pro = prologue("direct", "direct");
  auto first = Initiator::start_with(make_keypair().private_key, computer.public_key, pro, {});
  auto second = Initiator::start_with(make_keypair().private_key, computer.public_key, pro, {});
  auto accepted = accept_handshake(computer.private_key, pro, first->message);
  auto answered = answer_handshake(std::move(accepted->state));
  // finish consumes its initiator, so a handshake that received a wrong answer has to be started
  // again.
  EXPECT_EQ(std::move(second->initiator).finish(answered->message).error().message(),
            "decrypt error");
  // The same bytes finish the handshake they were made for, which shows that the refusal above was
  // about the pairing of messages and not a bad answer.
  EXPECT_TRUE(std::move(first->initiator).finish(answered->message).ok());
}

TEST(Noise, SpentNonceStopsTheCipher) {
  Key key{};
  CipherState sender(key);
  CipherState receiver(key);
  // Noise reserves the nonce 2^64-1, so max - 1 is the last one that may seal a message. After it
  // the cipher must stop, because a wrapped counter would reuse nonces under the same key.
  sender.set_nonce(std::numeric_limits<std::uint64_t>::max() - 1);
  receiver.set_nonce(std::numeric_limits<std::uint64_t>::max() - 1);
  Bytes last;
  ASSERT_TRUE(sender.encrypt_with_ad({}, as_bytes("last"), last).ok());
  Bytes plain;
  EXPECT_TRUE(receiver.decrypt_with_ad({}, last, plain).ok());
  Bytes more;
  EXPECT_EQ(sender.encrypt_with_ad({}, as_bytes("more"), more).error().message(), "state error");
  // The refused call leaves the output empty, so no unsealed bytes can be taken for a message.
  EXPECT_TRUE(more.empty());
}

}  // namespace
}  // namespace corvanel::noise
