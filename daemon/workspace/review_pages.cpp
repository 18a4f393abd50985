#include "daemon/workspace/review_pages.hpp"

#include <bit>

#include "core/decimal.hpp"

namespace corvanel::daemon::workspace {

RevisionStream& RevisionStream::raw(std::string_view value) {
  hasher_.write(value);
  return *this;
}

RevisionStream& RevisionStream::text(std::string_view value) {
  hasher_.write(value);
  hasher_.write_u8(0xFF);
  return *this;
}

RevisionStream& RevisionStream::bytes(std::string_view value) {
  hasher_.write_u64_le(value.size());
  hasher_.write(value);
  return *this;
}

RevisionStream& RevisionStream::integer32(std::uint32_t value) {
  hasher_.write_u32_le(value);
  return *this;
}

RevisionStream& RevisionStream::integer(std::uint64_t value) {
  hasher_.write_u64_le(value);
  return *this;
}

std::string RevisionStream::revision() const { return revision_text(finish()); }

std::string revision_text(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

Result<std::uint64_t> parse_review_cursor(std::string_view cursor, std::string_view revision, std::uint64_t total) {
  if (cursor.empty()) return std::uint64_t{0};
  std::size_t colon = cursor.find(':');
  if (colon == std::string_view::npos) return fail("invalid review cursor");
  std::string_view number = cursor.substr(colon + 1);
  if (number.starts_with('+')) number.remove_prefix(1);
  auto offset = parse_decimal<std::uint64_t>(number);
  if (!offset) return fail("invalid review cursor");
  if (cursor.substr(0, colon) != revision) return std::uint64_t{0};
  if (*offset == 0 || *offset >= total) return fail("invalid review offset");
  return *offset;
}

boost::json::object& add_page_keys(boost::json::object& reply, std::string_view revision, std::uint64_t next,
                                   bool more) {
  if (more) reply["nextPage"] = std::string(revision) + ":" + std::to_string(next);
  reply["revision"] = revision;
  return reply;
}

std::size_t page_cut_point(std::string_view bytes, std::size_t limit) {
  if (limit >= bytes.size()) return bytes.size();
  std::size_t line_end = bytes.substr(0, limit).rfind('\n');
  if (line_end != std::string_view::npos) return line_end + 1;
  auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
  for (std::size_t back = 0; back < 3 && back < limit; ++back) {
    if (!continuation(limit - back)) return limit - back;
  }
  return limit >= 3 ? limit - 3 : limit;
}

std::string diff_revision(std::string_view root, std::string_view path, std::string_view diff) {
  RevisionStream stream;
  stream.text(root).text(path).bytes(diff);
  return stream.revision();
}

void write_stamp(RevisionStream& stream, const FileStamp& stamp) {
  stream.integer(stamp.size);
  if (stamp.modified) {
    stream.integer(1).integer(static_cast<std::uint64_t>(stamp.modified->first)).integer32(stamp.modified->second);
  } else {
    stream.integer(0);
  }
  stream.integer(static_cast<std::uint64_t>(stamp.ctime)).integer(static_cast<std::uint64_t>(stamp.ctime_nsec));
}

std::string file_revision(std::string_view path, const FileStamp& stamp) {
  RevisionStream stream;
  std::uint64_t c = 0;
  std::size_t at = 0;
  bool after_separator = false;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view piece = path.substr(at, slash - at);
    bool skip = piece.empty() || (piece == "." && after_separator);
    if (!skip) {
      stream.raw(piece);
      c = std::rotr(c + piece.size(), 2);
    }
    after_separator = true;
    at = slash + 1;
  }
  stream.integer(c);
  write_stamp(stream, stamp);
  return stream.revision();
}

}  // namespace corvanel::daemon::workspace
