#include "desktop/src/prefs/prefs.hpp"

#include <system_error>

#include "daemon/host/home_file.hpp"
#include "daemon/records/codec.hpp"

namespace corvanel::desktop {

namespace {

struct PrefsRecord {
  bool skipped_sign_in = false;
  bool login_item_set = false;

  static constexpr std::string_view record_name = "Prefs";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("skipped_sign_in", &PrefsRecord::skipped_sign_in).or_default(),
                      field("login_item_set", &PrefsRecord::login_item_set).or_default()};
  }
};

constexpr unsigned kFileMode = 0600;

std::filesystem::path prefs_file(const std::filesystem::path& app_folder) { return app_folder / "prefs.json"; }

}  // namespace

Prefs read_prefs(const std::filesystem::path& app_folder) {
  auto text = daemon::read_text_file(prefs_file(app_folder));
  if (!text.ok()) return {};
  // The record reader also takes a record's fields as an array; the file is an object.
  auto first = text.text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || text.text[first] != '{') return {};
  auto read = records::read<PrefsRecord>(text.text);
  if (!read) return {};
  return Prefs{.skipped_sign_in = read->skipped_sign_in, .login_item_set = read->login_item_set};
}

Result<void> write_prefs(const std::filesystem::path& app_folder, const Prefs& prefs) {
  std::error_code error;
  std::filesystem::create_directories(app_folder, error);
  if (error) return fail(app_folder.string() + ": " + error.message());
  return daemon::write_atomic(prefs_file(app_folder),
                              records::write_compact(PrefsRecord{prefs.skipped_sign_in, prefs.login_item_set}),
                              kFileMode);
}

Result<void> skip_sign_in(const std::filesystem::path& app_folder) {
  Prefs prefs = read_prefs(app_folder);
  prefs.skipped_sign_in = true;
  return write_prefs(app_folder, prefs);
}

}  // namespace corvanel::desktop
