/*
 * Renders the text of a start-at-login entry and reads the program back out of such a text.
 * service_file_of gathers the environment into a ServiceSetup for service_file, which settles name
 * and folder, refuses control characters and calls the renderer of the setup's kind. The launchd
 * and systemd texts start the program through the login shell, so its path is quoted for the shell
 * first and for the file format second; service_program undoes the two layers in reverse. A change
 * to a quoting function needs the matching change in its reader.
 */
#include "daemon/service/service_file.hpp"

#include <cstdlib>

#include "core/shell_quote.hpp"
#include "core/utf8.hpp"
#include "daemon/terminals/tmux_server.hpp"

namespace corvanel::daemon {
namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again: "%" to "%%" turns "a%b" into "a%%b" and ends. `from` must not be empty, or the
// loop would match forever.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !utf8::is_valid(std::string_view(value))) return std::nullopt;
  return std::string(value);
}

// A line feed in any value would end its line and start one of the
// attacker's choosing; other control characters have no business there.
Result<void> check_value(std::string_view what, std::string_view value) {
  // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would compare as below
  // 0x20 without the cast. A tab, 0x09, is refused.
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return fail(std::string(what) + " holds a control character, which a service file cannot carry");
    }
  }
  return {};
}

// The checks that the launchd and systemd texts share, ending at the first refusal. Paths are
// checked in the decoded form the renderers write.
Result<void> check_common(const ServiceSetup& setup, std::string_view name, std::string_view log) {
  if (auto ok = check_value("the service name", name); !ok) return ok;
  if (auto ok = check_value("the program path", utf8::decode_lossy(setup.program.string())); !ok) return ok;
  if (auto ok = check_value("the login shell", setup.shell); !ok) return ok;
  if (auto ok = check_value("the log path", log); !ok) return ok;
  for (const auto& [key, value] : setup.env) {
    if (auto ok = check_value("the value of " + key, key + value); !ok) return ok;
  }
  return {};
}

// What the login shell runs: exec '<program>' run.
std::string command_text(const std::filesystem::path& program) {
  // exec puts the program in the shell's place under the same process id, so the service manager
  // watches the daemon itself. Only the shell's quoting is done here; each renderer adds that of
  // its file format.
  return "exec " + shell_quote(utf8::decode_lossy(program.string())) + " run";
}

std::string format_key_value_pairs(const std::vector<std::pair<std::string, std::string>>& env) {
  std::string out;
  for (const auto& [key, value] : env) {
    out += "\t\t<key>" + escape_xml(key) + "</key>\n";
    out += "\t\t<string>" + escape_xml(value) + "</string>\n";
  }
  return out;
}

std::string format_key_value_pairs_quoted(const std::vector<std::pair<std::string, std::string>>& env) {
  std::string out;
  // The quotes enclose the whole assignment because systemd splits this line at spaces outside
  // quotes: a home of /home/a b must stay one word.
  for (const auto& [key, value] : env) out += "Environment=" + quote_systemd_environment(key + "=" + value) + "\n";
  return out;
}

// A program /opt/a%b first becomes the shell command exec '/opt/a%b' run, then the unit word "exec
// '/opt/a%%b' run", which systemd turns back before the shell sees it. service_program relies on
// ExecStart= beginning its line and on the command being the third word.
std::string unit_text(const ServiceSetup& setup, const std::string& log) {
  // append: takes the path as it stands apart from its %-sequences.
  std::string log_path = replace_all(log, "%", "%%");
  return "[Unit]\n"
         "Description=corvaneld, terminals on this computer for your phone\n"
         "After=network-online.target\n"
         "\n"
         "[Service]\n"
         "ExecStart=" +
         quote_systemd_arg(setup.shell) + " -lc " + quote_systemd_arg(command_text(setup.program)) + "\n" +
         format_key_value_pairs_quoted(setup.env) +
         "Restart=on-failure\n"
         "RestartSec=10\n"
         "# Terminals live in tmux and must outlive the daemon.\n"
         "KillMode=process\n"
         "StandardOutput=append:" +
         log_path + "\nStandardError=append:" + log_path +
         "\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

// The arguments are separate array entries, so XML escaping is the only layer over the shell's
// quoting. SuccessfulExit false restarts the daemon only after a failed exit, and
// AbandonProcessGroup spares the other processes of its group when it ends.
std::string plist_text(const ServiceSetup& setup, const std::string& name, const std::string& log) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>" +
      escape_xml(name) +
      "</string>\n"
      "\t<key>ProgramArguments</key>\n"
      "\t<array>\n"
      "\t\t<string>" +
      escape_xml(setup.shell) +
      "</string>\n"
      "\t\t<string>-lc</string>\n"
      "\t\t<string>" +
      escape_xml(command_text(setup.program)) +
      "</string>\n"
      "\t</array>\n";
  if (!setup.env.empty()) {
    out += "\t<key>EnvironmentVariables</key>\n\t<dict>\n" + format_key_value_pairs(setup.env) + "\t</dict>\n";
  }
  out +=
      "\t<key>RunAtLoad</key>\n"
      "\t<true/>\n"
      "\t<key>KeepAlive</key>\n"
      "\t<dict>\n"
      "\t\t<key>SuccessfulExit</key>\n"
      "\t\t<false/>\n"
      "\t</dict>\n"
      "\t<key>ThrottleInterval</key>\n"
      "\t<integer>10</integer>\n"
      "\t<key>AbandonProcessGroup</key>\n"
      "\t<true/>\n"
      "\t<key>WorkingDirectory</key>\n"
      "\t<string>" +
      escape_xml(utf8::decode_lossy(setup.user_home.string())) +
      "</string>\n"
      "\t<key>StandardOutPath</key>\n"
      "\t<string>" +
      escape_xml(log) +
      "</string>\n"
      "\t<key>StandardErrorPath</key>\n"
      "\t<string>" +
      escape_xml(log) +
      "</string>\n"
      "</dict>\n"
      "</plist>\n";
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The words of an ExecStart= line as systemd reads them back.
std::vector<std::string> unit_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (is_space(line[i])) {
      ++i;
      continue;
    }
    std::string word;
    // Quotes count only at the start of a word, where quote_systemd_arg puts them. A word without
    // a closing quote runs to the end of the line.
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        word += line[i++];
      }
      if (i < line.size()) ++i;
    } else {
      while (i < line.size() && !is_space(line[i])) word += line[i++];
    }
    // Doubled signs are undone in plain words too. "/bin/sh" -lc "exec '/opt/a%%b' run" gives
    // /bin/sh, -lc and exec '/opt/a%b' run.
    words.push_back(replace_all(replace_all(std::move(word), "%%", "%"), "$$", "$"));
  }
  return words;
}

// Reads the first array after the key. One that is missing or not closed gives no words, and
// service_program then finds no program.
std::vector<std::string> plist_words(std::string_view text, std::size_t key_at) {
  std::string_view rest = text.substr(key_at);
  std::size_t open = rest.find("<array>");
  std::size_t close = rest.find("</array>");
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return {};
  std::string_view inside = rest.substr(open + 7, close - open - 7);
  std::vector<std::string> words;
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  std::size_t at = 0;
  while ((at = inside.find(kOpen, at)) != std::string_view::npos) {
    at += kOpen.size();
    std::size_t end = inside.find(kClose, at);
    if (end == std::string_view::npos) break;
    words.push_back(unescape_xml(inside.substr(at, end - at)));
    at = end + kClose.size();
  }
  return words;
}

// The first word of a shell command, after a leading "exec".
std::optional<std::string> first_shell_word(std::string_view command) {
  std::size_t i = 0;
  while (i < command.size() && is_space(command[i])) ++i;
  if (command.substr(i, 5) == "exec ") {
    i += 5;
    while (i < command.size() && is_space(command[i])) ++i;
  }
  // Pieces that touch join into one word, which is how a quote inside a quoted path is read:
  // '/opt/it'\''s/corvaneld' gives /opt/it's/corvaneld. Nothing is expanded, so a $ stays as
  // written.
  std::string word;
  while (i < command.size() && !is_space(command[i])) {
    char c = command[i++];
    if (c == '\\') {
      if (i == command.size()) return std::nullopt;
      word += command[i++];
    } else if (c == '\'') {
      while (i < command.size() && command[i] != '\'') word += command[i++];
      if (i < command.size()) ++i;
    } else if (c == '"') {
      while (i < command.size() && command[i] != '"') {
        if (command[i] == '\\' && i + 1 < command.size()) ++i;
        word += command[i++];
      }
      if (i < command.size()) ++i;
    } else {
      word += c;
    }
  }
  if (word.empty()) return std::nullopt;
  return word;
}

}  // namespace

std::string quote_systemd_arg(std::string_view text) {
  // Backslashes go first: otherwise the one added before a quote would itself be doubled, and the
  // quote would end the word early. a"b\c becomes "a\"b\\c".
  std::string out = replace_all(std::string(text), "\\", "\\\\");
  out = replace_all(std::move(out), "\"", "\\\"");
  out = replace_all(std::move(out), "%", "%%");
  out = replace_all(std::move(out), "$", "$$");
  return "\"" + out + "\"";
}

std::string quote_systemd_environment(std::string_view text) {
  std::string out = replace_all(std::string(text), "\\", "\\\\");
  out = replace_all(std::move(out), "\"", "\\\"");
  out = replace_all(std::move(out), "%", "%%");
  return "\"" + out + "\"";
}

std::string escape_xml(std::string_view text) {
  // The ampersand goes first, or it would also hit the entities added by the next two steps.
  std::string out = replace_all(std::string(text), "&", "&amp;");
  out = replace_all(std::move(out), "<", "&lt;");
  return replace_all(std::move(out), ">", "&gt;");
}

// The ampersand entity is decoded last so that nothing is decoded twice: &amp;lt; gives the text
// &lt; and stops there.
std::string unescape_xml(std::string_view text) {
  std::string out = replace_all(std::string(text), "&lt;", "<");
  out = replace_all(std::move(out), "&gt;", ">");
  out = replace_all(std::move(out), "&quot;", "\"");
  out = replace_all(std::move(out), "&apos;", "'");
  return replace_all(std::move(out), "&amp;", "&");
}

// The kind gives a default name and folder, which the setup may override. The path is joined only
// after that, so a name that is set changes the file name as well as the name in the text. Each
// value is checked before it is rendered.
Result<ServiceFile> service_file(const ServiceSetup& setup) {
  std::string log = utf8::decode_lossy(log_file_path(setup.paths).string());
  ServiceFile file{.kind = setup.kind};
  std::filesystem::path folder;
  std::string suffix;
  switch (setup.kind) {
    case ServiceKind::launchd:
      file.name = "com.corvanel.corvaneld";
      folder = setup.user_home / "Library" / "LaunchAgents";
      suffix = ".plist";
      break;
    case ServiceKind::systemd:
      file.name = "corvaneld";
      folder = setup.user_home / ".config" / "systemd" / "user";
      suffix = ".service";
      break;
    case ServiceKind::registry:
      file.name = "corvaneld";
      folder = setup.paths.home;
      suffix = ".startup";
      break;
  }
  if (setup.name) file.name = *setup.name;
  if (setup.folder) folder = *setup.folder;
  file.path = folder / (file.name + suffix);
  switch (setup.kind) {
    case ServiceKind::launchd:
      if (auto ok = check_common(setup, file.name, log); !ok) return std::move(ok).error();
      if (auto ok = check_value("the home folder", utf8::decode_lossy(setup.user_home.string())); !ok) {
        return std::move(ok).error();
      }
      file.text = plist_text(setup, file.name, log);
      break;
    case ServiceKind::systemd:
      if (auto ok = check_common(setup, file.name, log); !ok) return std::move(ok).error();
      file.text = unit_text(setup, log);
      break;
    // This entry starts the program directly, without login shell, environment or log, so only
    // name and path are checked. The leading quote is also how service_program recognises this
    // form.
    case ServiceKind::registry:
      if (auto ok = check_value("the service name", file.name); !ok) return std::move(ok).error();
      if (auto ok = check_value("the program path", setup.program.string()); !ok) return std::move(ok).error();
      file.text = "\"" + setup.program.string() + "\" start";
      break;
  }
  return file;
}

Result<ServiceFile> service_file_of(const HomePaths& paths, const std::filesystem::path& program) {
  std::filesystem::path home = user_home();
  if (home.empty()) return fail("the home folder is not known");
  ServiceSetup setup{.paths = paths, .program = program, .shell = login_shell(), .user_home = home};
  for (const char* name : {"CORVANEL_HOME", "CORVANEL_TMUX_SOCKET"}) {
    if (auto value = unicode_env(name)) setup.env.emplace_back(name, std::move(*value));
  }
  setup.name = unicode_env("CORVANEL_SERVICE_NAME");
  if (const char* folder = std::getenv("CORVANEL_SERVICE_DIR")) setup.folder = std::filesystem::path(folder);
  return service_file(setup);
}

// The form is told from the text alone: a leading quote means a Run value, a ProgramArguments key
// a property list, and the rest is read as a unit, whose first ExecStart= line counts.
std::optional<std::string> service_program(std::string_view text) {
  if (!text.empty() && text[0] == '"') {
    std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(1, close - 1));
  }
  std::vector<std::string> words;
  if (std::size_t key = text.find("<key>ProgramArguments</key>"); key != std::string_view::npos) {
    words = plist_words(text, key);
  } else {
    std::size_t at = 0;
    std::optional<std::string_view> line;
    while (at <= text.size()) {
      std::size_t end = text.find('\n', at);
      std::string_view current = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      if (current.substr(0, 10) == "ExecStart=") {
        line = current.substr(10);
        break;
      }
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    if (!line) return std::nullopt;
    words = unit_words(*line);
  }
  if (words.empty()) return std::nullopt;
  // A second word such as -lc means the first is a shell and the third its command: /bin/sh, -lc,
  // exec '/opt/corvaneld' run gives /opt/corvaneld, not /bin/sh. With fewer than three words the
  // first one is the program.
  const std::string& flag = words.size() >= 3 ? words[1] : std::string();
  if (flag.size() >= 2 && flag.front() == '-' && flag.back() == 'c') return first_shell_word(words[2]);
  return words[0];
}

}  // namespace corvanel::daemon
