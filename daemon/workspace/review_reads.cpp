#include "daemon/workspace/review_reads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/unique_fd.hpp"
#include "base/system_error.hpp"
#include "core/decimal.hpp"
#include "core/utf8.hpp"
#include "daemon/workspace/review_pages.hpp"

namespace corvanel::daemon::workspace {

namespace json = boost::json;

namespace {

struct StatusEntry {
  std::string line;
  std::optional<std::string> from;
};

struct Counts {
  std::optional<std::uint64_t> added;
  std::optional<std::uint64_t> removed;
};

std::optional<std::uint64_t> count_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal<std::uint64_t>(text);
}

std::vector<std::string_view> nul_pieces(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at <= bytes.size()) {
    std::size_t nul = bytes.find('\0', at);
    if (nul == std::string_view::npos) nul = bytes.size();
    pieces.push_back(bytes.substr(at, nul - at));
    at = nul + 1;
  }
  return pieces;
}

std::unordered_map<std::string, Counts> numstat_map(std::string_view numstat) {
  std::unordered_map<std::string, Counts> map;
  for (std::string_view raw : nul_pieces(numstat)) {
    std::string piece = utf8::decode_lossy(raw);
    std::size_t first = piece.find('\t');
    if (first == std::string::npos) continue;
    std::size_t second = piece.find('\t', first + 1);
    if (second == std::string::npos) continue;
    std::string_view text(piece);
    map[std::string(text.substr(second + 1))] =
        Counts{count_of(text.substr(0, first)), count_of(text.substr(first + 1, second - first - 1))};
  }
  return map;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::optional<FileStamp> stamp_of(const struct stat& st) {
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1000000000) {
    stamp.modified = std::pair{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  }
  stamp.ctime = st.st_ctim.tv_sec;
  stamp.ctime_nsec = st.st_ctim.tv_nsec;
  return stamp;
}

// Reads up to `limit` bytes from the open file; nothing on an error.
std::optional<std::string> read_up_to(int fd, std::size_t limit) {
  std::string out(limit, '\0');
  std::size_t held = 0;
  while (held < limit) {
    ssize_t n = ::read(fd, out.data() + held, limit - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
  }
  out.resize(held);
  return out;
}

bool has_nul(std::string_view bytes) { return bytes.substr(0, kBinaryProbe).find('\0') != std::string_view::npos; }

// Line counts of an untracked file; absent when it is not a readable text file.
struct UntrackedCount {
  std::optional<std::uint64_t> added;
  bool counted = false;
};

UntrackedCount count_untracked(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.is_open()) return {};
  bool small = static_cast<std::uint64_t>(st.st_size) <= kCountedFileLimit;
  auto content = read_up_to(fd.get(), small ? kCountedFileLimit : kBinaryProbe);
  if (!content || has_nul(*content)) return {};
  if (!small) return UntrackedCount{0, false};
  std::uint64_t lines = 0;
  for (char c : *content) lines += c == '\n' ? 1 : 0;
  if (!content->empty() && content->back() != '\n') ++lines;
  return UntrackedCount{lines, true};
}

}  // namespace

std::string status_letter(std::string_view code) {
  if (code == "??") return "?";
  bool either_u = code.find('U') != std::string_view::npos;
  if (code == "DD" || code == "AA" || either_u) return "U";
  for (char letter : {'D', 'R', 'A'}) {
    if (code.find(letter) != std::string_view::npos) return std::string(1, letter);
  }
  return "M";
}

Result<json::value> read_changes(std::string_view root, std::string_view branch, std::string_view status,
                                 std::string_view numstat, std::string_view cursor) {
  auto counts = numstat_map(numstat);
  std::vector<StatusEntry> entries;
  RevisionStream untracked;
  auto pieces = nul_pieces(status);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string line = utf8::decode_lossy(pieces[i]);
    if (line.size() < 3 || continuation(line[2]) || (line.size() > 3 && continuation(line[3]))) continue;
    char x = line[0], y = line[1];
    StatusEntry entry{line, std::nullopt};
    if (x == 'C' || x == 'R' || y == 'R' || y == 'C') {
      if (i + 1 < pieces.size()) entry.from = utf8::decode_lossy(pieces[++i]);
    }
    if (line.starts_with("??")) {
      struct stat st {};
      std::filesystem::path full = std::filesystem::path(root) / line.substr(3);
      if (::lstat(full.c_str(), &st) != 0) {
        untracked.integer(0);
      } else {
        untracked.integer(1);
        write_stamp(untracked, *stamp_of(st));
      }
    }
    entries.push_back(std::move(entry));
  }
  RevisionStream whole;
  whole.text(root).text(branch).bytes(status).bytes(numstat).integer(untracked.finish());
  std::string revision = whole.revision();
  auto offset = parse_review_cursor(cursor, revision, entries.size());
  if (!offset) return offset.error();
  std::uint64_t start = *offset;
  std::uint64_t stop = start > UINT64_MAX - kChangesPerPage ? UINT64_MAX : start + kChangesPerPage;
  bool more = stop < entries.size();
  if (stop > entries.size()) stop = entries.size();
  json::array files;
  for (std::uint64_t i = start; i < stop; ++i) {
    const StatusEntry& entry = entries[i];
    std::string_view code = std::string_view(entry.line).substr(0, 2);
    std::string path = entry.line.substr(3);
    std::optional<std::uint64_t> added, removed;
    bool counted = true;
    if (code == "??") {
      UntrackedCount found = count_untracked(std::filesystem::path(root) / path);
      added = found.added;
      removed = found.added ? std::optional<std::uint64_t>(0) : std::nullopt;
      counted = found.counted;
    } else if (auto it = counts.find(path); it != counts.end()) {
      added = it->second.added;
      removed = it->second.removed;
    } else {
      added = 0;
      removed = 0;
    }
    json::object row;
    row["added"] = added.value_or(0);
    row["binary"] = !added || !removed;
    row["counted"] = counted;
    row["from"] = entry.from.value_or("");
    row["path"] = path;
    row["removed"] = removed.value_or(0);
    row["status"] = status_letter(code);
    files.emplace_back(std::move(row));
  }
  json::object reply;
  reply["branch"] = branch;
  reply["files"] = std::move(files);
  reply["more"] = more;
  reply["root"] = root;
  add_page_keys(reply, revision, stop, more);
  return json::value(std::move(reply));
}

Result<json::value> read_file_page(const std::filesystem::path& path, std::string_view cursor) {
  auto cannot = [](int error) { return fail("cannot read the file: " + base::system_text(error)); };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("the file is not there any more");
  if (!S_ISREG(st.st_mode)) return fail("that is not a file");
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) return cannot(errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return cannot(errno);
  FileStamp stamp = *stamp_of(opened);
  std::string shown = utf8::decode_lossy(path.string());
  std::string revision = file_revision(path.string(), stamp);
  auto offset = parse_review_cursor(cursor, revision, stamp.size);
  if (!offset) return offset.error();
  auto head = read_up_to(fd.get(), kBinaryProbe);
  if (!head) return cannot(errno);
  json::object reply;
  reply["path"] = shown;
  reply["size"] = stamp.size;
  if (has_nul(*head)) {
    reply["binary"] = true;
    reply["cut"] = false;
    reply["text"] = "";
    add_page_keys(reply, revision, 0, false);
    return json::value(std::move(reply));
  }
  std::string page;
  if (*offset == 0) {
    auto rest = read_up_to(fd.get(), kFilePage + 1 - std::min(head->size(), kFilePage + 1));
    if (!rest) return cannot(errno);
    page = std::move(*head) + *rest;
  } else {
    if (::lseek(fd.get(), static_cast<off_t>(*offset), SEEK_SET) < 0) return cannot(errno);
    auto rest = read_up_to(fd.get(), kFilePage + 1);
    if (!rest) return cannot(errno);
    page = std::move(*rest);
  }
  fd.reset();
  struct stat after {};
  if (::stat(path.c_str(), &after) != 0) return cannot(errno);
  if (*stamp_of(after) != stamp) return fail("file changed while reading");
  bool more = page.size() > kFilePage;
  std::size_t cut = page_cut_point(page, kFilePage);
  reply["binary"] = false;
  reply["cut"] = more;
  reply["text"] = utf8::decode_lossy(std::string_view(page).substr(0, cut));
  add_page_keys(reply, revision, *offset + cut, more);
  return json::value(std::move(reply));
}

}  // namespace corvanel::daemon::workspace
