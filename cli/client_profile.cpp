#include "cli/client_profile.hpp"

#include <boost/json/value.hpp>
#include <system_error>

#include "core/hex.hpp"
#include "base/files.hpp"
#include "device/relay_dial.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::cli {
namespace {

namespace json = boost::json;

constexpr unsigned kProfileMode = 0600;

}  // namespace

std::filesystem::path default_profile_path() { return daemon::resolve_paths().file("client.json"); }

Result<ClientProfile> read_profile(const std::filesystem::path& path) {
  const std::string name = path.string();
  auto read = base::read_text_file(path);
  if (!read.ok()) return fail(name + ": " + read.reason + " (pair first: `corvanel join <code>`)");
  auto value = records::read<json::value>(read.text);
  if (!value) return fail(name + ": " + value.error().message);
  const json::object* object = value->if_object();
  std::string texts[5];
  const char* const keys[5] = {"relay", "hostId", "dialToken", "deviceKey", "hostKey"};
  for (int i = 0; i < 5; ++i) {
    const json::value* member = object ? object->if_contains(keys[i]) : nullptr;
    if (!member || !member->is_string()) return fail(name + ": no " + keys[i]);
    texts[i] = std::string(member->get_string());
  }
  ClientProfile profile;
  profile.relay = texts[0];
  profile.host_id = texts[1];
  profile.dial_token = texts[2];
  auto device_key = hex::decode_key(texts[3]);
  if (!device_key) return fail(name + ": deviceKey is not a key");
  auto host_key = hex::decode_key(texts[4]);
  if (!host_key) return fail(name + ": hostKey is not a key");
  if (!device::is_simple_id(profile.host_id)) return fail(name + ": hostId is not a simple id");
  profile.device_key = *device_key;
  profile.host_key = *host_key;
  return profile;
}

std::string profile_text(const ClientProfile& profile, std::string_view host_name) {
  json::object object{{"deviceKey", hex::encode(profile.device_key)},
                      {"dialToken", profile.dial_token},
                      {"hostId", profile.host_id},
                      {"hostKey", hex::encode(profile.host_key)},
                      {"hostName", host_name},
                      {"relay", profile.relay}};
  return records::write_pretty(json::value(std::move(object)));
}

Result<void> write_profile(const std::filesystem::path& path, const ClientProfile& profile, std::string_view host_name) {
  if (auto folder = path.parent_path(); !folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(folder.string() + ": " + error.message());
  }
  return base::write_atomic(path, profile_text(profile, host_name), kProfileMode);
}

}  // namespace corvanel::cli
