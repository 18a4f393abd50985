// Handshakes per second, and the transport's encryption of full frames next
// to raw OpenSSL AES-256-GCM on the same buffers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <utility>

#include "core/noise.hpp"

namespace corvanel::noise {
namespace {

constexpr std::size_t kFrame = 60000;

void BM_Handshake(benchmark::State& state) {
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
BENCHMARK(BM_Handshake);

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
