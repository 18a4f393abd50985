#pragma once
// opencode's integration files: two status plug-ins (opencode 1 loads a
// plug-in file from its configuration folder, opencode 2 a package named in
// its configuration text) and the start script that picks between them by
// opencode's version, so the user's own opencode configuration stays as it
// is. Rewritten at every start of the daemon.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "daemon/host/paths.hpp"

namespace corvanel::daemon {

// The plug-in texts carried by the daemon (opencode/plugin, composed at build).
extern const std::string_view kOpencodePluginOne;  // opencode/plugins/corvanel.js
extern const std::string_view kOpencodePluginTwo;  // opencode-2/index.js

inline constexpr std::string_view kOpencodePackageJson =
    R"({"name":"corvanel-status","version":"1.0.0","type":"module","exports":{".":"./index.js"}})";

// The start script: opencode 0 and 1 get OPENCODE_CONFIG_DIR, later ones
// the configuration text naming the package folder (unless the user set one).
std::string start_script(const std::filesystem::path& opencode_one, const std::filesystem::path& opencode_two);

// Writes the folders and files in order and gives the start script's path;
// the first failure is given back, files already written stay. Blocking.
Result<std::filesystem::path> install_opencode_plugin(const HomePaths& paths);

}  // namespace corvanel::daemon
