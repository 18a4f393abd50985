/*
 * Works out which recorded conversation belongs to a terminal by comparing the terminal's title
 * and screen text with records on disk. The search takes Codex rollouts newest first, drops those
 * of other folders, clients or conversations, then looks for a title that fits just one of them
 * and, failing that, for a single prompt match on the screen. Evidence that does not settle on one
 * rollout gives nothing. The found record is then read to its end, and its last user row goes to
 * the agent's reader, which names the conversation. The caller's cache carries metadata and first
 * messages from one search to the next.
 */
#include "daemon/history/sent_message.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

#include <boost/json.hpp>

#include "base/unique_fd.hpp"
#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "daemon/agents/agent_text.hpp"
#include "daemon/history/codex_reader.hpp"
#include "daemon/history/conversation_state.hpp"
#include "daemon/history/json_get.hpp"
#include "daemon/history/record_files.hpp"
#include "daemon/history/record_readers.hpp"

namespace corvanel::history {
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Bounds the reads that need only the start of a rollout. match_last_user_turn reads without it,
// because the last message can lie anywhere in the file.
constexpr std::size_t kHeadLimit = 8 * 1024 * 1024;
// Counts files looked at, not candidates kept, so files skipped for another folder use up the
// allowance too.
constexpr std::size_t kSearchFiles = 40;
constexpr std::uint64_t kStartSlack = 1500;

std::string without_white_space(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = utf8::next(text, pos);
    if (!(cp.valid && utf8::is_white_space(cp.value))) out.append(text.substr(pos, cp.length));
    pos += cp.length;
  }
  return out;
}

// Calls `take` with each whole line of the file's first `limit` bytes; false
// when a read failed.
template <class Take>
bool each_line(const fs::path& path, std::size_t limit, Take take, bool* whole = nullptr) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.is_open() || ::fstat(fd.get(), &st) != 0) return false;
  // Taken from the size at opening, so a caller can tell "not in the file" from "not in the part
  // that was read".
  if (whole != nullptr) *whole = static_cast<std::uint64_t>(st.st_size) <= limit;
  std::string buffer(8192, '\0');
  std::string line;
  std::size_t total = 0;
  while (total < limit) {
    ssize_t n = ::read(fd.get(), buffer.data(), std::min(buffer.size(), limit - total));
    if (n < 0) return false;
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    std::string_view got(buffer.data(), static_cast<std::size_t>(n));
    for (std::size_t at; (at = got.find('\n')) != std::string_view::npos; got.remove_prefix(at + 1)) {
      // The buffer may end in the middle of a line, so `line` can already hold its beginning. A
      // line longer than 8192 bytes still reaches `take` in one piece.
      line.append(got.substr(0, at));
      if (!take(line)) return true;
      line.clear();
    }
    line.append(got);
  }
  // Text after the last newline has not been handed over yet; without this, a file that lacks a
  // closing newline would lose its last line.
  if (!line.empty()) (void)take(line);
  return true;
}

std::optional<json::value> parsed(std::string_view text) {
  boost::system::error_code error;
  json::value value = json::parse(text, error);
  if (error) return std::nullopt;
  return value;
}

bool is_other(const ConversationHint& hint, std::string_view id) {
  return std::any_of(hint.others.begin(), hint.others.end(), [&](const auto& o) { return o.id == id; });
}

std::optional<fs::path> file_with_suffix(const std::vector<RecordFile>& files, const std::string& suffix) {
  for (const auto& file : files) {
    if (file.path.filename().string().ends_with(suffix)) return file.path;
  }
  return std::nullopt;
}

// Stops at the largest value instead of wrapping; a wrapped sum would be small and fail the
// comparison with hint.since.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct Candidate {
  fs::path path;
  CodexMeta meta;
};

}  // namespace

// Needs the first line to be a session_meta record with a payload. An empty file, broken JSON or
// another record type gives nothing.
std::optional<CodexMeta> codex_rollout_meta(const fs::path& path) {
  std::optional<std::string> first;
  bool read = each_line(path, kHeadLimit, [&](const std::string& line) {
    first = line;
    return false;
  });
  if (!read || !first) return std::nullopt;
  auto value = parsed(*first);
  if (!value || str(*value, "type") != "session_meta") return std::nullopt;
  const json::value* payload = member(*value, "payload");
  if (payload == nullptr) return std::nullopt;
  const CodexOrigin origin = codex_origin(*payload);
  CodexMeta meta;
  meta.cwd = origin == CodexOrigin::not_a_person ? std::string() : std::string(str(*payload, "cwd"));
  meta.id = std::string(str(*payload, "id"));
  meta.started = uuid7_time_ms(meta.id);
  meta.other_client = origin == CodexOrigin::other_client;
  return meta;
}

std::optional<std::string> codex_first_user_text(const fs::path& path) {
  ConversationState state = new_conversation_state();
  std::optional<std::string> found;
  bool whole = false;
  bool read = each_line(
      path, kHeadLimit,
      [&](const std::string& line) {
        auto value = parsed(line);
        if (!value) return true;
        codex_rollout_rows(*value, state);
        for (const auto& row : state.rows) {
          if (row.kind == "user") {
            found = row.text;
            return false;
          }
        }
        return true;
      },
      &whole);
  if (found) return found;
  // Only a file within the limit can prove that there is no user message; past it the question
  // stays open.
  if (read && whole) return std::string();
  return std::nullopt;
}

bool cached_rollout_fits(const ConversationHint& hint, const CodexMeta& meta) {
  // A rollout of another client is accepted only under the terminal's own session id. For the
  // rest, a terminal without a session id sets no condition here.
  if ((!hint.session.empty() || meta.other_client) && meta.id != hint.session) return false;
  return std::none_of(hint.others.begin(), hint.others.end(),
                      [&](const OtherConversation& other) { return other.id == meta.id; });
}

bool title_matches(std::string_view title, std::string_view text) {
  if (title.empty()) return false;
  const std::string normal = utf8::single_spaced(text);
  if (title == normal) return true;
  if (title.size() > 2 && (title.ends_with("...") || title.ends_with("…"))) {
    // Both endings are three bytes long, since "…" takes three in UTF-8, so one cut serves both.
    // The title "Fix the b…" leaves "Fix the b", which matches the text "Fix the bug". An ellipsis
    // alone leaves an empty prefix, which would match every text and is refused.
    std::string_view prefix = trim_end(title.substr(0, title.size() - 3));
    if (!prefix.empty() && std::string_view(normal).starts_with(prefix)) return true;
  }
  return false;
}

// Compares with white space removed, because a terminal may wrap or indent the prompt differently
// from the message. The message "fix the bug" gives the key "fixthebug"; the screen lines "› fix
// the" and "  bug" join to the same text and match.
bool holds_first_line(std::string_view screen, std::string_view message) {
  std::string key;
  for (std::size_t start = 0; start <= message.size();) {
    std::size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    key = without_white_space(message.substr(start, end - start));
    if (!key.empty()) break;
    start = end + 1;
  }
  if (key.empty()) return false;
  const std::vector<std::string_view> lines = daemon::split_lines(screen);
  for (std::size_t i = 0; i < lines.size();) {
    std::string_view line = lines[i];
    std::size_t lead = 0;
    while (lead < line.size()) {
      auto cp = utf8::next(line, lead);
      if (!(cp.valid && utf8::is_white_space(cp.value))) break;
      lead += cp.length;
    }
    std::string_view rest = line.substr(lead);
    std::string_view mark = rest.starts_with("›") ? "›" : rest.starts_with("»") ? "»" : "";
    ++i;
    if (mark.empty()) continue;
    std::string prompt = without_white_space(rest.substr(mark.size()));
    // Joining stops once the prompt is as long as the key, so the message's second line is not
    // pulled in after a complete first line. Lines joined here are not examined again as prompts
    // of their own.
    while (prompt.size() < key.size() && i < lines.size() && lines[i].starts_with(' ') && !is_blank(lines[i])) {
      prompt += without_white_space(lines[i]);
      ++i;
    }
    if (prompt == key) return true;
  }
  return false;
}

std::optional<fs::path> find_codex_rollout(const fs::path& codex, const ConversationHint& hint, RolloutCache& cache,
                                           std::string_view screen) {
  std::vector<RecordFile> files;
  if (!hint.session.empty()) {
    if (!ascii::is_simple_id(hint.session) || is_other(hint, hint.session)) return std::nullopt;
    collect_jsonl_files(codex / "sessions", 3, files);
    // The dash keeps an id from matching the tail of a longer one: "b12" does not find a name
    // ending in "ab12.jsonl". The id inside the file is still compared below.
    auto path = file_with_suffix(files, "-" + hint.session + ".jsonl");
    if (!path) return std::nullopt;
    auto meta = codex_rollout_meta(*path);
    if (!meta || meta->id != hint.session || !same_folder(meta->cwd, hint.cwd)) return std::nullopt;
    cache[*path] = std::move(*meta);
    return path;
  }
  if (screen.empty() && hint.title.empty()) return std::nullopt;
  collect_jsonl_files(codex / "sessions", 3, files);
  // The loop relies on this order: it stops at the first file older than hint.since, and the file
  // limit then leaves out the oldest files.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.modified > b.modified; });
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < files.size() && i < kSearchFiles; ++i) {
    const RecordFile& file = files[i];
    if (file.modified < hint.since) break;
    auto cached = cache.find(file.path);
    if (cached == cache.end()) {
      auto meta = codex_rollout_meta(file.path);
      if (!meta) continue;
      cached = cache.emplace(file.path, std::move(*meta)).first;
    }
    // A reference into the cache, so the first_text stored below is there for the next search. A
    // rollout without a message yet stores no text and is read again next time.
    CodexMeta& meta = cached->second;
    if (meta.other_client || !ascii::is_simple_id(meta.id) || !same_folder(meta.cwd, hint.cwd) ||
        is_other(hint, meta.id))
      continue;
    if (meta.first_text.empty()) {
      auto text = codex_first_user_text(file.path);
      if (!text || text->empty()) continue;
      meta.first_text = std::move(*text);
    }
    candidates.push_back({file.path, meta});
  }
  const bool other_titles =
      std::any_of(hint.others.begin(), hint.others.end(), [](const auto& o) { return !o.title.empty(); });
  std::map<std::string, std::string> names;
  if (!hint.title.empty() || other_titles) {
    std::vector<std::string> ids;
    for (const auto& c : candidates) ids.push_back(c.meta.id);
    names = codex_thread_names(codex, ids);
  }
  auto matches = [&](const Candidate& c, std::string_view title) {
    if (title_matches(title, c.meta.first_text)) return true;
    auto name = names.find(c.meta.id);
    return name != names.end() && title_matches(title, name->second);
  };
  auto claimed = [&](const Candidate& c) {
    return std::any_of(hint.others.begin(), hint.others.end(), [&](const auto& o) { return matches(c, o.title); });
  };
  // Points into candidates, which must not grow from here on, or the pointer would dangle.
  const Candidate* by_title = nullptr;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!matches(candidates[i], hint.title)) continue;
    by_title = &candidates[i];
    const bool later = std::any_of(candidates.begin() + static_cast<std::ptrdiff_t>(i) + 1, candidates.end(),
                                   [&](const Candidate& c) { return matches(c, hint.title); });
    // The title alone decides only when no other conversation's title fits this rollout and no
    // second candidate fits the title. Otherwise by_title stays set and the screen has to choose.
    if (!claimed(*by_title) && !later) return by_title->path;
    break;
  }
  const Candidate* on_screen = nullptr;
  for (const auto& c : candidates) {
    const bool eligible =
        !c.meta.started || hint.title.empty() || saturating_add(*c.meta.started, kStartSlack) >= hint.since;
    if (!eligible || !holds_first_line(screen, c.meta.first_text)) continue;
    if (on_screen != nullptr) return std::nullopt;  // the screen does not tell them apart
    on_screen = &c;
  }
  if (on_screen == nullptr) return std::nullopt;
  // The screen's choice must also fit the title when the title matched something or another title
  // claims this rollout. With title matches A and B but only C on the screen, the answer is
  // nothing.
  if ((by_title != nullptr || claimed(*on_screen)) && !matches(*on_screen, hint.title)) return std::nullopt;
  return on_screen->path;
}

std::optional<std::string> match_last_user_turn(const fs::path& path, const ConversationHint& hint,
                                                std::string_view screen, const std::optional<ExpectedRow>& expected) {
  const RecordReader& reader = record_reader(hint.agent);
  if (!reader.line_rows) return std::nullopt;
  ConversationState state = new_conversation_state();
  bool read = each_line(path, std::numeric_limits<std::size_t>::max(), [&](const std::string& line) {
    if (auto value = parsed(line)) reader.line_rows(*value, state);
    return true;
  });
  if (!read) return std::nullopt;
  auto last = std::find_if(state.rows.rbegin(), state.rows.rend(), [](const ChatRow& r) { return r.kind == "user"; });
  if (last == state.rows.rend()) return std::nullopt;
  // An expectation with an empty id cannot be confirmed, so it is refused even when the text
  // agrees.
  if (expected && (expected->id.empty() || expected->id != last->id || expected->text != last->text)) return std::nullopt;
  return reader.turn_conversation(path, hint, screen, *last);
}

std::optional<std::string> find_message_conversation(const daemon::AgentDataPaths& paths, const ConversationHint& hint,
                                                     std::string_view screen) {
  RolloutCache cache;
  if (hint.session_current) {
    auto found = find_codex_rollout(paths.codex, hint, cache, screen);
    if (!found) return std::nullopt;
    auto text = codex_first_user_text(*found);
    if (!text || text->empty()) return std::nullopt;
    return hint.session;
  }
  ConversationHint searching = hint;
  // A session left in the hint would turn the search into a lookup by id, so the copy drops it and
  // lets title and screen decide. The original hint still goes to match_last_user_turn.
  searching.session.clear();
  searching.session_current = false;
  auto found = find_codex_rollout(paths.codex, searching, cache, screen);
  if (!found) return std::nullopt;
  if (!hint.session.empty()) {
    auto meta = codex_rollout_meta(*found);
    // Finding the session already known is no news, so only a different id goes on.
    if (!meta || meta->id == hint.session) return std::nullopt;
  }
  return match_last_user_turn(*found, hint, screen, std::nullopt);
}

std::optional<std::string> find_message_conversation_by_id(const daemon::AgentDataPaths& paths,
                                                           const ConversationHint& hint, std::string_view screen,
                                                           const std::optional<ExpectedRow>& expected) {
  const RecordReader& reader = record_reader(hint.agent);
  if (!reader.named_record) return std::nullopt;
  // The reader names the record itself here, in place of the title and screen search; `expected`
  // then makes sure that its last user row is the message meant.
  std::optional<fs::path> record = reader.named_record(paths, hint, screen);
  if (!record) return std::nullopt;
  return match_last_user_turn(*record, hint, screen, expected);
}

}  // namespace corvanel::history
