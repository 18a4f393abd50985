/*
 * Writes two Claude Code settings files and builds the shell command that chooses between them at
 * start. The installer ties the steps together: it writes the files, then passes the returned path
 * and the tool to claude_start_command. The second file's path is not handed over; both the writer
 * and the command derive it from the first file's folder, so the two must keep using
 * context_settings_path.
 */
#include "daemon/agents/claude/settings.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "core/shell_quote.hpp"
#include "core/utf8.hpp"
#include "base/files.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

std::string path_text(const std::filesystem::path& path) { return utf8::decode_lossy(path.native()); }

std::string quoted_tool(const std::filesystem::path& tool) { return shell_quote(path_text(tool)); }

std::filesystem::path context_settings_path(const std::filesystem::path& settings) {
  return settings.parent_path() / "claude-context.json";
}

json::object hooks_object(const std::filesystem::path& tool) {
  json::object handler{{"command", quoted_tool(tool) + " hook claude"}, {"timeout", 30}, {"type", "command"}};
  json::object hooks;
  for (std::string_view event : kClaudeHookEvents) {
    // Each event gets a copy of the same handler, so the command itself does not say which event
    // fired.
    json::object matcher{{"hooks", json::array{handler}}};
    hooks[event] = json::array{std::move(matcher)};
  }
  return hooks;
}

Result<void> write_settings_file(const std::filesystem::path& path, const json::object& root) {
  return base::write_atomic(path, records::write_pretty(json::value(root)), 0600);
}

}  // namespace

json::value claude_status_line_setting(const std::filesystem::path& tool) {
  return json::object{{"command", quoted_tool(tool) + " hook claude-context"}, {"type", "command"}};
}

Result<std::filesystem::path> write_claude_settings(const HomePaths& paths, const std::filesystem::path& tool) {
  json::object root{{"hooks", hooks_object(tool)}};
  std::filesystem::path settings = paths.home / "hooks" / "claude.json";
  if (auto made = ensure_home_folders(paths); !made) return std::move(made).error();
  if (auto written = write_settings_file(settings, root); !written) return std::move(written).error();
  // root is reused, so the first write has to come before this line: claude.json holds the hooks
  // alone, and the second file adds the status line. If the second write fails, the first file
  // stays on disk but the caller gets the error.
  root["statusLine"] = claude_status_line_setting(tool);
  if (auto written = write_settings_file(context_settings_path(settings), root); !written) {
    return std::move(written).error();
  }
  return settings;
}

std::string claude_start_command(const std::filesystem::path& settings, const std::filesystem::path& tool) {
  // Here $1 is the tool, $2 claude.json and $3 claude-context.json. After "shift 3", "$@" holds
  // whatever was appended to the finished command, so extra arguments reach claude.
  std::string script = "if \"$1\" claude-statusline; then settings=$3; else settings=$2; echo '" +
                       std::string(kStatusLineNotice) +
                       "' >&2; fi\n"
                       "shift 3\n"
                       "exec claude --settings \"$settings\" \"$@\"";
  // The word after the script becomes $0, which is what puts the tool at $1.
  return "/bin/sh -c " + shell_quote(script) + " corvanel-claude " + shell_quote(path_text(tool)) + " " +
         shell_quote(path_text(settings)) + " " + shell_quote(path_text(context_settings_path(settings)));
}

AgentInstaller claude_installer() {
  return AgentInstaller{
      .name = "claude",
      .needs_tool = true,
      .install = [](const HomePaths& paths, const std::optional<std::filesystem::path>& tool) -> Result<std::string> {
        if (!tool) return fail("the corvanel program is not known");
        auto settings = write_claude_settings(paths, *tool);
        if (!settings) return std::move(settings).error();
        return claude_start_command(*settings, *tool);
      },
  };
}

}  // namespace corvanel::daemon
