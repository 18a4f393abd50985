/*
 * Runs SQL against opencode's SQLite database and returns the rows as JSON, and lists past
 * conversations on top of that. query_opencode_db moves the blocking work off the coroutine; each
 * call opens its own connection, sets one deadline for all its queries and closes the connection
 * at the end. run_query binds, steps and collects one statement, and failure_of turns an SQLite
 * error into one of the fixed texts, or into null for a missing table. opencode_conversations
 * pages through both table layouts and filters the rows in C++.
 */
#include "daemon/history/opencode_db.hpp"

#include <sqlite3.h>

#include <set>
#include <tuple>

#include <boost/json.hpp>

#include "base/blocking.hpp"
#include "base/log.hpp"
#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "daemon/history/json_get.hpp"
#include "daemon/history/record_files.hpp"

namespace corvanel::history {
namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

// sqlite3_open_v2 can hand out a connection even when it fails, so closing is tied to the object
// and not to a successful open. Closing a null pointer does nothing.
struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close_v2(db); }
};

// Finalizes on every return path of run_query, including failed binds.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// A file: URI naming the database read-only; every byte of the path that
// could read as URI syntax is percent-encoded, so the path adds no options.
std::string read_only_uri(const fs::path& database) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  // The byte is unsigned so that the shift and mask below give 0 to 15 for non-ASCII bytes too. A
  // '?' (0x3F) becomes "%3F" and a space "%20"; a bare '?' would begin the options.
  for (unsigned char c : database.string()) {
    if (ascii::is_alnum(static_cast<char>(c)) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?mode=ro";
}

// SQLite calls this while a statement runs. A nonzero return interrupts the statement, which
// failure_of then reports as too slow.
int past_deadline(void* deadline) { return Clock::now() >= *static_cast<Clock::time_point*>(deadline) ? 1 : 0; }

json::value column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt, i);
    case SQLITE_FLOAT: return sqlite3_column_double(stmt, i);
    case SQLITE_NULL: return nullptr;
    default: {
      // Text and blobs both come here as bytes. The size is asked after the pointer, as SQLite
      // advises, and a zero-length blob gives a null pointer, hence the empty text.
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      return json::string(utf8::decode_lossy(std::string_view(bytes == nullptr ? "" : bytes, size)));
    }
  }
}

// Must be called before anything else uses the connection, because the error code and message
// belong to the latest call. A lock is told apart first, so that it is not reported as a slow
// query even when the deadline has passed as well. A missing table is a success holding null, so
// callers must check for an array and not only for ok().
Result<json::value> failure_of(sqlite3* db, const Clock::time_point& deadline) {
  const int code = sqlite3_errcode(db);
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    base::log_repeated("opencode database locked",
                       "OpenCode's database stayed locked for " + std::to_string(kOpencodeLockWait.count()) +
                           " ms; its conversation is read again later");
    return fail(kOpencodeLocked);
  }
  if (code == SQLITE_INTERRUPT || Clock::now() >= deadline) return fail(kOpencodeTooSlow);
  if (std::string_view(sqlite3_errmsg(db)).find("no such table") != std::string_view::npos) return json::value(nullptr);
  return fail(kOpencodeUnreadable);
}

Result<json::value> run_query(sqlite3* db, const OpencodeQuery& query, const Clock::time_point& deadline) {
  Statement statement;
  if (sqlite3_prepare_v2(db, query.sql.c_str(), static_cast<int>(query.sql.size()), &statement.stmt, nullptr) !=
      SQLITE_OK)
    return failure_of(db, deadline);
  for (std::size_t i = 0; i < query.params.size(); ++i) {
    // SQLite numbers parameters from 1.
    const int at = static_cast<int>(i + 1);
    int rc;
    if (const auto* number = std::get_if<std::int64_t>(&query.params[i]))
      rc = sqlite3_bind_int64(statement.stmt, at, *number);
    else {
      const auto& text = std::get<std::string>(query.params[i]);
      rc = sqlite3_bind_text(statement.stmt, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return fail(kOpencodeUnreadable);
  }
  json::array rows;
  const int columns = sqlite3_column_count(statement.stmt);
  while (true) {
    const int rc = sqlite3_step(statement.stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return failure_of(db, deadline);
    json::object row;
    // column_value copies each value, which SQLite keeps valid only until the next step.
    for (int i = 0; i < columns; ++i) row[sqlite3_column_name(statement.stmt, i)] = column_value(statement.stmt, i);
    rows.push_back(std::move(row));
  }
  return json::value(std::move(rows));
}

}  // namespace

std::vector<Result<json::value>> query_opencode_db_blocking(const fs::path& database,
                                                            const std::vector<OpencodeQuery>& queries,
                                                            std::chrono::milliseconds limit) {
  std::vector<Result<json::value>> results;
  // Declared before the connection, so it is destroyed after it: the progress handler holds a
  // pointer to this variable until the connection closes.
  Clock::time_point deadline = Clock::now() + limit;
  Connection connection;
  const std::string uri = read_only_uri(database);
  if (sqlite3_open_v2(uri.c_str(), &connection.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // Callers index the results by query, so a failed open still gives one result for each.
    for (std::size_t i = 0; i < queries.size(); ++i) results.emplace_back(fail(kOpencodeUnreadable));
    return results;
  }
  // Checked about every 1000 virtual machine instructions. The deadline is not renewed between
  // queries, so a slow first one leaves less time for the next.
  sqlite3_progress_handler(connection.db, 1000, &past_deadline, &deadline);
  // opencode writes while we read: its locks are waited for briefly.
  sqlite3_busy_timeout(connection.db, static_cast<int>(std::min(limit, kOpencodeLockWait).count()));
  for (const auto& query : queries) results.push_back(run_query(connection.db, query, deadline));
  return results;
}

boost::asio::awaitable<std::vector<Result<json::value>>> query_opencode_db(fs::path database,
                                                                           std::vector<OpencodeQuery> queries,
                                                                           std::chrono::milliseconds limit) {
  // Captured by value, so the job owns everything it reads on the other thread.
  auto job = [database, queries, limit] { return query_opencode_db_blocking(database, queries, limit); };
  auto results = co_await base::run_blocking(std::move(job));
  co_return results;
}

namespace {

// Order is newest first, then agent and id ascending. For a position of time 100, "opencode" and
// id "b", an entry at 90 passes, as does id "c" at 100, but "a" and "b" at 100 do not.
bool after_position(const HistoryEntry& entry, const std::optional<HistoryPosition>& position) {
  if (!position) return true;
  if (entry.at != position->at) return entry.at < position->at;
  return std::tie(entry.agent, entry.id) > std::tie(position->agent, position->id);
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  // With the error code, a path that is missing or cannot be read counts as no folder instead of
  // throwing.
  return !path.empty() && fs::is_directory(fs::status(path, ec));
}

}  // namespace

boost::asio::awaitable<void> opencode_conversations(fs::path database, std::size_t limit,
                                                    std::optional<HistoryPosition> position,
                                                    std::vector<HistoryEntry>& entries) {
  if (limit == 0) co_return;
  // "<=" and not "<": entries sharing the position's time may still be due, and after_position
  // drops those that are not.
  const std::string time_bound = position ? " and s.time_updated <= ?1" : "";
  // A session without a title is shown by its first user message.
  const std::string newer_title =
      "coalesce(s.title, (select json_extract(m.data, '$.text') from session_message m where m.session_id = s.id "
      "and m.type = 'user' order by m.seq limit 1))";
  const std::string queries[] = {
      "select s.id as id, s.directory as directory, substr(" + newer_title +
          ", 1, 200) as title, s.time_updated as at from session_v2 s where s.parent_id is null" + time_bound +
          " order by s.time_updated desc, s.id asc",
      "select s.id as id, s.directory as directory, substr(s.title, 1, 200) as title, s.time_updated as at "
      "from session s where s.parent_id is null" +
          time_bound + " order by s.time_updated desc, s.id asc",
  };
  // Shared by both layouts, so a conversation found in both is listed once, from session_v2, which
  // is read first. The second layout's entries are appended after the first's, whatever their
  // times.
  std::set<std::string> taken;
  for (const auto& sql : queries) {
    std::size_t offset = 0, kept = 0;
    while (true) {
      // With a position, ?1 is its time and limit and offset move up to ?2 and ?3. The parameters
      // below are added in that same order.
      OpencodeQuery query{sql + (position ? " limit ?2 offset ?3" : " limit ?1 offset ?2"), {}};
      if (position) query.params.emplace_back(static_cast<std::int64_t>(std::min<std::uint64_t>(position->at, INT64_MAX)));
      query.params.emplace_back(static_cast<std::int64_t>(limit));
      query.params.emplace_back(static_cast<std::int64_t>(offset));
      std::vector<OpencodeQuery> one;
      one.push_back(std::move(query));
      auto results = co_await query_opencode_db(database, std::move(one));
      // An error or a missing table ends this layout only; the other is still read.
      if (!results[0].ok() || !results[0]->is_array()) break;
      const json::array& rows = results[0]->get_array();
      for (const auto& row : rows) {
        HistoryEntry entry{.agent = "opencode",
                           .id = std::string(str(row, "id")),
                           .cwd = std::string(str(row, "directory")),
                           .title = first_line_title(str(row, "title")),
                           .at = whole_number(member(row, "at")).value_or(0)};
        if (!after_position(entry, position) || !ascii::is_simple_id(entry.id) || entry.title.empty() ||
            !is_folder(entry.cwd) || taken.contains(entry.id))
          continue;
        taken.insert(entry.id);
        entries.push_back(std::move(entry));
        ++kept;
      }
      // A short page is the last one. With a limit of 20, a full page that keeps 15 leads to a
      // second page at offset 20, which may raise `kept` to 35, so callers can get more than
      // `limit` entries.
      if (rows.size() >= limit) {
        offset += rows.size();
        if (kept < limit) continue;
      }
      break;
    }
  }
}

}  // namespace corvanel::history
