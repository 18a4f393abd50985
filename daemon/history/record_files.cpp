/*
 * Finds the agents' record files on disk and takes ids, names, titles, times and origins out of
 * what they hold. The marked-line reader and the thread-name reader share one bounded line loop,
 * and JSON goes through one wrapper that gives none for bad text instead of throwing. The Claude
 * lookups build on each other: an id leads to a path, and the path to a test for a user turn.
 * Nothing is cached between calls, so a repeated lookup reads the disk again. A folder or file
 * that cannot be opened gives an empty result, not an exception.
 */
#include "daemon/history/record_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cstdint>
#include <fstream>

#include <boost/json.hpp>

#include "base/unique_fd.hpp"
#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "daemon/agents/agent_driver.hpp"
#include "daemon/history/chat_row.hpp"
#include "daemon/history/json_get.hpp"

namespace corvanel::history {
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view kShells[] = {"bash", "fish", "dash", "tcsh", "zsh", "ksh",
                                        "sh",   "login", "cmd", "powershell", "pwsh"};

// The first driver in the list that accepts the name wins, so the list's order matters if two
// accept the same one.
std::optional<AgentKind> agent_named(std::string_view name) {
  for (const daemon::AgentDriver& driver : daemon::own_agent_drivers().all) {
    if (driver.runs_as(name)) return driver.kind;
  }
  return std::nullopt;
}

// 0 stands for a file that cannot be read by stat or is dated before 1970, so such a file sorts as
// the oldest. Nanoseconds are cut down, not rounded: 5 s and 1,999,999 ns give 5001.
std::uint64_t modified_millis(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

// A name that is only ".jsonl" has its dot at 0 and counts as having no extension; "a.b.jsonl"
// passes, as the last dot decides.
bool has_jsonl_extension(const std::string& name) {
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "jsonl";
}

// The whole text must be one JSON value; the line feed that record lines still carry is allowed as
// trailing white space.
std::optional<json::value> parse_json(std::string_view text) {
  boost::system::error_code ec;
  json::value value = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) return std::nullopt;
  return value;
}

// Calls `fn` with each line of the file (its line feed included) through an
// 8 KiB buffer, within the first `max_bytes` bytes; a line longer than
// `max_line` is passed cut to its first `max_line` bytes. `fn` returns false
// to stop.
template <class F>
void for_each_file_line(const fs::path& path, std::size_t max_bytes, std::size_t max_line, F fn) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) return;
  std::array<char, 8192> buffer;
  std::string line;
  std::size_t total = 0;
  // The inner min makes the room left 0 once the line is full, where a plain subtraction could
  // wrap around. Bytes past the limit are dropped while the scan goes on to the line feed, so the
  // next line still starts in the right place.
  auto keep = [&](std::string_view piece) { line.append(piece.substr(0, max_line - std::min(max_line, line.size()))); };
  while (total < max_bytes) {
    // The last read is made smaller so the total never passes the limit: with 10000 bytes allowed,
    // the reads ask for at most 8192 and then 1808.
    const ssize_t n = ::read(fd.get(), buffer.data(), std::min(buffer.size(), max_bytes - total));
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        keep(chunk);
        break;
      }
      keep(chunk.substr(0, nl + 1));
      chunk.remove_prefix(nl + 1);
      if (!fn(std::string_view(line))) return;
      line.clear();
    }
  }
  // Passes on a last line without a line feed, which may also be a line broken off by `max_bytes`.
  if (!line.empty()) fn(std::string_view(line));
}

}  // namespace

// A shell in front means no agent is running, so the recorded names are not even tried: "-zsh"
// becomes "zsh" and gives none, whatever `second` says. With another command in front, such as an
// interpreter, the names are tried in order and the first known one decides.
std::optional<AgentKind> detect_agent(std::string_view current, std::string_view second, std::string_view third) {
  while (current.starts_with('-')) current.remove_prefix(1);
  if (current.empty()) return std::nullopt;
  for (auto shell : kShells)
    if (current == shell) return std::nullopt;
  for (auto name : {current, second, third})
    if (auto kind = agent_named(name)) return kind;
  return std::nullopt;
}

void collect_jsonl_files(const fs::path& folder, unsigned depth, std::vector<RecordFile>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    // Built from `folder` and the bare name, so every collected path keeps the caller's spelling
    // of the root.
    const fs::path path = folder / it->path().filename();
    // Above the wanted level only folders matter, and files there are passed over: depth 1 takes
    // folder/x/a.jsonl but not folder/b.jsonl. Links to folders are followed, and the falling
    // depth keeps a link loop from running forever.
    if (depth > 0) {
      std::error_code st_ec;
      if (fs::is_directory(fs::status(path, st_ec))) collect_jsonl_files(path, depth - 1, out);
      continue;
    }
    if (has_jsonl_extension(it->path().filename().string())) out.push_back({modified_millis(path), path});
  }
}

std::vector<json::value> read_marked_lines(const fs::path& path, std::size_t lines,
                                           const std::vector<std::string_view>& markers) {
  constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;
  std::vector<json::value> out;
  std::size_t seen = 0;
  if (lines == 0) return out;
  for_each_file_line(path, kMaxBytes, kMaxBytes, [&](std::string_view line) {
    const std::string_view head = line.substr(0, 400);
    for (auto marker : markers) {
      if (head.find(marker) != std::string_view::npos) {
        if (auto value = parse_json(line)) out.push_back(std::move(*value));
        // One marker is enough; going on would add a line holding two markers twice.
        break;
      }
    }
    // Counts every line, marked or not: with `lines` at 3, a marker on the fourth line is never
    // seen.
    return ++seen < lines;
  });
  return out;
}

// The project folder is not known from the id, so each folder under "projects" is tried and the
// first that holds the file wins.
std::optional<fs::path> claude_transcript_path(const fs::path& claude, std::string_view id) {
  // Only a simple id becomes part of a file name.
  if (!ascii::is_simple_id(id)) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(claude / "projects", ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    fs::path candidate = it->path() / (std::string(id) + ".jsonl");
    std::error_code st_ec;
    if (fs::is_regular_file(fs::status(candidate, st_ec))) return candidate;
  }
  return std::nullopt;
}

// The marker is matched as exact bytes, so a space after the colon would hide a turn, as would a
// place beyond the first 2000 lines.
bool claude_has_user_turn(const fs::path& claude, std::string_view id) {
  auto path = claude_transcript_path(claude, id);
  return path && !read_marked_lines(*path, 2000, {"\"type\":\"user\""}).empty();
}

// The pid picks the file, so 412 reads sessions/412.json, and the pid recorded inside must be the
// same one.
std::optional<std::string> claude_session_of_process(const fs::path& claude, std::uint64_t pid) {
  // A process file is a few hundred bytes; anything far larger is not one.
  constexpr std::uintmax_t kMaxSize = 1024 * 1024;
  const fs::path path = claude / "sessions" / (std::to_string(pid) + ".json");
  std::error_code ec;
  // Asked before the file is opened, so an oversized file is never loaded; a missing one ends here
  // too, through `ec`.
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxSize) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto value = parse_json(text);
  if (!value) return std::nullopt;
  const auto recorded = whole_number(member(*value, "pid"));
  const std::string_view id = str(*value, "sessionId");
  if (!recorded || *recorded != pid || !member(*value, "sessionId")->is_string() || !ascii::is_simple_id(id))
    return std::nullopt;
  return std::string(id);
}

std::map<std::string, std::string> codex_thread_names(const fs::path& codex, const std::vector<std::string>& ids) {
  // An index line names one thread; one far longer than that is not read.
  constexpr std::size_t kMaxLine = 1024 * 1024;
  std::map<std::string, std::string> names;
  if (ids.empty()) return names;
  // One byte over the limit is let through so that a cut line can be told from a line of exactly
  // `kMaxLine` bytes, which is still read.
  for_each_file_line(codex / "session_index.jsonl", SIZE_MAX, kMaxLine + 1, [&](std::string_view line) {
    if (line.size() > kMaxLine) return true;
    bool mentioned = false;
    // A plain text search spares parsing lines about other threads. The id may stand anywhere in
    // the line, so the map can also hold threads that were not asked for.
    for (const auto& id : ids)
      if (line.find(id) != std::string_view::npos) {
        mentioned = true;
        break;
      }
    if (!mentioned) return true;
    auto value = parse_json(line);
    // Later lines overwrite earlier ones, so a thread named twice keeps its last name.
    if (value && value->is_object()) names[std::string(str(*value, "id"))] = std::string(str(*value, "thread_name"));
    return true;
  });
  return names;
}

// The originator can rule a conversation out before `source` is looked at. After that a present
// `source` decides, and the originator alone counts only when there is none. A `source` that is
// not a string, such as an object, is never a person's.
CodexOrigin codex_origin(const json::value& payload) {
  const json::value* originator_value = member(payload, "originator");
  const std::string_view originator = text_of(originator_value);
  if (originator == "observer" || originator == "subagent" || originator == "codex_exec") return CodexOrigin::not_a_person;
  if (const json::value* source = member(payload, "source")) {
    if (!source->is_string()) return CodexOrigin::not_a_person;
    const std::string_view s = text_of(source);
    // A shortcut only: the words compared below run from 3 bytes ("cli") to 9 ("sub_agent").
    if (s.size() < 3 || s.size() > 9) return CodexOrigin::other_client;
    if (s == "cli") return CodexOrigin::terminal;
    if (s == "exec" || s == "subagent" || s == "sub_agent") return CodexOrigin::not_a_person;
    if (s == "vscode") return originator == "codex-tui" ? CodexOrigin::terminal : CodexOrigin::other_client;
    return CodexOrigin::other_client;
  }
  if (originator.empty() || originator == "codex_cli_rs" || originator == "codex-tui") return CodexOrigin::terminal;
  return CodexOrigin::other_client;
}

std::string content_text(const json::value& value) {
  std::string out;
  const auto* array = value.if_array();
  if (array == nullptr) return out;
  bool first = true;
  for (const auto& element : *array) {
    const json::value* text = member(element, "text");
    if (text == nullptr || !text->is_string()) continue;
    // The flag, not an empty `out`, tells the first element, so an empty first text still gets its
    // separator: "" and "a" give a line feed and then "a".
    if (!first) out += '\n';
    out += text_of(text);
    first = false;
  }
  return out;
}

std::string first_line_title(std::string_view text) {
  std::string_view chosen;
  while (true) {
    const auto nl = text.find('\n');
    const std::string_view piece = utf8::trim(text.substr(0, nl));
    if (!piece.empty()) {
      chosen = piece;
      break;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  // The limit here lies above the 120 tested next, so an overlong line is still seen as too long
  // and gets its "…".
  std::string title = clean_and_cut(chosen, 200);
  if (title.size() <= 120) return title;
  return std::string(utf8::prefix_within(title, 120)) + "…";
}

// A version 7 UUID starts with 48 bits of Unix time in milliseconds, which is 12 hex digits,
// followed by the version digit. An id starting 01900000-0000-7 gives 0x019000000000, or
// 1717986918400. Digits after the version are not checked.
std::optional<std::uint64_t> uuid7_time_ms(std::string_view id) {
  std::string hex;
  for (char c : id)
    if (c != '-') hex += c;
  if (hex.size() != 32 || hex[12] != '7') return std::nullopt;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    const char c = hex[i];
    if (!ascii::is_hex_digit(c)) return std::nullopt;
    const char lower = ascii::to_lower(c);
    n = n * 16 + static_cast<std::uint64_t>(ascii::is_digit(lower) ? lower - '0' : lower - 'a' + 10);
  }
  return n;
}

// Existing folders are compared with links resolved. One that is gone cannot be resolved, so its
// text is used without trailing slashes, and "/work/app/" still equals "/work/app". An empty `a`
// matches nothing.
bool same_folder(const fs::path& a, const fs::path& b) {
  if (a.empty()) return false;
  auto resolve = [](const fs::path& p) {
    std::error_code ec;
    fs::path canonical = fs::canonical(p, ec);
    if (!ec) return canonical;
    std::string text = p.string();
    while (text.ends_with('/')) text.pop_back();
    return fs::path(text);
  };
  const fs::path ra = resolve(a), rb = resolve(b);
  // Comparing as paths goes element by element, so doubled slashes in unresolved text make no
  // difference.
  return ra.string() == rb.string() || ra == rb;
}

}  // namespace corvanel::history
