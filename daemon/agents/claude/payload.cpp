/*
 * Reads the parts of hook payloads that become statuses and compares nothing with the screen
 * itself. Lookups go through member_or_null, so a missing member or a wrong type turns into null,
 * an empty string or an empty list. claude_question_status puts the first question into the
 * visible fields and all of them as JSON into the detail, and claude_question_texts parses that
 * detail again, so the two must keep the same format.
 */
#include "daemon/agents/claude/payload.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "daemon/agents/agent_text.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

constexpr std::size_t kEventTextChars = 200;

const json::value& member_or_null(const json::value& value, std::string_view key) {
  // One shared null lets lookups be chained without tests between them. Any other result refers
  // into `value` and must not outlive it.
  static const json::value null;
  if (!value.is_object()) return null;
  const json::value* found = value.get_object().if_contains(key);
  return found ? *found : null;
}

std::vector<json::value> elements(const json::value& value) {
  if (!value.is_array()) return {};
  return {value.get_array().begin(), value.get_array().end()};
}

}  // namespace

PromptKeys claude_prompt_keys() { return PromptKeys{"1", "\x1b"}; }

// An absent member, a number and an empty string look the same to the caller.
std::string json_str_or_empty(const json::value& value, std::string_view key) {
  const json::value& found = member_or_null(value, key);
  return found.is_string() ? std::string(found.get_string()) : std::string();
}

std::vector<std::string> question_option_labels(const std::vector<json::value>& options) {
  std::vector<std::string> labels;
  for (const json::value& option : options) {
    // Options without a string label are left out here, whereas question_option_texts keeps an
    // entry for each option.
    const json::value& label = member_or_null(option, "label");
    if (label.is_string()) labels.emplace_back(label.get_string());
  }
  return labels;
}

std::vector<std::string> question_option_texts(const std::vector<json::value>& questions) {
  std::vector<std::string> texts;
  for (const json::value& question : questions) {
    const json::value& options = member_or_null(question, "options");
    if (!options.is_array()) continue;
    for (const json::value& option : options.get_array()) {
      // The line feed stays even without a description; read_claude_checkboxes compares without
      // white space and trims the end.
      texts.push_back(json_str_or_empty(option, "label") + "\n" + json_str_or_empty(option, "description"));
    }
  }
  return texts;
}

TermStatus claude_question_status(const json::value& payload) {
  const json::value& questions = member_or_null(member_or_null(payload, "tool_input"), "questions");
  TermStatus status;
  status.state = AgentState::blocked;
  status.kind = "question";
  // The message and options describe the first question alone; a form with several has the rest in
  // the detail.
  if (questions.is_array() && !questions.get_array().empty()) {
    const json::value& first = questions.get_array().front();
    status.msg = json_str_or_empty(first, "question");
    status.options = question_option_labels(elements(member_or_null(first, "options")));
  }
  // Without questions this stores "null", which claude_question_texts turns down because it is no
  // array.
  status.detail = json::serialize(questions);
  return status;
}

std::vector<std::string> claude_question_texts(const TermStatus& status) {
  std::vector<std::string> texts;
  if (status.kind != std::optional<std::string>("question") || status.options.empty()) return texts;
  boost::system::error_code bad;
  json::value questions = json::parse(status.detail, bad);
  if (bad || !questions.is_array()) return texts;
  for (const json::value& question : questions.get_array()) texts.push_back(json_str_or_empty(question, "question"));
  return texts;
}

std::string claude_plan_summary(std::string_view plan) {
  std::string_view line;
  std::size_t at = 0;
  // `at` may equal the size after a final line feed, where find and substr are still valid. "\n##
  // Fix login\nSteps" gives "Plan: Fix login".
  while (at <= plan.size()) {
    std::size_t end = plan.find('\n', at);
    std::string_view piece = plan.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    while (piece.starts_with('#')) piece.remove_prefix(1);
    piece = utf8::trim(piece);
    if (!piece.empty()) {
      line = piece;
      break;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return shorten_text("Plan: " + std::string(line), kEventTextChars);
}

std::string claude_permission_detail(std::string_view tool, const json::value& input) {
  if (tool == "Bash") return json_str_or_empty(input, "command");
  if (tool != "Write") return {};
  std::string content = json_str_or_empty(input, "content");
  std::string out;
  std::size_t number = 0;
  for (std::string_view line : split_lines(content)) {
    if (number > 0) out += '\n';
    // The number goes up before it is written, so "a\nb" becomes "1 a\n2 b".
    out += std::to_string(++number) + " " + std::string(line);
  }
  return out;
}

}  // namespace corvanel::daemon
