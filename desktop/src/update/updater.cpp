/*
 * Fetches the update manifest, compares its version with the running one and downloads the offered
 * archive into memory. make_updater() parses the key and builds the manifest address once; check()
 * and download() only read them. download() takes the Offer that check() gave and passes the bytes
 * on only through verify_archive().
 */
#include "desktop/src/update/updater.hpp"

#include "desktop/src/account/address.hpp"
#include "desktop/src/enable/versions.hpp"

namespace corvanel::desktop {

namespace {

std::string shown_size(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

Result<Updater> make_updater(std::shared_ptr<const HttpClient> http, std::string_view base, const char* channel, std::string_view key,
                             std::string running) {
  if (!usable_service_url(base)) return fail("the update address is not usable: " + std::string(base));
  auto parsed = read_update_key(key);
  if (!parsed) return parsed.error();
  return Updater(std::move(http), manifest_address(base, channel), *parsed, std::move(running));
}

Result<std::optional<Offer>> Updater::check() const {
  auto reply = http_->perform("GET", manifest_, {{"Accept", "application/json"}}, std::nullopt);
  if (!reply) return reply.error();
  if (reply->status != 200) return fail("the update server answered " + std::to_string(reply->status));
  auto offer = read_manifest(reply->body);
  if (!offer) return offer.error();
  // No newer version is a success with an empty optional, so a caller can tell it from a failed
  // check.
  if (!version_is_newer(offer->version, running_)) return std::optional<Offer>();
  return std::optional<Offer>(std::move(*offer));
}

Result<VerifiedArchive> Updater::download(const Offer& offer, const Progress& progress,
                                          const std::atomic<bool>& stop) const {
  std::string bytes;
  bool too_large = false;
  auto streamed = http_->stream(
      offer.url,
      [&](std::string_view piece, std::optional<std::uint64_t> total) {
        // An announced total over the limit ends the transfer before a piece is kept; the running
        // sum covers a total that is absent or too low. Exactly 1 GiB still passes.
        if ((total && *total > kMaxArchiveBytes) || bytes.size() + piece.size() > kMaxArchiveBytes) {
          too_large = true;
          return false;
        }
        bytes.append(piece);
        progress(piece.size(), total);
        return true;
      },
      kDownloadLimit, stop);
  // Tested before the transfer's own result, so that a refusal by the callback is reported as a
  // matter of size.
  if (too_large) return fail(offer.name + " is larger than " + shown_size(kMaxArchiveBytes));
  if (!streamed) return fail(offer.name + " could not be downloaded: " + streamed.error().message);
  return verify_archive(key_, offer.signature, offer.name, std::move(bytes), offer.version, running_);
}

}  // namespace corvanel::desktop
