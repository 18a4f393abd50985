#include "daemon/agents/hook_socket.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

namespace {

// What one read gave: bytes, the end of input, an error, or nothing in time.
enum class ReadEnd : std::uint8_t { Bytes, Ended, Failed, TimedOut };

class LineReader {
 public:
  LineReader(LocalStream& stream, base::Clock& clock) : stream_(stream), clock_(clock) {}

  // The next line; none once the connection should close. `deadline`
  // bounds the whole wait; a line once begun must end within
  // kHookLineRestLimit of its first bytes.
  asio::awaitable<std::optional<std::string>> next(std::optional<base::Clock::time_point> deadline) {
    for (;;) {
      if (auto line = lines_.next()) {
        began_.reset();
        if (lines_.held() > 0) began_ = clock_.now();
        co_return line;
      }
      if (lines_.over_limit()) co_return std::nullopt;
      std::optional<base::Clock::time_point> until = deadline;
      if (began_ && (!until || *began_ + kHookLineRestLimit < *until)) until = *began_ + kHookLineRestLimit;
      ReadEnd end = co_await read(until);
      if (end == ReadEnd::Bytes) continue;
      if (end == ReadEnd::Ended) co_return lines_.last();
      // A last line cut by an error does not count.
      if (end == ReadEnd::Failed) co_return std::nullopt;
      if (lines_.held() > 0) {
        // Any local program can open connections at will: one line per interval.
        base::log_repeated("unfinished hook line", "hook socket: dropped a line left unfinished for " +
                               std::to_string(kHookLineRestLimit.count()) + " s (" +
                               std::to_string(lines_.held()) + " bytes) and closed its connection");
      }
      co_return std::nullopt;
    }
  }

 private:
  asio::awaitable<ReadEnd> read(std::optional<base::Clock::time_point> until) {
    if (!until) co_return co_await read_some();
    auto first = co_await base::race(read_some(), clock_.sleep_until(*until));
    if (first.index() == 1) co_return ReadEnd::TimedOut;
    co_return std::get<0>(first);
  }

  asio::awaitable<ReadEnd> read_some() {
    char buffer[8192];
    auto [code, n] = co_await stream_.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (n > 0) {
      if (!began_) began_ = clock_.now();
      lines_.add(std::string_view(buffer, n));
      co_return ReadEnd::Bytes;
    }
    co_return code == asio::error::eof ? ReadEnd::Ended : ReadEnd::Failed;
  }

  LocalStream& stream_;
  base::Clock& clock_;
  HookLines lines_;
  std::optional<base::Clock::time_point> began_;  // when the unfinished line's first bytes came
};

}  // namespace

asio::awaitable<void> read_hook_message(LocalStream stream, const TakeAgentEvent& take, base::Clock& clock,
                                        const Heard& heard) {
  LineReader lines(stream, clock);
  std::optional<std::string> line = co_await lines.next(clock.now() + kFirstHookLineLimit);
  if (line) heard();
  while (line) {
    auto message = records::parse_hook_msg(*line);
    if (message) co_await take(std::move(*message));
    line = co_await lines.next(std::nullopt);
  }
}

ServeLocal hook_connection_server(TakeAgentEvent take, base::Clock& clock) {
  auto shared = std::make_shared<const TakeAgentEvent>(std::move(take));
  return [shared, &clock](LocalStream stream, Heard heard) -> asio::awaitable<Result<void>> {
    co_await read_hook_message(std::move(stream), *shared, clock, heard);
    co_return Result<void>();
  };
}

}  // namespace corvanel::daemon
