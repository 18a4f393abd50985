/*
 * Keeps two yes/no notes in prefs.json and manages one autostart entry, with the notes deciding
 * what happens to that entry at start. Reading falls back to defaults on any problem, while
 * writing replaces the whole file, so changing one flag has to go through read_prefs first.
 * login_item_path decides whether the entry is managed at all; the functions that check, write or
 * sync the entry ask it anew on each call, so a changed environment takes effect at once.
 */
#include "desktop/src/prefs/prefs.hpp"

#include <cstdlib>
#include <system_error>

#include "base/log.hpp"
#include "core/utf8.hpp"
#include "base/files.hpp"
#include "daemon/host/paths.hpp"
#include "base/system_error.hpp"
#include "daemon/records/codec.hpp"
#include "desktop/texts/ui_text.hpp"

namespace corvanel::desktop {

namespace fs = std::filesystem;

// The on-disk shape of Prefs. The two are converted into each other by position, and both members
// are bool, so swapping the order in just one of them would still compile and exchange the flags.
struct PrefsRecord {
  bool skipped_sign_in = false;
  bool login_item_set = false;

  static constexpr std::string_view record_name = "Prefs";
  static constexpr auto fields() {
    using records::field;
    // or_default lets a file that lacks a field still be read, with false for that field. The
    // order here is also the order of the written keys.
    return std::tuple{field("skipped_sign_in", &PrefsRecord::skipped_sign_in).or_default(),
                      field("login_item_set", &PrefsRecord::login_item_set).or_default()};
  }
};

}  // namespace corvanel::desktop

CORVANEL_RECORD_IO(corvanel::desktop::PrefsRecord);

namespace corvanel::desktop {
namespace {

// Also the identity of an entry already written: under another name the old file would stay
// behind, and login_item_enabled would report the entry as off.
constexpr std::string_view kLoginItemName = "com.corvanel.linux.desktop";

// One word of an Exec= value: always quoted, with the characters the
// desktop entry format reserves inside quotes escaped, then the value's own
// backslash escaping, and % doubled so no field code is read.
std::string exec_word(std::string_view word) {
  // Each escape passes two decoders, first the value's and then the quoting's. A dollar sign is
  // written as two backslashes and the sign, which the first turns into one backslash and the
  // sign, and the second into the sign alone. A literal backslash therefore needs four.
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r";
  const std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

bool has_control(std::string_view text) {
  // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and count as control
  // characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

Prefs read_prefs(const fs::path& app_folder) {
  base::TextRead file = base::read_text_file(app_folder / "prefs.json");
  if (!file.ok()) return {};
  // The reader also takes a record's positional form; prefs.json is an object.
  std::size_t first = file.text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || file.text[first] != '{') return {};
  auto read = records::read<PrefsRecord>(file.text);
  if (!read) return {};
  return Prefs{read->skipped_sign_in, read->login_item_set};
}

Result<void> write_prefs(const fs::path& app_folder, const Prefs& prefs) {
  std::error_code made;
  // A folder that already exists is no error here, so only the error code is looked at.
  fs::create_directories(app_folder, made);
  if (made) return base::file_error(app_folder, made);
  return base::write_atomic(app_folder / "prefs.json",
                              records::write_compact(PrefsRecord{prefs.skipped_sign_in, prefs.login_item_set}), 0600);
}

Result<void> skip_sign_in(const fs::path& app_folder) {
  Prefs prefs = read_prefs(app_folder);
  prefs.skipped_sign_in = true;
  return write_prefs(app_folder, prefs);
}

std::optional<fs::path> login_item_path() {
  // Being set is what counts, even to an empty value.
  if (std::getenv("CORVANEL_HOME") != nullptr) return std::nullopt;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value is passed over in favour of the home folder.
  if (config != nullptr && fs::path(config).is_absolute()) return fs::path(config) / "autostart" / kLoginItemName;
  fs::path home = daemon::user_home();
  if (home.empty()) return std::nullopt;
  return home / ".config" / "autostart" / kLoginItemName;
}

Result<std::string> login_item_text(const fs::path& program) {
  const std::string& path = program.native();
  // A line break in the path would end the Exec line and let the rest be read as a key of its own.
  if (has_control(path) || !utf8::is_valid(path)) return fail(path + ": the program's path cannot go into a start-at-login entry");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Corvanel\n"
         "Exec=" + exec_word(path) + " --menu-bar\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool login_item_enabled() {
  auto path = login_item_path();
  if (!path) return false;
  base::TextRead file = base::read_text_file(*path);
  if (!file.ok()) return false;
  std::size_t at = 0;
  // The last line is examined even without a newline at its end. After a final newline, at equals
  // the size, which substr still accepts and answers with an empty line.
  while (at <= file.text.size()) {
    std::size_t end = file.text.find('\n', at);
    std::string_view line = std::string_view(file.text).substr(at, end == std::string::npos ? end : end - at);
    if (std::size_t equals = line.find('='); equals != std::string_view::npos) {
      // The format allows blanks around "="; the desktops switch an entry
      // off with either key.
      const std::string_view key = trimmed(line.substr(0, equals));
      const std::string_view value = trimmed(line.substr(equals + 1));
      if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
        // The first key that says off settles it; a later line cannot switch the entry on again.
        return false;
      }
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return true;
}

// Turning it on replaces whatever the entry says, including a Hidden=true, so a caller that must
// respect the person's choice has to ask login_item_enabled first.
Result<void> set_login_item(bool on) {
  auto path = login_item_path();
  if (!path) return fail(std::string(ui_text(ui_language(), UiKey::login_refused)));
  if (!on) {
    std::error_code removed;
    // Removing a file that is not there sets no error, so switching off twice succeeds.
    fs::remove(*path, removed);
    if (removed) return base::file_error(*path, removed);
    return {};
  }
  std::error_code failed;
  fs::path program = fs::read_symlink("/proc/self/exe", failed);
  if (failed) return fail(failed.message());
  auto text = login_item_text(program);
  if (!text) return std::move(text).error();
  fs::create_directories(path->parent_path(), failed);
  if (failed) return base::file_error(path->parent_path(), failed);
  return base::write_atomic(*path, *text, 0644);
}

void sync_login_item(const fs::path& app_folder) {
  // Checked up front, as set_login_item would otherwise fail and log a line at every start.
  if (!login_item_path()) return;
  Prefs prefs = read_prefs(app_folder);
  if (prefs.login_item_set) {
    if (!login_item_enabled()) return;
    if (auto pointed = set_login_item(true); !pointed) {
      base::log_line("the login item could not be pointed at this app: " + pointed.error().message);
    }
    return;
  }
  if (auto added = set_login_item(true); !added) {
    base::log_line("the app could not be added to the login items: " + added.error().message);
    return;
  }
  // Noted only once the entry is written, so a failed first attempt is made again at the next
  // start.
  prefs.login_item_set = true;
  if (auto written = write_prefs(app_folder, prefs); !written) base::log_line(written.error().message);
}

}  // namespace corvanel::desktop
