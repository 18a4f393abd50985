#include "daemon/workspace/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "base/blocking.hpp"
#include "base/unique_fd.hpp"
#include "base/system_error.hpp"
#include "core/utf8.hpp"

namespace corvanel::daemon::workspace {

namespace fs = std::filesystem;

namespace {

bool kept_character(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  }
  auto point = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(point, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(point);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The file being received; removed unless the upload completed. The
// removal goes to the blocking pool, also when a cancelled task drops it.
class PartialUpload {
 public:
  PartialUpload(fs::path path, base::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  PartialUpload(PartialUpload&& other) noexcept
      : path_(std::exchange(other.path_, fs::path())), fd_(std::move(other.fd_)) {}
  PartialUpload& operator=(PartialUpload&& other) noexcept {
    discard();
    path_ = std::exchange(other.path_, fs::path());
    fd_ = std::move(other.fd_);
    return *this;
  }
  ~PartialUpload() { discard(); }

  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }
  // Closes the file and keeps it.
  Result<void> keep() {
    if (fd_.close() != 0) return fail("cannot keep the file: " + base::system_text(errno));
    path_.clear();
    return {};
  }

 private:
  void discard() {
    fd_.reset();
    if (path_.empty()) return;
    base::post_blocking([path = std::exchange(path_, fs::path())] { ::unlink(path.c_str()); });
  }

  fs::path path_;
  base::UniqueFd fd_;
};

Result<void> write_whole(int fd, const Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot keep the file: " + base::system_text(errno));
    if (n == 0) return fail("cannot keep the file: nothing was written");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::uint64_t epoch_millis(std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The folder made and pruned, and a new file created under a free name.
Result<PartialUpload> open_upload(const fs::path& folder, const std::string& safe,
                                  std::chrono::system_clock::time_point now) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("cannot keep the file: " + error.message());
  if (::chmod(folder.c_str(), 0700) != 0) return fail("cannot keep the file: " + base::system_text(errno));
  prune_uploads(folder, now);
  std::uint64_t t = epoch_millis(now);
  for (std::uint64_t k = 0; k <= 100; ++k) {
    fs::path path = folder / (std::to_string(t + k) + "-" + safe);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return PartialUpload(std::move(path), base::UniqueFd(fd));
    if (errno != EEXIST || k == 100) return fail("cannot keep the file: " + base::system_text(errno));
  }
  return fail("cannot keep the file: no free name");
}

// Why the receiving stopped early, as the stream's reset reason.
boost::asio::awaitable<Result<void>> receive_into(net::SessionStream& stream, PartialUpload& file,
                                                  std::uint64_t size, base::Clock& clock) {
  std::uint64_t received = 0;
  while (received < size) {
    auto next = co_await base::timeout(clock, kUploadStall, stream.stream_recv());
    if (!next) co_return fail("the upload stalled");
    if (!*next) co_return fail("the upload was cut off");
    auto* data = std::get_if<net::StreamData>(&**next);
    if (data == nullptr) co_return fail("the upload was cut off");
    stream.ack(data->bytes.size());
    received += data->bytes.size();
    if (received > size) co_return fail("more arrived than was announced");
    int fd = file.fd();
    auto job = [fd, bytes = std::move(data->bytes)] { return write_whole(fd, bytes); };
    auto written = co_await base::run_blocking(std::move(job));
    if (!written) co_return written.error();
  }
  co_return Result<void>{};
}

}  // namespace

void push_safe_name(std::string& out, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    utf8::CodePoint point = utf8::next(text, at);
    if (point.valid && kept_character(point.value)) {
      out.append(text.substr(at, point.length));
    } else {
      out += '_';
    }
    at += point.length;
  }
}

std::string upload_file_name(std::string_view proposed) {
  std::size_t separator = proposed.find_last_of("/\\");
  if (separator != std::string_view::npos) proposed.remove_prefix(separator + 1);
  std::string safe;
  push_safe_name(safe, proposed);
  std::size_t dots = safe.find_first_not_of('.');
  safe.erase(0, dots == std::string::npos ? safe.size() : dots);
  std::size_t count = utf8::char_count(safe);
  if (count > 80) {
    std::size_t at = 0;
    for (std::size_t skip = count - 80; skip > 0; --skip) at += utf8::next(safe, at).length;
    safe.erase(0, at);
  }
  if (safe.empty()) return "file";
  return safe;
}

void prune_uploads(const fs::path& folder, std::chrono::system_clock::time_point now) {
  std::error_code error;
  auto limit = now - kUploadAge;
  std::vector<fs::path> old;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1000000000) continue;
    auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified < limit) old.push_back(it->path());
  }
  for (const fs::path& path : old) ::unlink(path.c_str());
}

boost::asio::awaitable<void> receive_upload(net::SessionStream stream, fs::path folder, std::string name,
                                            std::uint64_t size, base::Clock& clock,
                                            std::optional<base::Semaphore::Permit> slot) {
  // The slot goes before the device can see the upload end, so its next
  // upload is not refused for this one.
  auto refuse = [&](std::string_view why) {
    slot.reset();
    stream.reset_stream(why);
  };
  if (size == 0) {
    refuse("the file is empty");
    co_return;
  }
  if (size > kUploadLimit) {
    refuse("the file is larger than 25 MB");
    co_return;
  }
  std::string safe = upload_file_name(name);
  auto now = clock.wall_now();
  auto job = [folder, safe, now] { return open_upload(folder, safe, now); };
  auto opened = co_await base::run_blocking(std::move(job));
  if (!opened) {
    refuse(opened.error().message);
    co_return;
  }
  PartialUpload file = std::move(*opened);
  fs::path kept = file.path();
  auto received = co_await receive_into(stream, file, size, clock);
  if (received) received = file.keep();
  if (!received) {
    refuse(received.error().message);
    co_return;
  }
  slot.reset();
  boost::json::object answer;
  answer["path"] = utf8::decode_lossy(kept.string());
  std::string text = boost::json::serialize(answer);
  (void)co_await stream.stream_send(Bytes(text.begin(), text.end()));
}

}  // namespace corvanel::daemon::workspace
