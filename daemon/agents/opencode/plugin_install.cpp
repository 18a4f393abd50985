/*
 * Puts two plug-in folders and a shell script on disk, and the script chooses a folder by the
 * version opencode reports when it is run. install_opencode_plugin writes both folders before the
 * script that names them, so the path it returns leads to files already in place. start_script
 * builds text and touches no disk.
 */
#include "daemon/agents/opencode/plugin_install.hpp"

#include <system_error>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "core/shell_quote.hpp"
#include "core/utf8.hpp"
#include "base/files.hpp"
#include "base/system_error.hpp"

namespace corvanel::daemon {

namespace {

namespace fs = std::filesystem;

// Missing parents too, 0777 before the umask.
Result<void> make_folder(const fs::path& folder) {
  // The error_code form reports failure without throwing, and a folder that already exists is no
  // error, so a repeated start passes through here.
  std::error_code failed;
  fs::create_directories(folder, failed);
  if (failed) return base::file_error(folder, failed);
  return {};
}

}  // namespace

std::string start_script(const fs::path& opencode_one, const fs::path& opencode_two) {
  boost::json::object config;
  // A path that is not UTF-8 cannot name the package in JSON; it is carried
  // with its bad bytes replaced (opencode then finds no plug-in there).
  config["plugins"] = boost::json::array{boost::json::string(utf8::decode_lossy(opencode_two.string()))};
  std::string script = "#!/bin/sh\n";
  script += "# Written by corvaneld each time it starts.\n";
  script += "case \"$(opencode --version 2>/dev/null)\" in\n";
  // "1.2.3" matches the second pattern and "opencode v1.4" the last. "2.0.1", or no output at all,
  // matches none and runs on past esac.
  script += "0.* | 1.* | v1.* | *\" v1.\"*)\n";
  script += "  export OPENCODE_CONFIG_DIR=" + shell_quote(utf8::decode_lossy(opencode_one.string())) + "\n";
  // exec replaces the shell, so this branch does not reach the lines after esac.
  script += "  exec opencode \"$@\" ;;\n";
  script += "esac\n";
  script += "# Set by the user: theirs counts, and there is no plugin.\n";
  script += "[ -n \"$OPENCODE_CONFIG_CONTENT\" ] || export OPENCODE_CONFIG_CONTENT=" +
            shell_quote(boost::json::serialize(config)) + "\n";
  script += "exec opencode --standalone \"$@\"\n";
  return script;
}

Result<fs::path> install_opencode_plugin(const HomePaths& paths) {
  fs::path one = paths.file("opencode");
  fs::path two = paths.file("opencode-2");
  fs::path script = paths.file("start-opencode");
  if (auto made = make_folder(one / "plugins"); !made) return std::move(made).error();
  // 0600 keeps the plug-in files to their owner; the script below gets 0700 because it must be
  // executable.
  if (auto wrote = base::write_atomic(one / "plugins" / "corvanel.js", kOpencodePluginOne, 0600); !wrote)
    return std::move(wrote).error();
  if (auto made = make_folder(two); !made) return std::move(made).error();
  if (auto wrote = base::write_atomic(two / "package.json", kOpencodePackageJson, 0600); !wrote)
    return std::move(wrote).error();
  if (auto wrote = base::write_atomic(two / "index.js", kOpencodePluginTwo, 0600); !wrote) {
    return std::move(wrote).error();
  }
  if (auto wrote = base::write_atomic(script, start_script(one, two), 0700); !wrote) return std::move(wrote).error();
  return script;
}

}  // namespace corvanel::daemon
