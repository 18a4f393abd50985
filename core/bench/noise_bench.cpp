// Handshakes per second next to the X25519 exchanges they are made of, and
// the transport's encryption of full frames next to raw OpenSSL AES-256-GCM
// on the same buffers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <utility>

#include "core/noise.hpp"

namespace corvanel::noise {
namespace {

constexpr std::size_t kFrame = 60000;

// Both ends' static keys set up once, as a daemon and a device keep theirs.
void BM_Handshake(benchmark::State& state) {
  const Keypair device_pair = Keypair::generate().value();
  const Keypair computer_pair = Keypair::generate().value();
  const StaticKey device = StaticKey::from_private(device_pair.private_key).value();
  const StaticKey computer = StaticKey::from_private(computer_pair.private_key).value();
  const Bytes pro = prologue("direct", "direct");
  for (auto _ : state) {
    auto started = Initiator::start_with(device, computer.public_key(), pro, {});
    auto accepted = accept_handshake(computer, pro, started->message);
    auto answered = answer_handshake(std::move(accepted->state));
    auto channel = std::move(started->initiator).finish(answered->message);
    if (!channel) state.SkipWithError("handshake failed");
    benchmark::DoNotOptimize(channel);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Handshake);

// The same from the raw private keys, which sets each static key up again.
void BM_HandshakeFromPrivateKeys(benchmark::State& state) {
  const Keypair device = Keypair::generate().value();
  const Keypair computer = Keypair::generate().value();
  const Bytes pro = prologue("direct", "direct");
  for (auto _ : state) {
    auto started = Initiator::start_with(device.private_key, computer.public_key, pro, {});
    auto accepted = accept_handshake(computer.private_key, pro, started->message);
    auto answered = answer_handshake(std::move(accepted->state));
    auto channel = std::move(started->initiator).finish(answered->message);
    if (!channel) state.SkipWithError("handshake failed");
    benchmark::DoNotOptimize(channel);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandshakeFromPrivateKeys);

// The X25519 limit, as `openssl speed ecdhx25519` measures it: one exchange
// on a context set up once. An IK handshake, both ends, is eight exchanges
// and two key generations, so it can run at most at a tenth of this rate.
void BM_X25519Exchange(benchmark::State& state) {
  std::uint8_t own[32] = {7};
  std::uint8_t peer[32] = {9};
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, own, sizeof own);
  EVP_PKEY* other = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, peer, sizeof peer);
  std::size_t length = sizeof peer;
  EVP_PKEY_get_raw_public_key(other, peer, &length);
  EVP_PKEY* remote = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, sizeof peer);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, remote);
  std::uint8_t shared[32];
  for (auto _ : state) {
    length = sizeof shared;
    if (EVP_PKEY_derive(ctx, shared, &length) != 1) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(shared);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(remote);
  EVP_PKEY_free(other);
  EVP_PKEY_free(key);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_X25519Exchange);

// The two ends of one session: the device's channel first.
std::pair<Channel, Channel> make_channels() {
  const Keypair device = Keypair::generate().value();
  const Keypair computer = Keypair::generate().value();
  const Bytes pro = prologue("direct", "direct");
  auto started = Initiator::start_with(device.private_key, computer.public_key, pro, {});
  auto accepted = accept_handshake(computer.private_key, pro, started->message);
  auto answered = answer_handshake(std::move(accepted->state));
  Channel up = std::move(std::move(started->initiator).finish(answered->message)).value();
  return {std::move(up), std::move(answered->channel)};
}

void BM_TransportEncrypt(benchmark::State& state) {
  Channel channel = make_channels().first;
  const Bytes frame(kFrame, 0xa5);
  for (auto _ : state) {
    auto sealed = channel.encrypt(frame);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFrame));
}
BENCHMARK(BM_TransportEncrypt);

void BM_TransportDecrypt(benchmark::State& state) {
  auto [up, down] = make_channels();
  const Bytes frame(kFrame, 0xa5);
  for (auto _ : state) {
    state.PauseTiming();
    Bytes sealed = up.encrypt(frame).value();
    state.ResumeTiming();
    auto opened = down.decrypt(sealed);
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFrame));
}
BENCHMARK(BM_TransportDecrypt);

// The cipher alone: one context, a fresh nonce per message, output into a
// buffer allocated once.
void BM_RawAesGcm(benchmark::State& state) {
  const Bytes frame(kFrame, 0xa5);
  Bytes out(kFrame + 16);
  std::uint8_t key[32] = {1};
  std::uint8_t iv[12] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nullptr);
  std::uint64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) iv[4 + i] = std::uint8_t(n >> (56 - 8 * i));
    ++n;
    int len = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(ctx, out.data(), &len, frame.data(), int(frame.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + kFrame);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFrame));
}
BENCHMARK(BM_RawAesGcm);

}  // namespace
}  // namespace corvanel::noise
