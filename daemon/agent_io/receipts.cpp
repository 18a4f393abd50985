#include "daemon/agent_io/receipts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/blocking.hpp"
#include "base/unique_fd.hpp"
#include "core/hex.hpp"
#include "base/files.hpp"
#include "daemon/terminals/registry.hpp"

namespace corvanel::daemon {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJobFailed = "background task failed";

Error io_error(const fs::path& path, int code) { return fail(path.string() + ": " + std::strerror(code)); }

fs::path folder_of(const fs::path& home, std::string_view term) {
  crypto::Digest digest = hash_parts({term});
  return home / "receipts" / hex::encode(ByteView(digest));
}

// Each missing level is made 0700: receipts tell which messages were sent.
Result<void> make_private_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat seen {};
    if (::stat(at.c_str(), &seen) == 0) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    if (::mkdir(level->c_str(), 0700) != 0 && errno != EEXIST) return io_error(*level, errno);
  }
  return {};
}

}  // namespace

crypto::Digest hash_parts(const std::vector<std::string_view>& parts) {
  std::vector<std::array<std::uint8_t, 8>> lengths(parts.size());
  std::vector<ByteView> views;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::uint64_t length = parts[i].size();
    for (int b = 0; b < 8; ++b) lengths[i][b] = static_cast<std::uint8_t>(length >> (8 * b));
    views.emplace_back(lengths[i].data(), lengths[i].size());
    views.push_back(as_bytes(parts[i]));
  }
  return crypto::provider().sha256(views);
}

Receipt receipt_for(const fs::path& home, std::string_view term, std::string_view id, std::string_view text) {
  crypto::Digest name = hash_parts({id});
  return Receipt{folder_of(home, term) / hex::encode(ByteView(name)), hash_parts({term, id, text})};
}

Result<ReceiptState> reserve_receipt_now(const Receipt& receipt) {
  const std::string& path = receipt.path.native();
  if (path.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
  if (auto made = make_private_folders(receipt.path.parent_path()); !made) return std::move(made).error();
  base::UniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (created.is_open()) {
    int flushed;
    do flushed = ::fsync(created.get());
    while (flushed != 0 && errno == EINTR);
    if (flushed != 0) return io_error(receipt.path, errno);
    return ReceiptState::reserved;
  }
  if (errno != EEXIST) return io_error(receipt.path, errno);
  base::UniqueFd existing(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!existing.is_open()) return io_error(receipt.path, errno);
  // One byte past the digest is enough to tell it from anything else.
  std::array<std::uint8_t, 33> held{};
  std::size_t got = 0;
  while (got < held.size()) {
    ssize_t n = ::read(existing.get(), held.data() + got, held.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error(receipt.path, errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bool same = got == receipt.contents.size() && std::equal(receipt.contents.begin(), receipt.contents.end(), held.begin());
  return same ? ReceiptState::committed : ReceiptState::taken;
}

boost::asio::awaitable<Result<ReceiptState>> reserve_receipt(Receipt receipt) {
  try {
    auto job = [receipt = std::move(receipt)] { return reserve_receipt_now(receipt); };
    co_return co_await base::run_blocking(std::move(job));
  } catch (const std::exception&) {
  }
  co_return fail(std::string(kJobFailed));
}

boost::asio::awaitable<Result<void>> commit_receipt(Receipt receipt) {
  try {
    auto job = [receipt = std::move(receipt)] {
      std::string_view bytes(reinterpret_cast<const char*>(receipt.contents.data()), receipt.contents.size());
      return base::write_atomic(receipt.path, bytes, 0600);
    };
    co_return co_await base::run_blocking(std::move(job));
  } catch (const std::exception&) {
  }
  co_return fail(std::string(kJobFailed));
}

boost::asio::awaitable<void> abandon_receipt(Receipt receipt) {
  try {
    auto job = [path = std::move(receipt.path)] {
      std::error_code ignored;
      fs::remove(path, ignored);
    };
    co_await base::run_blocking(std::move(job));
  } catch (const std::exception&) {
  }
}

void remove_terminal_receipts(const fs::path& home, std::string_view term) {
  base::post_blocking([folder = folder_of(home, term)] { remove_receipts_folder(folder); });
}

}  // namespace corvanel::daemon
