#include "daemon/workspace/preview_probe.hpp"

#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/task.hpp"
#include "core/utf8.hpp"
#include "daemon/workspace/loopback.hpp"

namespace corvanel::daemon::workspace {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> collect(asio::ip::tcp::socket& socket, std::string request, std::string& bytes) {
  auto [written, sent] = co_await asio::async_write(socket, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
  (void)sent;
  if (written) co_return;
  std::array<char, 8192> chunk{};
  while (bytes.size() <= kProbeAnswerLimit) {
    auto [error, n] = co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (n > 0) bytes.append(chunk.data(), n);
    if (error || n == 0) co_return;
    if (html_title(bytes)) co_return;
  }
}

asio::awaitable<void> probe_body(base::Clock& clock, std::uint16_t port, std::string& bytes) {
  auto socket = co_await connect_loopback(clock, port);
  if (!socket) co_return;
  co_await collect(*socket, probe_request(port), bytes);
}

}  // namespace

std::string probe_request(std::uint16_t port) {
  return "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
         "\r\nUser-Agent: Corvanel\r\nAccept: text/html\r\nConnection: close\r\n\r\n";
}

asio::awaitable<ProbeOutcome> probe_port(base::Clock& clock, std::uint16_t port) {
  ProbeOutcome outcome;
  bool ended = co_await base::timeout(clock, kProbeLimit, probe_body(clock, port, outcome.bytes));
  outcome.timed_out = !ended;
  co_return outcome;
}

std::optional<PortRow> row_of_probe(const PortEntry& entry, const ProbeOutcome& outcome) {
  PortRow row{entry.port, entry.program, std::nullopt, true};
  if (outcome.bytes.empty()) {
    if (outcome.timed_out) return row;
    return std::nullopt;
  }
  switch (classify_http_head(outcome.bytes)) {
    case HttpHead::NotHttp:
      return std::nullopt;
    case HttpHead::Answer:
      row.page = false;
      return row;
    case HttpHead::Page:
      row.title = html_title(outcome.bytes);
      if (row.title && row.title->empty()) row.title.reset();
      return row;
  }
  return std::nullopt;
}

asio::awaitable<std::vector<PortRow>> probe_ports(base::Clock& clock, std::vector<PortEntry> entries) {
  auto executor = co_await asio::this_coro::executor;
  auto outcomes = std::make_shared<std::vector<ProbeOutcome>>(entries.size());
  std::vector<base::Task> probes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    probes.push_back(base::spawn(executor, [](base::Clock& time, std::uint16_t port, std::shared_ptr<std::vector<ProbeOutcome>> into,
                                              std::size_t slot) -> asio::awaitable<void> {
      ProbeOutcome outcome = co_await probe_port(time, port);
      (*into)[slot] = std::move(outcome);
    }(clock, entries[i].port, outcomes, i)));
  }
  for (const base::Task& probe : probes) co_await probe.join();
  std::vector<PortRow> rows;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto row = row_of_probe(entries[i], (*outcomes)[i])) rows.push_back(std::move(*row));
  }
  co_return rows;
}

}  // namespace corvanel::daemon::workspace
