#include "daemon/agents/hook_socket.hpp"

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;

// Lines of one connection, read through an 8192-byte buffer.
class LineReader {
 public:
  explicit LineReader(LocalStream& stream) : stream_(stream) {}

  // The next line with its line feed (a last line may lack it); nothing at
  // the end, on an error, or when the line outgrows the limit.
  asio::awaitable<std::optional<std::string>> next() {
    std::size_t searched = 0;
    for (;;) {
      std::size_t end = pending_.find('\n', searched);
      if (end != std::string::npos) {
        if (end + 1 > kMaxHookLine) co_return std::nullopt;
        std::string line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        co_return line;
      }
      if (pending_.size() > kMaxHookLine) co_return std::nullopt;
      searched = pending_.size();
      char buffer[8192];
      auto [code, n] = co_await stream_.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (n > 0) {
        pending_.append(buffer, n);
        continue;
      }
      // A last line without a line feed counts; one cut by an error does not.
      if (code != asio::error::eof || pending_.empty()) co_return std::nullopt;
      co_return std::exchange(pending_, std::string());
    }
  }

 private:
  LocalStream& stream_;
  std::string pending_;
};

}  // namespace

asio::awaitable<void> read_hook_message(LocalStream stream, const TakeAgentEvent& take, base::Clock& clock) {
  LineReader lines(stream);
  auto first = co_await base::timeout(clock, kFirstHookLineLimit, lines.next());
  if (!first) co_return;
  std::optional<std::string> line = std::move(*first);
  while (line) {
    auto message = records::parse_hook_msg(*line);
    if (message) co_await take(std::move(*message));
    line = co_await lines.next();
  }
}

ServeLocal hook_connection_server(TakeAgentEvent take, base::Clock& clock) {
  auto shared = std::make_shared<const TakeAgentEvent>(std::move(take));
  return [shared, &clock](LocalStream stream) -> asio::awaitable<Result<void>> {
    co_await read_hook_message(std::move(stream), *shared, clock);
    co_return Result<void>();
  };
}

}  // namespace corvanel::daemon
