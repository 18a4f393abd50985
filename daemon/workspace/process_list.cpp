#include "daemon/workspace/process_list.hpp"

#include <optional>
#include <utility>

#include "base/process.hpp"
#include "core/decimal.hpp"
#include "core/utf8.hpp"

namespace corvanel::daemon::workspace {

namespace {

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// The number up to the next space, and the text after that space.
std::optional<std::uint32_t> take_number(std::string_view& text) {
  skip_blanks(text);
  std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view digits = text.substr(0, space);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  auto value = parse_decimal<std::uint32_t>(digits);
  text.remove_prefix(space + 1);
  return value;
}

}  // namespace

ProcessTable parse_process_list(std::string_view output) {
  std::string text = utf8::decode_lossy(output);
  ProcessTable table;
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto pid = take_number(line);
    if (!pid) continue;
    auto parent = take_number(line);
    if (!parent) continue;
    table[*pid] = ProcessInfo{std::string(utf8::trim(line)), *parent};
  }
  return table;
}

boost::asio::awaitable<ProcessTable> list_processes(std::string program) {
  base::ProcessSpec plan{.argv = {std::move(program), "-axo", "pid=,ppid=,command="}};
  auto ran = co_await base::run_process(std::move(plan));
  if (!ran || !ran->success()) co_return ProcessTable{};
  co_return parse_process_list(ran->stdout_bytes);
}

}  // namespace corvanel::daemon::workspace
