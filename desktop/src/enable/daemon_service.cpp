/*
 * Installs, renews, stops and inspects the daemon's per-user service on behalf of the desktop. The
 * operations agree on one program, bin/corvaneld under the daemon's home, from which
 * service_file_of derives the service file to write, remove or read. A full start runs
 * prepare_daemon_home and then install_service, while refresh_daemon goes on to install_service
 * only when a program changed or the caller forces it. install_service notes the log's size before
 * it starts anything, so that last_log_line can later pick the reason of a failure out of what
 * this attempt wrote.
 */
#include "desktop/src/enable/daemon_service.hpp"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/utf8.hpp"
#include "daemon/service/service_file.hpp"
#include "desktop/src/enable/programs.hpp"

namespace corvanel::desktop {
namespace {

namespace fs = std::filesystem;

// Bounds the memory one look at the log takes, however long the log has grown.
constexpr std::uint64_t kLogTail = 65536;

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// A log that does not exist yet counts as empty, so all that a first start writes to it is new.
std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code failed;
  auto size = fs::file_size(path, failed);
  return failed ? 0 : size;
}

fs::path our_program(const daemon::HomePaths& paths) { return paths.file("bin") / "corvaneld"; }

// Component by component, without "" and "." parts: a repeated or trailing
// separator makes no difference, while ".." is kept (a link may stand
// before it).
bool same_path(const fs::path& a, const fs::path& b) {
  // "/h//bin/./corvaneld/" and "/h/bin/corvaneld" both come down to "/", "h", "bin", "corvaneld".
  auto parts = [](const fs::path& path) {
    std::vector<fs::path> kept;
    for (const fs::path& part : path) {
      if (!part.empty() && part != ".") kept.push_back(part);
    }
    return kept;
  };
  return parts(a) == parts(b);
}

}  // namespace

std::optional<std::string> last_log_line(const fs::path& log, std::uint64_t from) {
  std::ifstream in(log, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  if (end < 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(end);
  // The later of the two starts wins: with 100000 bytes the tail begins at 34464, so `from` 10000
  // reads from 34464 and `from` 90000 from 90000. The comparison keeps the unsigned subtraction
  // from wrapping on a short log.
  const std::uint64_t begin = std::max(from, size > kLogTail ? size - kLogTail : 0);
  // Nothing was added since `from`, or the log has shrunk below it.
  if (begin >= size) return std::nullopt;
  std::string bytes(size - begin, '\0');
  in.seekg(static_cast<std::streamoff>(begin));
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  // The tail may begin in the middle of a character, so the decoding has to put up with broken
  // bytes. `text` must outlive the views cut from it below.
  const std::string text = utf8::decode_lossy(bytes);
  std::string_view rest = text;
  // Walks back from the end: "a\nb\n\n" gives two empty lines, then "b". Without a further newline
  // the remainder is the last candidate, and emptying `rest` ends the loop.
  while (!rest.empty()) {
    std::size_t cut = rest.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut);
    if (std::string_view kept = trimmed(line); !kept.empty()) return std::string(kept);
  }
  return std::nullopt;
}

Result<void, SetupError> install_service(const daemon::HomePaths& paths, const daemon::ServiceWaits& waits) {
  const fs::path log = daemon::log_file_path(paths);
  // Must come before the install; taken afterwards, it would skip the very lines that explain the
  // failure.
  const std::uint64_t from = size_or_zero(log);
  auto service = daemon::service_file_of(paths, our_program(paths));
  // A service file that cannot be worked out takes the same path as a failed start, so both end in
  // a Start error naming the log.
  Result<void> started = service ? daemon::service_install(*service, paths, waits) : Result<void>(service.error());
  if (started) return {};
  return SetupError{SetupError::Start{last_log_line(log, from).value_or(started.error().message), log.string()}};
}

Result<void, SetupError> refresh_daemon(const fs::path& source, const daemon::HomePaths& paths, bool force,
                                        const daemon::ServiceWaits& waits) {
  auto replaced = install_programs(source, paths.file("bin"));
  if (!replaced) return SetupError{SetupError::Copy{replaced.error().message}};
  // With the programs unchanged and no force, the installed service is not touched.
  if (!*replaced && !force) return {};
  return install_service(paths, waits);
}

Result<void> stop_service(const daemon::HomePaths& paths, const daemon::ServiceWaits& waits) {
  auto service = daemon::service_file_of(paths, our_program(paths));
  if (!service) return service.error();
  if (auto removed = daemon::service_uninstall(*service, paths, waits); !removed) return removed.error();
  return {};
}

// Reads the program out of the service file as it stands on disk, which may name another one than
// our_program would put there.
std::optional<std::string> installed_service_program(const daemon::HomePaths& paths) {
  auto service = daemon::service_file_of(paths, our_program(paths));
  if (!service) return std::nullopt;
  std::ifstream in(service->path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return daemon::service_program(text);
}

bool is_our_corvaneld(const daemon::HomePaths& paths, const fs::path& program) {
  return same_path(program, our_program(paths));
}

bool service_runs_our_copy(const daemon::HomePaths& paths) {
  auto program = installed_service_program(paths);
  return program && is_our_corvaneld(paths, *program);
}

Result<void, SetupError> place_and_start_daemon(const fs::path& source, const daemon::ServiceWaits& waits) {
  const daemon::HomePaths paths = daemon::resolve_paths();
  // The programs have to be in bin before the service is told to run them; a failure here leaves
  // the service as it was.
  if (auto prepared = prepare_daemon_home(source, paths); !prepared) return prepared;
  return install_service(paths, waits);
}

Result<void, SetupError> PlaceAndStart::start_local_daemon() {
  if (!source_) return source_.error();
  return place_and_start_daemon(*source_, waits_);
}

}  // namespace corvanel::desktop
