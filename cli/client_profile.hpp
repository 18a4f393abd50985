#pragma once
// The client profile: what `corvanel join` remembers of a computer so that
// `corvanel attach --profile <file>` can reach it through the relay later
// (relay, host id, dial token, the computer's key and this device's key).

#include <filesystem>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/result.hpp"

namespace corvanel::cli {

struct ClientProfile {
  std::string relay;
  std::string host_id;
  std::string dial_token;
  Key device_key{};  // the device's private key
  Key host_key{};    // the computer's public key
};

// The default profile: client.json in the home folder.
std::filesystem::path default_profile_path();

// Reads relay, hostId, dialToken, deviceKey and hostKey (hostName is only
// for people); every failure names the file. The host id goes into relay
// URLs as it stands, so only a simple id is taken.
Result<ClientProfile> read_profile(const std::filesystem::path& path);

// The file's text: members sorted, two-blank indentation, no final newline.
std::string profile_text(const ClientProfile& profile, std::string_view host_name);

// Creates the missing folders, then replaces the file whole with mode 0600:
// a failed write leaves the old file, and the device key it holds, in place.
Result<void> write_profile(const std::filesystem::path& path, const ClientProfile& profile, std::string_view host_name);

}  // namespace corvanel::cli
