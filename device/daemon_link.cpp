#include "device/daemon_link.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/string.hpp>

#include "base/blocking.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "base/system_error.hpp"
#include "core/hex.hpp"
#include "core/secret.hpp"
#include "device/term_list.hpp"
#include "device/direct_connect.hpp"
#include "net/local_socket.hpp"
#include "net/stream_carrier.hpp"

namespace corvanel::device {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kControlOpen = R"({"kind":"control"})";
constexpr std::string_view kLocalRequest = R"({"id":1,"op":"local"})";
constexpr std::uint64_t kLocalId = 1;
constexpr std::uint64_t kListId = 2;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

void wipe_text(std::string& text) { secret::wipe({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}); }

// The whole file, if it is a regular one: the open does not wait on a FIFO
// put in its place.
Result<std::string> read_key_text(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.is_open()) {
    if (errno == ENOENT) return fail(path.string() + " does not exist: corvaneld makes it when it first runs");
    return base::file_error(path, errno);
  }
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return base::file_error(path, errno);
  if (!S_ISREG(info.st_mode)) return fail(path.string() + " is not a regular file");
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      wipe_text(text);
      return base::file_error(path, error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  secret::wipe({reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer});
  return text;
}

bool is_integer(const json::value* value, std::uint64_t wanted) {
  if (value == nullptr) return false;
  if (value->is_uint64()) return value->get_uint64() == wanted;
  return value->is_int64() && value->get_int64() >= 0 && static_cast<std::uint64_t>(value->get_int64()) == wanted;
}

// `member` of the message's own text: the parsed value would have hidden a
// member given twice.
LocalStatus status_from(const std::string& message, std::string_view member, std::string_view what) {
  auto local = read_local_in(message, member);
  if (local) return std::move(*local);
  base::log_line("corvaneld's `local` " + std::string(what) + " could not be read: " + local.error().message);
  return LocalUnreadable{};
}

// The answer to the status request.
LocalStatus status_of_reply(const json::object& reply, const std::string& text) {
  const json::value* ok = reply.if_contains("ok");
  if (ok && ok->is_bool() && ok->get_bool()) return status_from(text, "data", "reply");
  const json::value* error = reply.if_contains("error");
  // A daemon too old to know the request.
  if (error && error->is_string() && error->get_string() == "unknown op") return LocalUnreadable{};
  return LocalAbsent{};
}

// Follows the daemon until the control stream gives an error; the error
// itself means nothing to the desktop.
asio::awaitable<void> follow_daemon(const net::Session& session, base::WatchSender<Seen>& seen, std::uint64_t link) {
  auto opened = co_await session.request_stream(bytes_of(kControlOpen));
  if (!opened) co_return;
  if (!(co_await opened->stream_send(bytes_of(kLocalRequest)))) co_return;
  auto started = co_await start_term_list(std::move(*opened), kListId);
  if (!started) co_return;
  TermListFollower follower = std::move(*started);
  Seen current{.link = link};
  for (;;) {
    auto item = co_await next_term_list(follower);
    if (!item) co_return;
    if (auto* list = std::get_if<TermList>(&*item)) {
      current.attention = attention_terms(list->terms);
    } else {
      const auto& [message, text] = std::get<OtherMessage>(*item);
      if (!message.is_object()) continue;
      const json::object& object = message.get_object();
      const json::value* ev = object.if_contains("ev");
      if (is_integer(object.if_contains("re"), kLocalId)) {
        current.local = status_of_reply(object, text);
      } else if (ev && ev->is_string() && ev->get_string() == "local") {
        current.local = status_from(text, "local", "push");
      } else {
        continue;
      }
    }
    publish_seen(seen, current);
  }
}

}  // namespace

Result<Key> read_computer_key(const std::filesystem::path& home) {
  std::filesystem::path path = home / "keys" / "host.json";
  auto text = read_key_text(path);
  if (!text) return std::move(text).error();
  boost::system::error_code error;
  json::value file = json::parse(*text, error);
  wipe_text(*text);
  // Only the public half is wanted; the private one is wiped where it was parsed.
  std::optional<Key> key;
  if (!error && file.is_object()) {
    json::object& fields = file.get_object();
    if (json::value* own = fields.if_contains("private"); own && own->is_string()) {
      json::string& secret_text = own->get_string();
      secret::wipe({reinterpret_cast<std::uint8_t*>(secret_text.data()), secret_text.size()});
    }
    if (const json::value* shared = fields.if_contains("public"); shared && shared->is_string()) {
      key = hex::decode_key(shared->get_string());
    }
  }
  if (error) return fail(path.string() + ": " + error.message());
  if (!key) return fail(path.string() + ": not a valid key");
  return *key;
}

asio::awaitable<Result<net::Session, net::RelayError>> connect_daemon(const std::filesystem::path& home,
                                                                      base::Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  std::filesystem::path socket_path = home / "attach.sock";
  auto socket = co_await net::connect_socket(executor, std::move(socket_path));
  if (!socket) co_return net::relay_net_error(socket.error().message);
  auto read_key = [home] { return read_computer_key(home); };
  auto computer = co_await base::run_blocking(std::move(read_key));
  if (!computer) co_return net::relay_net_error(computer.error().message);
  auto device = noise::Keypair::generate();
  if (!device) co_return net::relay_noise_error(device.error());
  co_return co_await direct_connect(net::stream_carrier(std::move(*socket)), std::move(*device), *computer, clock);
}

asio::awaitable<bool> daemon_link(std::filesystem::path home, base::WatchSender<Seen>& seen, base::Clock& clock,
                                  std::uint64_t link) {
  auto session = co_await connect_daemon(home, clock);
  if (!session) co_return false;
  co_await follow_daemon(*session, seen, link);
  co_return true;
}

}  // namespace corvanel::device
