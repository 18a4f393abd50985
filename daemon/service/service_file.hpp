#pragma once
// The start-at-login entry described: which service manager, the entry's
// name, where its file goes and the file's whole text (a systemd user unit,
// a launchd agent property list or a registry Run value), with the quoting
// each text needs, and the program read back out of such a text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "daemon/host/paths.hpp"

namespace corvanel::daemon {

enum class ServiceKind : std::uint8_t { launchd = 0, systemd = 1, registry = 2 };

// The inputs of one description.
struct ServiceSetup {
  // CORVANEL_HOME and CORVANEL_TMUX_SOCKET, in that order, as far as set.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> name;              // CORVANEL_SERVICE_NAME
  std::optional<std::filesystem::path> folder;  // CORVANEL_SERVICE_DIR
  HomePaths paths;
  std::filesystem::path program;  // the corvaneld to start
  std::string shell;              // the login shell
  std::filesystem::path user_home;
  ServiceKind kind = ServiceKind::systemd;
};

struct ServiceFile {
  std::string name;  // launchd label, unit name without ".service", or Run value name
  std::filesystem::path path;
  std::string text;  // for the Run value: its data
  ServiceKind kind = ServiceKind::systemd;
};

// The description for this computer from the environment; fails with
// "the home folder is not known", or when a value cannot go into the text.
Result<ServiceFile> service_file_of(const HomePaths& paths, const std::filesystem::path& program);

// Renders name, path and text for the setup's kind. A value holding a
// control character (a line feed would start a new line of the unit) is
// refused.
Result<ServiceFile> service_file(const ServiceSetup& setup);

// One word of a unit's ExecStart=: \ and " escaped, % and $ doubled, in
// double quotes.
std::string quote_systemd_arg(std::string_view text);

// The value of an Environment= line: \ and " escaped and % doubled, in
// double quotes. systemd does not expand $ there, so it stays single.
std::string quote_systemd_environment(std::string_view text);

// & < > as entities; quotes stay.
std::string escape_xml(std::string_view text);
std::string unescape_xml(std::string_view text);

// The program an entry's text starts, or nothing when it names none.
std::optional<std::string> service_program(std::string_view text);

}  // namespace corvanel::daemon
