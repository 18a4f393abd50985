#pragma once
// opencode's SQLite database, read through libsqlite3: opened read-only,
// every outside value a bound parameter, each query under a time limit. A
// query gives the rows as a JSON array of objects keyed by column name (as
// `sqlite3 -json` prints them), null when it names a table this database
// does not have, or the error text for the person.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "core/result.hpp"

namespace corvanel::history {

using SqlValue = std::variant<std::int64_t, std::string>;

struct OpencodeQuery {
  std::string sql;
  // Bound to ?1, ?2, ... in order.
  std::vector<SqlValue> params;
};

inline constexpr std::chrono::seconds kOpencodeQueryLimit{20};
inline constexpr const char* kOpencodeTooSlow = "reading OpenCode's conversations took too long";
inline constexpr const char* kOpencodeUnreadable = "OpenCode's conversations could not be read";
// opencode holds its write lock only briefly: a read that meets it waits this
// long, then gives up for this pass rather than hold the reader for the
// whole query limit.
inline constexpr std::chrono::milliseconds kOpencodeLockWait{500};
inline constexpr const char* kOpencodeLocked = "OpenCode's conversations are being written; read again later";

// Blocking; runs the queries in order on one read-only connection and gives
// one result each, all within `limit` together.
std::vector<Result<boost::json::value>> query_opencode_db_blocking(const std::filesystem::path& database,
                                                                   const std::vector<OpencodeQuery>& queries,
                                                                   std::chrono::milliseconds limit = kOpencodeQueryLimit);

// The same on the blocking pool.
boost::asio::awaitable<std::vector<Result<boost::json::value>>> query_opencode_db(
    std::filesystem::path database, std::vector<OpencodeQuery> queries,
    std::chrono::milliseconds limit = kOpencodeQueryLimit);

struct HistoryEntry {
  std::string agent;
  std::string id;
  std::string cwd;
  std::string title;
  std::uint64_t at = 0;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// A page's end: a time, an agent word and an id.
struct HistoryPosition {
  std::uint64_t at = 0;
  std::string agent;
  std::string id;
};

// Appends opencode's past conversations, newest first, from both table
// layouts; each layout gives entries until it gave `limit` or has no more.
boost::asio::awaitable<void> opencode_conversations(std::filesystem::path database, std::size_t limit,
                                                    std::optional<HistoryPosition> position,
                                                    std::vector<HistoryEntry>& entries);

}  // namespace corvanel::history
