/*
 * Turns the compiled-in table into what a page request needs: the decompressed file, its content
 * type and its content security policy. The functions share no state and work only from their
 * arguments and constant tables. Looking up a file relies on the assets being sorted by key, while
 * a page's hashes are found by a plain scan. A key that is not in the table and a stream that does
 * not decode both come back as nothing, so a caller cannot tell them apart.
 */
#include "desktop/src/assets/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "corvanel/desktop/app_config.hpp"

namespace corvanel::desktop::assets {

std::optional<std::string> served_bytes(const AssetTable& table, std::string_view key) {
  // lower_bound gives the first key not less than the wanted one, which may be a different key or
  // the end, hence the check that follows.
  auto found = std::ranges::lower_bound(table.assets, key, {}, &StoredAsset::key);
  if (found == table.assets.end() || found->key != key) return std::nullopt;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const uint8_t* next_in = found->stored.data();
  size_t available_in = found->stored.size();
  // Starting with this value lets the loop run its first round.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<uint8_t, 65536> chunk{};
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = chunk.data();
    size_t available_out = chunk.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Only the part filled in this round is appended: a 100000-byte file gives 65536 bytes, then
    // 34464. A truncated stream ends the loop by asking for more input, which the check after it
    // turns into nothing.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // The streams are made by this build: a damaged one is a build fault.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string_view content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".txt", "text/plain"},
  }};
  // The order of the table does not matter: a name ending in .woff2 does not end in .woff.
  for (const auto& [extension, type] : kTypes) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::string served_policy(const AssetTable& table, std::string_view page) {
  // Stays empty for a key that is not a listed page, which then gets the global hashes only.
  std::span<const std::string_view> own;
  for (const auto& entry : table.pages) {
    if (entry.page == page) own = entry.hashes;
  }
  std::string policy;
  for (const auto& directive : config::kReleasePolicy) {
    if (!policy.empty()) policy += "; ";
    policy.append(directive.name).append(" ").append(directive.sources);
    // Hashes go after the configured sources of this one directive, global ones first, each
    // preceded by a space.
    if (directive.name != config::kHashedDirective) continue;
    for (auto hash : table.global_hashes) policy.append(" ").append(hash);
    for (auto hash : own) policy.append(" ").append(hash);
  }
  return policy;
}

}  // namespace corvanel::desktop::assets
