// desktop_assets_dump: what the shell serves, for the browser tests' page
// server: one JSON object on standard output, {"files": {key: base64 of the
// served bytes}, "policies": {key: the policy served with it}}.
#include <openssl/evp.h>

#include <iostream>
#include <string>

#include "desktop/src/assets/assets.hpp"

namespace {

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(std::size_t(length));
  return out;
}

}  // namespace

int main() {
  using namespace corvanel::desktop::assets;
  const auto& table = embedded();
  std::string files;
  std::string policies;
  // Keys and policies hold no quote or backslash: they are the build's
  // file names and the policy's own words.
  for (const auto& asset : table.assets) {
    auto bytes = served_bytes(table, asset.key);
    if (!bytes) return 1;
    std::string key(asset.key);
    files += (files.empty() ? "\"" : ",\"") + key + "\":\"" + base64(*bytes) + "\"";
    policies += (policies.empty() ? "\"" : ",\"") + key + "\":\"" + served_policy(table, asset.key) + "\"";
  }
  std::cout << "{\"files\":{" << files << "},\"policies\":{" << policies << "}}\n";
  return 0;
}
