#include "desktop/src/update/updater.hpp"

#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include "desktop/src/account/address.hpp"
#include "desktop/src/enable/versions.hpp"

namespace corvanel::desktop {

namespace json = boost::json;

namespace {

constexpr auto kDownloadLimit = std::chrono::seconds(1800);

std::string shown_size(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

std::string manifest_address(std::string_view base, const char* channel) {
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  bool staging = channel != nullptr && std::string_view(channel) == "staging";
  return out + (staging ? "/linux/staging/latest.json" : "/linux/latest.json");
}

Result<Offer> read_manifest(std::string_view body) {
  boost::system::error_code error;
  json::value value = json::parse(body, error);
  const json::object* object = error ? nullptr : value.if_object();
  if (object == nullptr) return fail("the update manifest is not a JSON object");
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::value* member = object->if_contains(key);
    if (member == nullptr || !member->is_string() || member->get_string().empty()) return std::nullopt;
    return std::string(member->get_string());
  };
  Offer offer;
  for (auto [key, into] : {std::pair{"version", &offer.version}, {"url", &offer.url}, {"signature", &offer.signature}}) {
    auto found = text(key);
    if (!found) return fail(std::string("the update manifest has no ") + key);
    *into = std::move(*found);
  }
  auto url = boost::urls::parse_absolute_uri(offer.url);
  if (!url || !usable_service_url(offer.url)) return fail("the update manifest's address is not usable: " + offer.url);
  std::string path(url->path());
  offer.name = path.substr(path.find_last_of('/') + 1);
  if (offer.name.empty()) return fail("the update manifest's address names no file: " + offer.url);
  return offer;
}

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
        if ((total && *total > kMaxArchiveBytes) || bytes.size() + piece.size() > kMaxArchiveBytes) {
          too_large = true;
          return false;
        }
        bytes.append(piece);
        progress(piece.size(), total);
        return true;
      },
      kDownloadLimit, stop);
  if (too_large) return fail(offer.name + " is larger than " + shown_size(kMaxArchiveBytes));
  if (!streamed) return fail(offer.name + " could not be downloaded: " + streamed.error().message);
  return verify_archive(key_, offer.signature, offer.name, std::move(bytes), offer.version, running_);
}

}  // namespace corvanel::desktop
