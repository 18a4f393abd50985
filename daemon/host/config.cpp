/*
 * Loads and saves config.json, turning failures into messages that name the file. The optional
 * load only decides whether the file is absent and leaves the reading and its errors to
 * load_config.
 */
#include "daemon/host/config.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/files.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::daemon {
namespace {

std::filesystem::path config_path(const HomePaths& paths) { return paths.file("config.json"); }

}  // namespace

Result<Config> load_config(const HomePaths& paths) {
  auto path = config_path(paths);
  auto read = base::read_text_file(path);
  if (!read.ok()) {
    return fail("cannot read " + path.string() + " (" + read.reason + "); run `corvaneld init` first");
  }
  auto config = records::read<Config>(read.text);
  if (!config) return fail(path.string() + ": " + config.error().message);
  return config;
}

Result<std::optional<Config>> load_config_if_present(const HomePaths& paths) {
  struct stat info{};
  // Only ENOENT counts as no configuration. After any other stat failure load_config still tries
  // the file, so a permission problem is not mistaken for a first run.
  if (::stat(config_path(paths).c_str(), &info) != 0 && errno == ENOENT) return std::optional<Config>();
  auto config = load_config(paths);
  if (!config) return std::move(config).error();
  return std::optional<Config>(std::move(*config));
}

Result<void> save_config(const HomePaths& paths, const Config& config) {
  auto folders = ensure_home_folders(paths);
  if (!folders) return folders;
  // Mode 0600 lets only the owner read or write the file.
  return base::write_atomic(config_path(paths), records::write_pretty(config), 0600);
}

}  // namespace corvanel::daemon
