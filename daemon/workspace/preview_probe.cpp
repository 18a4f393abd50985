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

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string join_blanks(std::string_view text) {
  std::string out;
  bool pending = false;
  for (char c : text) {
    if (is_blank(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Controls and escapes gone, at most `limit` bytes cut on a character, "…" when cut.
std::string clean_title(std::string_view text, std::size_t limit) {
  std::string clean = utf8::without_controls(text);
  if (clean.size() <= limit) return clean;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
  return clean.substr(0, cut) + "…";
}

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

HttpHead classify_http_head(std::string_view answer) {
  std::string text = utf8::decode_lossy(answer);
  std::string_view head(text);
  if (std::size_t end = head.find("\r\n\r\n"); end != std::string_view::npos) head = head.substr(0, end);
  std::size_t line_end = head.find('\n');
  std::string_view status = head.substr(0, line_end);
  if (status.ends_with('\r')) status.remove_suffix(1);
  if (status.size() < 7 || !status.starts_with("HTTP/1.")) return HttpHead::NotHttp;
  std::string_view code;
  if (std::size_t first = status.find(' '); first != std::string_view::npos) {
    std::size_t second = status.find(' ', first + 1);
    code = status.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  }
  bool html = false;
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 1);
  while (!rest.empty() && !html) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || lower_ascii(line.substr(0, colon)) != "content-type") continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    html = value.starts_with("text/html");
  }
  bool redirect = code.starts_with('3');
  if (html) return !code.empty() && (code.starts_with('2') || redirect) ? HttpHead::Page : HttpHead::Answer;
  return redirect ? HttpHead::Page : HttpHead::Answer;
}

std::optional<std::string> html_title(std::string_view answer) {
  std::string text = utf8::decode_lossy(answer);
  std::string lower = lower_ascii(text);
  std::size_t open = lower.find("<title");
  if (open == std::string::npos) return std::nullopt;
  std::size_t start = lower.find('>', open);
  if (start == std::string::npos) return std::nullopt;
  ++start;
  std::size_t stop = lower.find("</title", start);
  if (stop == std::string::npos) return std::nullopt;
  std::string title = join_blanks(std::string_view(text).substr(start, stop - start));
  replace_all(title, "&lt;", "<");
  replace_all(title, "&gt;", ">");
  replace_all(title, "&quot;", "\"");
  replace_all(title, "&#39;", "'");
  replace_all(title, "&amp;", "&");
  return clean_title(title, kTitleLimit);
}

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
