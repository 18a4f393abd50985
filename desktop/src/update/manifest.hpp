#pragma once
// The update server's manifest: <base>/linux/latest.json, or
// <base>/linux/staging/latest.json when CORVANEL_UPDATE_CHANNEL is exactly
// "staging"; a JSON object
//   {"version": "0.1.5",
//    "url": "https://…/corvanel-desktop-0.1.5.tar.gz",
//    "signature": "<the whole text of the archive's .minisig file>"}
// Other members are left alone. The archive's address follows the rule of
// the base address: https, or http to a loopback host.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanel::desktop {

struct Offer {
  std::string version;
  std::string url;
  // The last part of the address's path: what the texts name.
  std::string name;
  std::string signature;
};

// `channel`: CORVANEL_UPDATE_CHANNEL's value, or none when unset.
std::string manifest_address(std::string_view base, const char* channel);

Result<Offer> read_manifest(std::string_view body);

}  // namespace corvanel::desktop
