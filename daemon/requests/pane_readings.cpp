/*
 * Recognises agent command lines, gathers process trees and picks out screen lines. The functions
 * keep no state between calls and work only on their arguments and the agent drivers.
 */
#include "daemon/requests/pane_readings.hpp"

#include <algorithm>
#include <map>

#include "core/utf8.hpp"
#include "daemon/agents/agent_driver.hpp"

namespace corvanel::daemon {

namespace {

// The next word of the text at `pos` split at Unicode white space; empty
// when none is left.
std::string_view next_word(std::string_view text, std::size_t& pos) {
  // An invalid byte sequence counts as part of a word, and its length is still reported so the
  // scan moves on.
  auto space_at = [&](std::size_t at, std::size_t& length) {
    utf8::CodePoint point = utf8::next(text, at);
    length = point.length;
    return point.valid && utf8::is_white_space(point.value);
  };
  std::size_t length = 0;
  while (pos < text.size() && space_at(pos, length)) pos += length;
  std::size_t start = pos;
  while (pos < text.size() && !space_at(pos, length)) pos += length;
  return text.substr(start, pos - start);
}

// Reduces a word to its program name: "/opt/x/tool.js" is looked up as "tool".
bool is_agent_word(std::string_view word) {
  std::size_t slash = word.rfind('/');
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  while (word.ends_with(".js")) word.remove_suffix(3);
  return is_agent_program(word);
}

}  // namespace

bool is_agent_program(std::string_view program) {
  if (program == "corvaneld") return true;
  const auto& drivers = own_agent_drivers().all;
  return std::ranges::any_of(drivers, [&](const AgentDriver& driver) { return driver.runs_as(program); });
}

bool command_is_agent(std::string_view command_line) {
  std::size_t pos = 0;
  // Two words are tried because a script's interpreter may come first: "node /opt/x/tool.js" is
  // checked as "node", then "tool".
  for (int i = 0; i < 2; ++i) {
    std::string_view word = next_word(command_line, pos);
    if (word.empty()) return false;
    if (is_agent_word(word)) return true;
  }
  return false;
}

std::set<std::int32_t> descendant_pids(const std::vector<std::int32_t>& roots, const std::vector<ProcessEntry>& table) {
  std::multimap<std::int32_t, std::int32_t> children;
  for (const ProcessEntry& entry : table) children.emplace(entry.parent, entry.pid);
  std::set<std::int32_t> found;
  // Filled in reverse so that the first root is taken from the back first.
  std::vector<std::int32_t> work(roots.rbegin(), roots.rend());
  while (!work.empty()) {
    std::int32_t pid = work.back();
    work.pop_back();
    // A pid seen before is skipped, so duplicate roots and parent loops in the table cannot keep
    // the walk going.
    if (!found.insert(pid).second) continue;
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) work.push_back(it->second);
  }
  return found;
}

std::vector<std::string> meaningful_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // With `<=`, empty text gets one pass, and its empty line is dropped. The last line sets `start`
  // past the size, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = utf8::trim(text.substr(start, end - start));
    if (!line.empty() && !line.starts_with("Pane is dead")) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace corvanel::daemon
