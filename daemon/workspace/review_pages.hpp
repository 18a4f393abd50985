#pragma once
// The paging shared by the review views (changes, diff, file): a revision
// that fingerprints what is shown, and a cursor "<revision>:<offset>" the
// device sends back for the next page. A cursor of an older revision starts
// again at the first page.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "core/result.hpp"
#include "core/siphash.hpp"

namespace corvanel::daemon::workspace {

// SipHash-1-3 with key 0 over texts (bytes, then 0xFF), byte strings
// (length, then bytes) and little-endian integers.
class RevisionStream {
 public:
  RevisionStream& text(std::string_view value);
  RevisionStream& bytes(std::string_view value);
  RevisionStream& integer(std::uint64_t value);
  RevisionStream& integer32(std::uint32_t value);
  RevisionStream& raw(std::string_view value);
  std::uint64_t finish() const { return hasher_.finish(); }
  // 16 lower-case hexadecimal digits.
  std::string revision() const;

 private:
  SipHasher13 hasher_;
};

std::string revision_text(std::uint64_t value);

// An empty cursor is 0; "invalid review cursor" or "invalid review offset".
Result<std::uint64_t> parse_review_cursor(std::string_view cursor, std::string_view revision, std::uint64_t total);

// Sets "revision", and "nextPage" when `more`.
boost::json::object& add_page_keys(boost::json::object& reply, std::string_view revision, std::uint64_t next,
                                   bool more);

// Where a page of at most `limit` bytes ends: after the last line feed, else
// on a character boundary; always past 0 when the bytes are longer.
std::size_t page_cut_point(std::string_view bytes, std::size_t limit);

// The diff view's revision over the repository root, the path and the diff.
std::string diff_revision(std::string_view root, std::string_view path, std::string_view diff);

// What the views compare of a file: it changed when any part did.
struct FileStamp {
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::uint32_t>> modified;
  std::int64_t ctime = 0;
  std::int64_t ctime_nsec = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Written into a revision: size, modified (1, seconds, nanoseconds, or 0),
// ctime and its nanoseconds.
void write_stamp(RevisionStream& stream, const FileStamp& stamp);

std::string file_revision(std::string_view path, const FileStamp& stamp);

}  // namespace corvanel::daemon::workspace
