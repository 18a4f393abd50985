#include "daemon/host/host_key.hpp"

#include "core/hex.hpp"
#include "core/secret.hpp"
#include "base/files.hpp"
#include "daemon/records/home.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::daemon {
namespace {

void wipe_text(std::string& text) {
  secret::wipe({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
}

Result<noise::Keypair> parse_key_file(const std::filesystem::path& path, std::string text) {
  auto file = records::read<records::KeyFile>(text);
  wipe_text(text);
  if (!file) return fail(path.string() + ": " + file.error().message);
  auto private_key = hex::decode_key(file->private_key);
  auto public_key = hex::decode_key(file->public_key);
  wipe_text(file->private_key);
  if (!private_key || !public_key) return fail(path.string() + ": not a valid key");
  noise::Keypair pair;
  pair.private_key = *private_key;
  pair.public_key = *public_key;
  secret::wipe(*private_key);
  return pair;
}

// Gives false when another program stored its key first.
Result<bool> store_new_key(const HomePaths& paths, const std::filesystem::path& path, const noise::Keypair& pair) {
  auto folders = ensure_home_folders(paths);
  if (!folders) return std::move(folders).error();
  records::KeyFile file{hex::encode(pair.private_key), hex::encode(pair.public_key)};
  std::string text = records::write_pretty(file);
  wipe_text(file.private_key);
  auto stored = base::write_new_file(path, text, 0600);
  wipe_text(text);
  return stored;
}

std::filesystem::path key_path(const HomePaths& paths) { return paths.file("keys/host.json"); }

}  // namespace

Result<noise::Keypair> load_host_key(const HomePaths& paths) {
  auto path = key_path(paths);
  auto read = base::read_text_file(path);
  if (read.failure == base::ReadFailure::missing) {
    auto pair = noise::Keypair::generate();
    if (!pair) return fail("noise: " + pair.error().message());
    auto stored = store_new_key(paths, path, *pair);
    if (!stored) return std::move(stored).error();
    if (*stored) return std::move(*pair);
    read = base::read_text_file(path);  // lost the race: use the winner's key
  }
  if (!read.ok()) return fail(path.string() + ": " + read.reason);
  return parse_key_file(path, std::move(read.text));
}

Result<noise::Keypair> read_host_key(const HomePaths& paths) {
  auto path = key_path(paths);
  auto read = base::read_text_file(path);
  if (read.failure == base::ReadFailure::missing) return fail("this computer has no key yet; start corvaneld first");
  if (!read.ok()) return fail(path.string() + ": " + read.reason);
  return parse_key_file(path, std::move(read.text));
}

}  // namespace corvanel::daemon
