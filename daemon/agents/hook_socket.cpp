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
  asio::awaitable<std::optional<std::string>> next(base::Clock::time_point deadline) {
    went_quiet_ = false;
    for (;;) {
      if (auto line = lines_.next()) {
        began_.reset();
        if (lines_.held() > 0) began_ = clock_.now();
        co_return line;
      }
      if (lines_.over_limit()) co_return std::nullopt;
      base::Clock::time_point until = deadline;
      if (began_ && *began_ + kHookLineRestLimit < until) until = *began_ + kHookLineRestLimit;
      ReadEnd end = co_await read(until);
      if (end == ReadEnd::Bytes) continue;
      if (end == ReadEnd::Ended) co_return lines_.last();
      // A last line cut by an error does not count.
      if (end == ReadEnd::Failed) co_return std::nullopt;
      went_quiet_ = lines_.held() == 0;
      if (!went_quiet_) {
        // Any local program can open connections at will: one line per interval.
        base::log_repeated("unfinished hook line", "hook socket: dropped a line left unfinished for " +
                               std::to_string(kHookLineRestLimit.count()) + " s (" +
                               std::to_string(lines_.held()) + " bytes) and closed its connection");
      }
      co_return std::nullopt;
    }
  }

  // True when the last next() gave none because its deadline passed between lines.
  bool went_quiet() const { return went_quiet_; }

 private:
  asio::awaitable<ReadEnd> read(base::Clock::time_point until) {
    auto first = co_await base::race(read_some(), clock_.sleep_until(until));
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
  bool went_quiet_ = false;
};

}  // namespace

asio::awaitable<void> read_hook_message(LocalStream stream, const TakeAgentEvent& take, base::Clock& clock,
                                        base::SilentQueue::Place& place) {
  LineReader lines(stream, clock);
  base::Clock::time_point until = clock.now() + kFirstHookLineLimit;
  bool spoke = false;
  bool leaving = false;
  for (;;) {
    std::optional<std::string> line = co_await lines.next(until);
    if (!line) {
      if (!spoke || leaving || !lines.went_quiet()) co_return;
      // The client may be writing a line this very moment: ending only our
      // side lets it see the end first, and what it sent before is still read.
      boost::system::error_code ignored;
      stream.shutdown(LocalStream::shutdown_send, ignored);
      leaving = true;
      until = clock.now() + kHookLineRestLimit;
      continue;
    }
    spoke = true;
    place.heard();
    auto message = records::parse_hook_msg(*line);
    if (message) co_await take(std::move(*message));
    place.quiet();
    if (!leaving) until = clock.now() + kHookIdleLimit;
  }
}

ServeLocal hook_connection_server(TakeAgentEvent take, base::Clock& clock) {
  auto shared = std::make_shared<const TakeAgentEvent>(std::move(take));
  return [shared, &clock](LocalStream stream, base::SilentQueue::Place& place) -> asio::awaitable<Result<void>> {
    co_await read_hook_message(std::move(stream), *shared, clock, place);
    co_return Result<void>();
  };
}

}  // namespace corvanel::daemon
