/*
 * Reads and replaces relays.json as a whole, and wraps the save as a callback for callers that do
 * not hold the paths.
 */
#include "daemon/host/relays.hpp"

#include "base/files.hpp"
#include "daemon/host/log.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::daemon {

std::optional<SavedRelays> load_relays(const HomePaths& paths) {
  auto read = base::read_text_file(paths.file("relays.json"));
  if (!read.ok()) return std::nullopt;
  auto saved = records::read<SavedRelays>(read.text);
  // Text that does not parse counts as no cache; the file stays until a later save replaces it.
  if (!saved) return std::nullopt;
  return std::move(*saved);
}

void save_relays(const HomePaths& paths, const SavedRelays& saved) {
  auto path = paths.file("relays.json");
  auto written = base::write_atomic(path, records::write_pretty(saved), 0600);
  if (!written) log_line("cannot write " + written.error().message);  // the error names the file
}

SaveRelays save_relays_callback(HomePaths paths) {
  return [paths = std::move(paths)](const SavedRelays& saved) { save_relays(paths, saved); };
}

}  // namespace corvanel::daemon
