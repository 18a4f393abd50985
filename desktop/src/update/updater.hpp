#pragma once
// Our own updater: the update server's manifest (manifest.hpp) fetched with
// the desktop's HTTP client, its archive downloaded and verified
// (archive.hpp). An archive is at most kMaxArchiveBytes long.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "desktop/src/account/http_client.hpp"
#include "desktop/src/update/archive.hpp"
#include "desktop/src/update/manifest.hpp"

namespace corvanel::desktop {

inline constexpr std::uint64_t kMaxArchiveBytes = 1ull << 30;
// The time a download may take, which the transfer itself keeps too.
inline constexpr std::chrono::seconds kDownloadLimit{1800};

class Updater {
 public:
  using Progress = std::function<void(std::uint64_t piece, std::optional<std::uint64_t> total)>;

  // Blocking. Nothing when the offered version is not newer than `running`.
  Result<std::optional<Offer>> check() const;
  // Blocking. The archive, verified; every piece received reaches
  // `progress`; `stop` set ends the transfer.
  Result<VerifiedArchive> download(const Offer& offer, const Progress& progress, const std::atomic<bool>& stop) const;

 private:
  friend Result<Updater> make_updater(std::shared_ptr<const HttpClient>, std::string_view, const char*,
                                      std::string_view, std::string);
  Updater(std::shared_ptr<const HttpClient> http, std::string manifest, UpdateKey key, std::string running)
      : http_(std::move(http)), manifest_(std::move(manifest)), key_(key), running_(std::move(running)) {}

  // Shared: a transfer given up on by its caller may still be ending.
  std::shared_ptr<const HttpClient> http_;
  std::string manifest_;
  UpdateKey key_;
  std::string running_;
};

// An updater for the channel's manifest under `base`, checking with `key`
// (the base64 line of a minisign public key).
Result<Updater> make_updater(std::shared_ptr<const HttpClient> http, std::string_view base, const char* channel, std::string_view key,
                             std::string running);

}  // namespace corvanel::desktop
