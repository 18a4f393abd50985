/*
 * Builds the address the manifest is fetched from and turns the fetched body into an Offer.
 * Reading stops at the first fault and returns it as a failed Result, so a returned Offer has its
 * three texts filled, a usable address and a file name.
 */
#include "desktop/src/update/manifest.hpp"

#include <optional>
#include <utility>

#include <boost/json/parse.hpp>
#include "desktop/src/account/address.hpp"
#include "net/outside_address.hpp"

namespace corvanel::desktop {

namespace json = boost::json;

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
    // An empty string counts as a missing member.
    if (member == nullptr || !member->is_string() || member->get_string().empty()) return std::nullopt;
    return std::string(member->get_string());
  };
  Offer offer;
  for (auto [key, into] : {std::pair{"version", &offer.version}, {"url", &offer.url}, {"signature", &offer.signature}}) {
    auto found = text(key);
    if (!found) return fail(std::string("the update manifest has no ") + key);
    *into = std::move(*found);
  }
  auto url = net::read_outside_address(offer.url);
  if (!url || !usable_service_url(offer.url)) return fail("the update manifest's address is not usable: " + offer.url);
  std::string path(url->path());
  // "/files/a.tar" gives "a.tar". Without a slash, npos + 1 wraps to 0 and the whole path is
  // taken; a path ending in a slash gives an empty name, refused below.
  offer.name = path.substr(path.find_last_of('/') + 1);
  if (offer.name.empty()) return fail("the update manifest's address names no file: " + offer.url);
  return offer;
}

}  // namespace corvanel::desktop
