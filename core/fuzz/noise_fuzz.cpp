// Feeds arbitrary handshake and transport messages to both Noise roles. The
// first byte picks what is fed; the rest is the message.
#include <cstdint>
#include <cstdlib>

#include "core/noise.hpp"

using namespace corvanel;

namespace {

// Both key pairs come from fixed private keys, so an input meets the same static keys in every
// run. The function-local static below builds them on the first call and shares them with later
// ones.
struct Fixture {
  noise::Keypair device = noise::Keypair::from_private(Key{1}).value();
  noise::Keypair computer = noise::Keypair::from_private(Key{2}).value();
  Bytes prologue = noise::prologue("direct", "direct");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture f;
  // An empty input has no selector byte, and size - 1 would wrap around.
  if (size == 0) return 0;
  const ByteView message(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto accepted = noise::accept_handshake(f.computer.private_key, f.prologue, message);
      // A first message that was accepted must also be answerable; a rejected one is a normal
      // result.
      if (accepted && !noise::answer_handshake(std::move(accepted->state))) std::abort();
      break;
    }
    case 1: {
      auto started = noise::Initiator::start_with(f.device.private_key, f.computer.public_key,
                                                  f.prologue, {});
      if (!started) std::abort();
      (void)std::move(started->initiator).finish(message);
      // The result is dropped because refusing an arbitrary answer is expected.
      break;
    }
    case 2: {
      // An honest handshake gives the responder a real channel, so the fuzzed bytes reach
      // transport decryption.
      auto started = noise::Initiator::start_with(f.device.private_key, f.computer.public_key,
                                                  f.prologue, {});
      auto accepted = noise::accept_handshake(f.computer.private_key, f.prologue, started->message);
      auto answered = noise::answer_handshake(std::move(accepted->state));
      auto plain = answered->channel.decrypt(message);
      if (plain && plain->size() + 16 != message.size()) std::abort();
      break;
    }
  }
  return 0;
}
