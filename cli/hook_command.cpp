#include "cli/hook_command.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>

#include "cli/local_connect.hpp"
#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "daemon/agents/agent_text.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::cli {
namespace {

namespace json = boost::json;

constexpr std::uint64_t kLargestExactDouble = 9007199254740991;  // 2^53 - 1
constexpr std::array<std::string_view, 5> kLevels = {"low", "medium", "high", "xhigh", "max"};

const json::value* member(const json::value* object, std::string_view name) {
  if (!object || !object->is_object()) return nullptr;
  return object->as_object().if_contains(name);
}

// A JSON integer without fraction or exponent that fits 64 bits unsigned.
std::optional<std::uint64_t> whole_number(const json::value* value) {
  if (!value) return std::nullopt;
  if (value->is_uint64()) return value->get_uint64();
  if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint64_t>(value->get_int64());
  return std::nullopt;
}

bool session_id_ok(const json::value* value) {
  if (!value || !value->is_string()) return false;
  const auto& text = value->get_string();
  if (text.empty() || text.size() > 100) return false;
  for (char c : text) {
    bool ok = ascii::is_alnum(c) || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 5> kKeptMembers = {"hook_event_name", "session_id", "tool_name", "message",
                                                          "notification_type"};

// Collects the top-level string members of kKeptMembers as the parser
// passes them; a value cut by the end of the input never completes.
struct TopLevelStrings {
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);

  int depth = 0;
  bool root_is_object = false;
  std::string key;  // of the member being read at the top level
  std::string key_part;
  std::string value;
  bool tool_input = false;
  json::object kept;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) { return begin(false); }
  bool on_array_end(std::size_t, boost::system::error_code&) { return end(); }
  bool on_object_begin(boost::system::error_code&) { return begin(true); }
  bool on_object_end(std::size_t, boost::system::error_code&) { return end(); }
  bool on_string_part(json::string_view s, std::size_t, boost::system::error_code&) {
    if (wanted()) value.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, boost::system::error_code&) {
    if (wanted()) {
      value.append(s.data(), s.size());
      kept[key] = value;
    }
    value.clear();
    return scalar();
  }
  bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&) {
    if (depth == 1) key_part.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, boost::system::error_code&) {
    if (depth == 1) {
      key = std::move(key_part) + std::string(s.data(), s.size());
      key_part.clear();
      if (key == "tool_input") tool_input = true;
    }
    return true;
  }
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, boost::system::error_code&) { return scalar(); }
  bool on_uint64(std::uint64_t, json::string_view, boost::system::error_code&) { return scalar(); }
  bool on_double(double, json::string_view, boost::system::error_code&) { return scalar(); }
  bool on_bool(bool, boost::system::error_code&) { return scalar(); }
  bool on_null(boost::system::error_code&) { return scalar(); }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }

 private:
  bool wanted() const {
    return depth == 1 && std::find(kKeptMembers.begin(), kKeptMembers.end(), key) != kKeptMembers.end();
  }
  bool begin(bool object) {
    if (depth == 0) root_is_object = object;
    ++depth;
    return true;
  }
  bool end() {
    --depth;
    if (depth == 1) key.clear();
    return true;
  }
  bool scalar() {
    if (depth == 1) key.clear();
    return true;
  }
};

std::optional<std::string> read_input() {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < kHookInputLimit) {
    std::size_t want = std::min(sizeof buffer, kHookInputLimit - bytes.size());
    ssize_t n = ::read(STDIN_FILENO, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

std::optional<json::value> reduce_status_line(const json::value& status) {
  const json::value* session = member(&status, "session_id");
  if (!session_id_ok(session)) return std::nullopt;
  const json::value* window = member(&status, "context_window");
  const json::value* usage = member(window, "current_usage");
  auto used = whole_number(member(usage, "input_tokens"));
  if (!used) return std::nullopt;
  for (std::string_view name : {"cache_creation_input_tokens", "cache_read_input_tokens"}) {
    const json::value* count = member(usage, name);
    if (!count) continue;
    auto more = whole_number(count);
    if (!more || *more > std::numeric_limits<std::uint64_t>::max() - *used) return std::nullopt;
    *used += *more;
  }
  if (*used < 1 || *used > kLargestExactDouble) return std::nullopt;

  json::object reduced;
  reduced["session_id"] = session->get_string();
  reduced["used"] = *used;
  reduced["percent"] = nullptr;
  if (const json::value* share = member(window, "used_percentage"); share && share->is_number()) {
    double percent = share->to_number<double>();
    if (percent >= 0 && percent <= 100) reduced["percent"] = static_cast<std::uint64_t>(std::round(percent));
  }
  auto limit = whole_number(member(window, "context_window_size"));
  reduced["limit"] = limit ? json::value(*limit) : json::value(nullptr);
  if (const json::value* name = member(member(&status, "model"), "display_name"); name && name->is_string()) {
    if (auto label = daemon::label_check(name->get_string())) reduced["display"] = *label;
  }
  if (const json::value* level = member(member(&status, "effort"), "level"); level && level->is_string()) {
    std::string_view word = level->get_string();
    if (std::find(kLevels.begin(), kLevels.end(), word) != kLevels.end()) reduced["level"] = word;
  }
  return json::value(std::move(reduced));
}

std::optional<json::value> reduced_hook_event(std::string_view cut_input) {
  json::basic_parser<TopLevelStrings> parser(json::parse_options{});
  boost::system::error_code error;
  parser.write_some(true, cut_input.data(), cut_input.size(), error);
  TopLevelStrings& seen = parser.handler();
  if (!seen.root_is_object || seen.kept.empty()) return std::nullopt;
  json::object event = std::move(seen.kept);
  if (seen.tool_input) event["tool_input"] = json::object{{"cut", "the input was too large to forward"}};
  return json::value(std::move(event));
}

Result<void> send_hook_line(const std::filesystem::path& socket, const records::HookMsg& message) {
  auto connection = LocalConnection::open(socket);
  if (!connection) return connection.error();
  return connection->send_all(records::write_compact(message) + "\n");
}

void hook_command(const std::vector<std::string>& args) {
  const char* term = std::getenv("CORVANEL_TERM");
  if (!term || !utf8::is_valid(std::string_view(term))) return;
  if (args.size() < 2) return;
  const std::string& agent = args[1];
  auto input = read_input();
  if (!input) return;
  boost::system::error_code error;
  json::value value = json::parse(*input, error);
  if (error) {
    // A hook input cut by the limit still tells what the agent waits for.
    if (input->size() < kHookInputLimit || agent == "claude-context") return;
    auto reduced = reduced_hook_event(*input);
    if (!reduced) return;
    value = std::move(*reduced);
  }
  if (agent == "claude-context") {
    auto reduced = reduce_status_line(value);
    if (!reduced) return;
    value = std::move(*reduced);
  }
  records::HookMsg message{agent, term, std::move(value)};
  (void)send_hook_line(daemon::resolve_paths().file("corvaneld.sock"), message);
}

}  // namespace corvanel::cli
