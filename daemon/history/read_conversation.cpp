/*
 * Reads the conversation a terminal shows into its view and returns what changed since the last
 * pass. An agent with a database reader is awaited directly; for the others a blocking job finds
 * the record file and reads it. The view carries everything between passes: the byte position, the
 * unfinished line, the file's identity and the rows built so far. A long record is first read from
 * its end only, and the next pass reads it whole and reports how many rows came before. A
 * different, shrunk or replaced file makes the view start over.
 */
#include "daemon/history/read_conversation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <boost/json.hpp>

#include "base/blocking.hpp"
#include "base/unique_fd.hpp"
#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "daemon/history/chat_pages.hpp"
#include "daemon/history/record_readers.hpp"
#include "daemon/history/sent_message.hpp"

namespace corvanel::history {
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

ConversationRead not_yet(ConversationView& view, AgentKind agent) {
  ConversationRead read = no_conversation_result(view, no_conversation_text(daemon::agent_key(agent)));
  read.why = "not-yet";
  return read;
}

}  // namespace

std::string no_conversation_text(std::string_view agent_word) {
  return "No " + std::string(agent_word) + " conversation in this folder yet. It appears after the first message.";
}

// Returns true only when the view started over. Position and identity must go together with the
// rows, or the new file would be measured against the old one's size and inode.
bool follow_record(ConversationView& view, std::string_view record) {
  if (record == view.followed) return false;
  view.followed = std::string(record);
  view.state = new_conversation_state();
  view.pending_line.clear();
  view.position = 0;
  view.stamp.clear();
  view.last_doing.clear();
  view.last_none.reset();
  view.identity.reset();
  view.skipping_line = false;
  view.tail_rows.reset();
  return true;
}

// Clearing the followed record makes the next follow_record start over even for the same path,
// which is why the position need not be reset here. The text is returned only when it differs from
// the last one told, so repeated passes stay quiet.
ConversationRead no_conversation_result(ConversationView& view, std::string text) {
  view.followed.clear();
  view.last_doing.clear();
  view.database.reset();
  view.state = new_conversation_state();
  view.tail_rows.reset();
  ConversationRead read;
  if (view.last_none != text) {
    view.last_none = text;
    read.none = std::move(text);
  }
  return read;
}

// Takes one step of at most kReadStep bytes and returns the lines completed by it. The position
// moves past an unfinished line too, whose bytes wait in pending_line. An empty list may mean no
// new bytes or no line feed yet, so callers tell the end by the position.
NewLines read_new_lines(const fs::path& path, ConversationView& view) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.is_open() || ::fstat(fd.get(), &st) != 0) return ReadFailed{};
  const FileIdentity identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Fewer bytes than were already read, or another device and inode under the same path, mean that
  // the kept position no longer fits this file.
  if (size < view.position || (view.identity && *view.identity != identity)) return Shrunk{};
  view.identity = identity;
  std::vector<RecordLine> lines;
  if (size == view.position) return lines;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - view.position, kReadStep));
  std::string chunk(want, '\0');
  std::size_t got = 0;
  // pread may return less than asked. Zero means that the file became shorter after fstat, and
  // what came is used. An error returns before the position moves, so the next try reads the same
  // bytes.
  while (got < want) {
    const ssize_t n = ::pread(fd.get(), chunk.data() + got, want - got, static_cast<off_t>(view.position + got));
    if (n < 0) return ReadFailed{};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  chunk.resize(got);
  const std::uint64_t p0 = view.position;
  view.position += got;

  std::string_view rest = chunk;
  std::uint64_t at = p0;
  // The unfinished line of the last read, or a line too long to keep.
  if (auto nl = rest.find('\n'); nl != std::string_view::npos) {
    // The first line feed ends whatever was carried over. A line over the limit is dropped here,
    // and reading resumes with the line after it.
    if (view.skipping_line || view.pending_line.size() + nl > kMaxRecordLine) {
      view.skipping_line = false;
    } else {
      // The line began before this chunk. With "ab" pending, position 12 and chunk "c\nde\nf",
      // "abc" starts at 10, "de" at 14, and "f" becomes pending with the position at 18.
      const std::uint64_t start = p0 - view.pending_line.size();
      view.pending_line.append(rest.substr(0, nl));
      lines.push_back({start, std::move(view.pending_line)});
    }
    view.pending_line.clear();
    rest.remove_prefix(nl + 1);
    at += nl + 1;
  } else {
    // No line feed in the whole chunk: the line grows, or once too long its bytes are let go and
    // skipping_line drops the rest of it across later steps, which bounds the memory held.
    if (!view.skipping_line) {
      if (view.pending_line.size() + rest.size() > kMaxRecordLine) {
        view.pending_line.clear();
        view.skipping_line = true;
      } else {
        view.pending_line.append(rest);
      }
    }
    return lines;
  }
  while (true) {
    const auto nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    lines.push_back({at, std::string(rest.substr(0, nl))});
    rest.remove_prefix(nl + 1);
    at += nl + 1;
  }
  // pending_line is already empty here, so an overlong remainder only needs the flag.
  if (rest.size() > kMaxRecordLine)
    view.skipping_line = true;
  else
    view.pending_line.assign(rest);
  return lines;
}

namespace {

struct Appended {
  // The file had shrunk or was replaced, and the view started over.
  bool reset = false;
  // A read failed before the end; what was read so far is kept.
  bool failed = false;
};

// Steps through the file until a step moves nothing, handing each parsed line to the agent's
// reader in file order.
Appended read_appended(ConversationView& view, const fs::path& path, AgentKind agent) {
  Appended out;
  auto apply = record_reader(agent).line_rows;
  json::parser parser;
  unsigned char scratch[4096];
  while (true) {
    const std::uint64_t p0 = view.position;
    NewLines got = read_new_lines(path, view);
    if (std::holds_alternative<Shrunk>(got)) {
      // An empty followed path makes follow_record see a new record and clear position and
      // identity, so the next step reads from byte 0.
      view.followed.clear();
      out.reset = follow_record(view, path.string()) || out.reset;
      continue;
    }
    // A failed read keeps what was read so far; the next pass tries again.
    if (std::holds_alternative<ReadFailed>(got)) {
      out.failed = true;
      break;
    }
    for (const RecordLine& line : std::get<std::vector<RecordLine>>(got)) {
      ConversationState& state = view.state;
      // Set before apply, so that the reader knows where in the file the line it is given lies.
      state.line_known = true;
      state.line_offset = line.offset;
      state.line_length = line.text.size();
      // Parsed values live in this per-line memory, which starts on the stack buffer and ends with
      // the iteration; whatever outlasts the line has to be copied.
      json::monotonic_resource memory(scratch, sizeof scratch);
      parser.reset(&memory);
      boost::system::error_code ec;
      parser.write(line.text.data(), line.text.size(), ec);
      // A line that is not one complete JSON text is passed over and the rest is still read.
      if (ec) continue;
      const json::value value = parser.release();
      apply(value, state);
    }
    if (view.position == p0) break;
  }
  return out;
}

// Leaves identity and the followed path alone, so a file replaced between two tries is still
// noticed.
void restart_at(ConversationView& view, std::uint64_t position) {
  view.state = new_conversation_state();
  view.position = position;
  view.pending_line.clear();
  view.skipping_line = false;
}

// Where the first line that starts at or after `from` begins; nothing when
// no line feed lies between `from` and `size`.
std::optional<std::uint64_t> line_start_from(int fd, std::uint64_t from, std::uint64_t size) {
  if (from == 0) return 0;
  char buffer[64 * 1024];
  // Starts one byte early so that a position right after a line feed is its own answer. In
  // "ab\ncd\n", from 3 gives 3, while from 4 gives 6.
  for (std::uint64_t at = from - 1; at < size;) {
    const ssize_t n = ::pread(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - at)),
                              static_cast<off_t>(at));
    if (n <= 0) return std::nullopt;
    if (const void* nl = std::memchr(buffer, '\n', static_cast<std::size_t>(n)))
      return at + static_cast<std::uint64_t>(static_cast<const char*>(nl) - buffer) + 1;
    at += static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// The first read of a long record: only its end, grown until it holds more
// rows than a chat shows at once. Nothing when the record is short, or its
// end holds too few rows; the view is then as before and reads it whole.
std::optional<ConversationRead> read_tail_first(ConversationView& view, const fs::path& path, AgentKind agent) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.is_open() || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= view.tail_first.above) return std::nullopt;
  // Beyond half the record, or the cap, a tail saves too little and the whole is read instead.
  const std::uint64_t cap = std::min<std::uint64_t>(size / 2, kTailFirstCap);
  // At least 1, since doubling 0 would never end. If the first tail is 64 KiB, the record 400 KiB
  // and the cap no lower than half of it, 64 and 128 are tried; 256 is over the half.
  for (std::uint64_t tail = std::max<std::uint64_t>(view.tail_first.first_tail, 1); tail <= cap; tail *= 2) {
    auto start = line_start_from(fd.get(), size - tail, size);
    // The tail lies inside one long line, so only a longer tail can hold a line start.
    if (!start) continue;
    restart_at(view, *start);
    // A file replaced meanwhile was read whole from its start.
    if (read_appended(view, path, agent).reset) return changed_rows_result(view, true, daemon::agent_key(agent));
    if (view.state.rows.size() > kShownRows) {
      // Marks the view as holding an end only: read_record_file sees these rows on the next pass
      // and calls catch_up.
      view.tail_rows = view.state.rows;
      return changed_rows_result(view, true, daemon::agent_key(agent));
    }
  }
  // Undoes the tries, so that the caller's read begins at byte 0 with no identity to compare.
  restart_at(view, 0);
  view.identity.reset();
  return std::nullopt;
}

// The whole record read after its end was given: rows before the given
// ones come as `earlier`, given rows that read differently and rows added
// since as `rows`. When the given rows are not the record's last rows in
// the same order, the view starts over.
ConversationRead catch_up(ConversationView& view, const fs::path& path, AgentKind agent) {
  std::vector<ChatRow> given = std::move(*view.tail_rows);
  view.tail_rows.reset();
  // The tail's state, position and unfinished line are set aside as one, because a failed reread
  // must put all of them back together.
  ConversationState tail_state = std::move(view.state);
  const std::uint64_t tail_position = view.position;
  std::string tail_pending = std::move(view.pending_line);
  const bool tail_skipping = view.skipping_line;
  restart_at(view, 0);
  const Appended whole = read_appended(view, path, agent);
  if (whole.failed && !whole.reset) {
    // The end stays what the device has; the next pass tries again.
    view.state = std::move(tail_state);
    view.position = tail_position;
    view.pending_line = std::move(tail_pending);
    view.skipping_line = tail_skipping;
    view.tail_rows = std::move(given);
    return ConversationRead{};
  }
  if (whole.reset || given.empty()) return changed_rows_result(view, true, daemon::agent_key(agent));
  const std::vector<ChatRow>& rows = view.state.rows;
  // Finds where the given rows begin in the whole record and checks that their ids follow one
  // another from there. With c, d given and a, b, c, d, e read, k is 2.
  const auto first = view.state.index.find(given.front().id);
  bool lined_up = first != view.state.index.end() && first->second + given.size() <= rows.size();
  const std::size_t k = lined_up ? first->second : 0;
  for (std::size_t i = 0; lined_up && i < given.size(); ++i) lined_up = rows[k + i].id == given[i].id;
  if (!lined_up) return changed_rows_result(view, true, daemon::agent_key(agent));
  // Drops the marks left by the reread, so that the result starts without rows and carries at most
  // a new doing text; the loop below adds the rows that matter.
  view.state.changed.clear();
  ConversationRead read = changed_rows_result(view, false, daemon::agent_key(agent));
  read.earlier = k;
  std::vector<std::size_t> changed;
  // In the example above, c and d are sent only if they read differently, and e is sent because it
  // lies past the given rows.
  for (std::size_t i = k; i < rows.size(); ++i) {
    if (i >= k + given.size() || !same_row(rows[i], given[i - k])) {
      read.rows.push_back(rows[i]);
      changed.push_back(i);
    }
  }
  // What read as it was given is nothing new to whoever took the end.
  restamp_changed_only(view.state, changed);
  return read;
}

}  // namespace

// A newly followed record tries its end first, a view holding only an end catches up, and any
// other pass reads just the appended bytes.
ConversationRead read_record_file(ConversationView& view, const fs::path& path, AgentKind agent) {
  bool reset = follow_record(view, path.string());
  if (reset) {
    if (auto read = read_tail_first(view, path, agent)) return std::move(*read);
  } else if (view.tail_rows) {
    return catch_up(view, path, agent);
  }
  // read_appended must stand on the left: with reset first, a true value would skip the read
  // altogether.
  reset = read_appended(view, path, agent).reset || reset;
  return changed_rows_result(view, reset, daemon::agent_key(agent));
}

// The doing text is the title of the last pending item, or empty when none is pending, and is told
// only when it changes, including to empty. The agent word is set only when the view started over.
ConversationRead changed_rows_result(ConversationView& view, bool reset, std::string_view agent_word) {
  ConversationRead read;
  read.rows = collect_changed_rows(view.state);
  const std::string doing = view.state.pending.empty() ? std::string() : view.state.pending.back().title;
  if (doing != view.last_doing) {
    view.last_doing = doing;
    read.doing = doing;
  }
  if (reset) read.agent = std::string(agent_word);
  return read;
}

// Each character that is not an ASCII letter or digit becomes one dash, however many bytes it
// takes: "/home/me/my.app" gives "-home-me-my-app". Different paths can share a name.
std::string claude_project_dir_name(std::string_view path) {
  std::string out;
  std::size_t pos = 0;
  while (pos < path.size()) {
    auto cp = utf8::next(path, pos);
    out += cp.length == 1 && ascii::is_alnum(path[pos]) ? path[pos] : '-';
    pos += cp.length;
  }
  return out;
}

std::optional<fs::path> claude_transcript_for_terminal(const fs::path& claude, const ConversationHint& hint) {
  // Only a simple id may become part of a file name.
  if (ascii::is_simple_id(hint.session)) return claude_transcript_path(claude, hint.session);
  std::vector<RecordFile> files;
  collect_jsonl_files(claude / "projects" / claude_project_dir_name(hint.cwd.string()), 0, files);
  std::error_code ec;
  // A folder reached through a link has two path names, so its resolved name is tried as well. If
  // it cannot be resolved, the given name alone is used.
  const fs::path canonical = fs::canonical(hint.cwd, ec);
  if (!ec) collect_jsonl_files(claude / "projects" / claude_project_dir_name(canonical.string()), 0, files);
  const RecordFile* best = nullptr;
  for (const auto& file : files) {
    // Files last changed before the hint's time are passed over; among the rest the newest wins,
    // and on equal times the one listed later.
    if (file.modified < hint.since) continue;
    if (best == nullptr || file.modified >= best->modified) best = &file;
  }
  if (best == nullptr) return std::nullopt;
  return best->path;
}

// The earlier pick is reused only while folder, title and time are unchanged and its stored
// metadata still fits the hint; otherwise a new search runs. A search that finds nothing leaves
// the cache as it was.
std::optional<fs::path> codex_record(ConversationView& view, const ConversationHint& hint, const fs::path& codex,
                                     std::string_view screen) {
  if (const auto& cached = view.codex_cache;
      cached && cached->cwd == hint.cwd && cached->title == hint.title && cached->since == hint.since) {
    auto meta = view.rollout_meta.find(cached->path);
    if (meta != view.rollout_meta.end() && cached_rollout_fits(hint, meta->second)) return cached->path;
  }
  auto found = find_codex_rollout(codex, hint, view.rollout_meta, screen);
  if (found) view.codex_cache = CodexLookup{hint.cwd, hint.title, hint.since, *found};
  return found;
}

// Takes its parameters by value, since they must outlive the waits. The job holds its own share of
// the view, which keeps the view alive while it runs.
boost::asio::awaitable<ConversationRead> read_conversation(std::string screen, std::shared_ptr<ConversationView> held,
                                                           ConversationHint hint, daemon::AgentDataPaths paths) {
  ConversationView& view = *held;
  forget_other_agents(view, hint.agent);
  const RecordReader& reader = record_reader(hint.agent);
  // A database reader does its own waiting, so it is awaited here rather than put into the
  // blocking job.
  if (reader.read_database) {
    ConversationRead read = co_await reader.read_database(view, hint, paths);
    co_return read;
  }
  // Copies, not moves, of the parameters: g++ 12 mishandles moved-from
  // coroutine parameters in init-captures.
  auto job = [target = held, hint, paths, screen, find = reader.terminal_record] {
    std::optional<fs::path> record = find(*target, hint, paths, screen);
    if (!record) return not_yet(*target, hint.agent);
    return read_record_file(*target, *record, hint.agent);
  };
  ConversationRead read = co_await base::run_blocking(std::move(job));
  co_return read;
}

}  // namespace corvanel::history
