/*
 * Turns a Claude Code transcript, one parsed line per call, into rows and settings of a
 * ConversationState. claude_transcript_rows sorts the line and hands its parts to tool_call,
 * tool_result or attachment, which put rows or change those already there. Lines must come in the
 * order they were written: tool_call puts a running row under the call's id, and tool_result later
 * finds it through the state's index to fill it in. Token use is read by claude_usage_of_line,
 * which is passed on as a callback.
 */
#include "daemon/history/claude_reader.hpp"

#include <boost/json.hpp>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "daemon/history/diff_text.hpp"
#include "daemon/history/json_get.hpp"
#include "daemon/history/record_files.hpp"

namespace corvanel::history {
namespace json = boost::json;

namespace {

// These must match the transcript's wording exactly. If the first does not, a refusal shows as an
// ordinary failure with its text; if the second does not, the user's words get no row.
constexpr std::string_view kRefusal = "The user doesn't want to proceed with this tool use";
constexpr std::string_view kUserSaid = "the user said:\n";

// The limit is in bytes and leaves out the ellipsis, which is added only when something was cut
// off.
std::string cut_detail(std::string_view text) {
  constexpr std::size_t kLimit = 160;
  if (text.size() <= kLimit) return std::string(text);
  return std::string(utf8::prefix_within(text, kLimit)) + "…";
}

std::string tool_title(std::string_view name, const json::value* input) {
  if (name == "Bash") return "$ " + std::string(text_of(member(input, "command")));
  if (name == "ExitPlanMode") return "Plan";
  if (const auto* questions = member(input, "questions"); questions != nullptr && questions->is_array() &&
                                                          !questions->get_array().empty()) {
    const json::value* question = member(questions->get_array().front(), "question");
    if (question != nullptr && question->is_string()) return cut_detail(text_of(question));
  }
  std::string_view detail;
  // The first key with text wins, so the order matters: an input with path "src" and pattern "foo"
  // is titled with "src". If no key has text, trim_end takes off the space left after the name.
  for (auto key : {"file_path", "path", "notebook_path", "pattern", "query", "url", "description", "prompt", "skill"}) {
    detail = text_of(member(input, key));
    if (!detail.empty()) break;
  }
  return std::string(trim_end(std::string(name) + " " + cut_detail(detail)));
}

void tool_call(const json::value& part, ConversationState& state) {
  const json::value* input = member(part, "input");
  const std::string_view name = str(part, "name");
  const std::string id(str(part, "id"));
  if (name == "ExitPlanMode") {
    const std::string_view plan = text_of(member(input, "plan"));
    // The plan gets an agent row of its own ahead of the tool's row. The suffix keeps the two ids
    // apart, and claude_part_text in chat_search.cpp looks for the same one.
    if (!is_blank(plan)) put_row(state, text_row(id + ":plan", "agent", plan));
  }
  ChatRow row = tool_row(id, tool_title(name, input), "", "running");
  if (name == "Edit" || name == "Write" || name == "MultiEdit" || name == "NotebookEdit") {
    // Noted at the call because the result depends on it: tool_result attaches a diff only to a
    // row that has files.
    for (auto key : {"file_path", "notebook_path"}) {
      const std::string_view path = text_of(member(input, key));
      if (!path.empty()) row.files.emplace_back(path);
    }
  }
  put_row(state, std::move(row));
}

// Answers are keyed by the full text of their question, and questions without one are left out. An
// empty return tells tool_result to treat the result as ordinary output.
std::string answers_text(const json::value* result) {
  std::string out;
  const json::value* questions = member(result, "questions");
  const json::value* answers = member(result, "answers");
  if (questions == nullptr || !questions->is_array()) return out;
  for (const auto& element : questions->get_array()) {
    const json::value* question = member(element, "question");
    if (question == nullptr || !question->is_string()) continue;
    const std::string_view answer = text_of(member(answers, text_of(question)));
    if (answer.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += answered_question_text(text_of(question), answer);
  }
  return out;
}

void tool_result(const json::value& line, const json::value& part, std::size_t position, ConversationState& state) {
  const json::value* content = member(part, "content");
  const std::string result = content != nullptr && content->is_string() ? std::string(text_of(content))
                             : content != nullptr                       ? content_text(*content)
                                                                        : std::string();
  const bool is_error = is_true(member(part, "is_error"));
  const bool refused = is_error && result.starts_with(kRefusal);
  std::string said;
  if (refused) {
    if (auto at = result.find(kUserSaid); at != std::string::npos)
      said = std::string(utf8::trim(std::string_view(result).substr(at + kUserSaid.size())));
  }
  const std::string_view call = str(part, "tool_use_id");
  // A result whose call has no row changes none, but the words given with a refusal still get
  // their own row below.
  if (auto it = state.index.find(std::string(call)); it != state.index.end()) {
    ChatRow& row = state.rows[it->second];
    // Kept for the comparison at the end, so that a result which alters nothing does not mark the
    // row as changed.
    const ChatRow before = row;
    const json::value* use_result = member(line, "toolUseResult");
    const std::string answered = answers_text(use_result);
    if (refused) {
      row.text.clear();
      row.state = "failed";
    } else if (!is_error && !answered.empty()) {
      // The tool's row becomes an agent row under the same id and at the same place, so the index
      // still holds.
      row = text_row(row.id, "agent", answered);
    } else {
      row.text = clean_and_cut(result, kToolTextLimit);
      // Trailing white space does not count: a result over the limit only by blanks is not marked
      // as cut.
      if (trim_end(result).size() > kToolTextLimit) row.cut = true;
      row.state = is_error ? "failed" : "ok";
      if (!is_error && !row.files.empty() && use_result != nullptr) attach_diff(row, structured_patch_diff(*use_result));
    }
    if (!same_row(row, before)) mark_row_changed(state, it->second);
  }
  if (!said.empty())
    put_row(state, text_row(std::string(str(line, "uuid")) + ":" + std::to_string(position), "user", said));
}

void attachment(const json::value& line, ConversationState& state) {
  const json::value* a = member(line, "attachment");
  if (text_of(member(a, "type")) != "queued_command") return;
  if (text_of(member(a, "commandMode")) != "prompt" || is_true(member(a, "isMeta")) ||
      is_true(member(line, "isSidechain")))
    return;
  const json::value* kind = at_path(*a, {"origin", "kind"});
  // A missing or empty kind counts as human; any other kind is not shown as the user's message.
  if (kind != nullptr && kind->is_string() && !kind->get_string().empty() && kind->get_string() != "human") return;
  const json::value* prompt = member(a, "prompt");
  const std::string text = prompt != nullptr && prompt->is_string() ? std::string(text_of(prompt))
                           : prompt != nullptr                      ? content_text(*prompt)
                                                                    : std::string();
  if (is_blank(text) || is_command_wrapper(text)) return;
  put_row(state, text_row(std::string(str(line, "uuid")), "user", text));
}

}  // namespace

// Only the start counts, after white space: a message that mentions such a tag further on is still
// the user's own.
bool is_command_wrapper(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = utf8::next(text, pos);
    if (!(cp.valid && utf8::is_white_space(cp.value))) break;
    pos += cp.length;
  }
  text.remove_prefix(pos);
  for (auto start : {"<command-", "<local-command-", "<system-reminder>", "<task-notification>", "<bash-"})
    if (text.starts_with(start)) return true;
  return false;
}

// Takes the first opening tag, without attributes, and the next closing one. Nothing means the
// pair is not there; a pair with only blanks inside gives an empty string.
std::optional<std::string> tag_text(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  const auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = text.find(close, start + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(utf8::trim(text.substr(start + open.size(), end - start - open.size())));
}

// The arguments must not be empty: the name "/plan" with arguments "src" gives "/plan src", while
// "/plan" alone gives nothing.
std::optional<std::string> slash_command_text(std::string_view text) {
  auto name = tag_text(text, "command-name");
  auto args = tag_text(text, "command-args");
  if (!name || !args || args->empty()) return std::nullopt;
  if (!utf8::trim(text).starts_with("<command-")) return std::nullopt;
  return *name + " " + *args;
}

void claude_usage_of_line(const json::value& line, daemon::ClaudeTranscriptState& settings, std::uint64_t time) {
  if (is_true(member(line, "isSidechain")) || is_true(member(line, "isMeta")) ||
      is_true(member(line, "isApiErrorMessage")))
    return;
  const std::string_view session = str(line, "sessionId");
  if (!ascii::is_simple_id(session)) return;
  const json::value* usage = member(member(line, "message"), "usage");
  auto input = whole_number(member(usage, "input_tokens"));
  if (!input) return;
  // Adds up the fresh input and both cache counts: 4, 1000 and 20000 give 21004. A missing cache
  // key is passed over, but one that is present and not a whole number drops the line, as does an
  // overflow.
  std::uint64_t sum = *input;
  for (const char* key : {"cache_creation_input_tokens", "cache_read_input_tokens"}) {
    const json::value* value = member(usage, key);
    if (value == nullptr) continue;
    auto more = whole_number(value);
    if (!more || sum > UINT64_MAX - *more) return;
    sum += *more;
  }
  // Up to this value, 2^53 - 1, a double holds every whole number exactly.
  constexpr std::uint64_t kLargestExact = (std::uint64_t{1} << 53) - 1;
  if (sum < 1 || sum > kLargestExact) return;
  // A line older than the figure held is ignored, one of the same time replaces it. After a reset
  // only strictly later lines count, so use from before it cannot come back.
  const auto figure_at = settings.context_at ? settings.context_at : settings.usage_at;
  if (figure_at && time < *figure_at) return;
  if (settings.reset_at && time <= *settings.reset_at) return;
  daemon::clear_context_use(settings);
  settings.used = sum;
  settings.usage_at = time;
  settings.session = std::string(session);
}

void claude_transcript_rows(const json::value& line, ConversationState& state) {
  if (!line.is_object()) return;
  const std::string_view type = str(line, "type");
  const auto time = parse_utc_millis(str(line, "timestamp"));
  // Must run before the type filter below, which drops system lines.
  if (type == "system" || is_true(member(line, "isCompactSummary")))
    daemon::claude_transcript_special(line, state.settings.claude, time.has_value(), time.value_or(0));
  if (type == "attachment") return attachment(line, state);
  if (type != "user" && type != "assistant") return;
  if (is_true(member(line, "isSidechain")) || is_true(member(line, "isMeta"))) return;
  const std::string uuid(str(line, "uuid"));
  if (is_true(member(line, "isCompactSummary"))) {
    put_row(state, note_row(uuid, "", "Earlier messages were summarized"));
    return;
  }
  // A line without a readable timestamp can still make rows, but gives no model or usage here.
  if (time) daemon::claude_transcript_model(line, state.settings.claude, *time, claude_usage_of_line);
  const json::value* message = member(line, "message");
  const json::value* content = member(message, "content");
  if (content == nullptr) return;
  if (text_of(member(message, "model")) == "<synthetic>" && content_text(*content) == "No response requested.") return;
  const bool is_user = type == "user";
  const std::string_view kind = is_user ? "user" : "agent";
  if (is_user && time) {
    // Tool results also arrive in lines of type user. Only a string or a text part starts a turn,
    // so a result coming in does not restart its clock.
    bool has_text = content->is_string();
    if (const auto* parts = content->if_array())
      for (const auto& part : *parts) has_text = has_text || str(part, "type") == "text";
    if (has_text) state.turn_started = *time;
  }
  if (content->is_string()) {
    const std::string_view text = text_of(content);
    if (!is_blank(text) && !(is_user && is_command_wrapper(text))) {
      if (is_user) settle_running_rows(state);
      put_row(state, text_row(uuid, kind, text));
    } else if (is_user) {
      // A wrapper is normally hidden; a slash command with arguments is the exception, shown as
      // the user typed it rather than as tags.
      if (auto command = slash_command_text(text)) put_row(state, text_row(uuid, "user", *command));
    }
    return;
  }
  const auto* parts = content->if_array();
  if (parts == nullptr) return;
  const bool login = str(line, "error") == "authentication_failed";
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const json::value& part = (*parts)[i];
    const std::string_view part_type = str(part, "type");
    if (part_type == "text") {
      const std::string_view text = str(part, "text");
      // The position counts all parts, even those that make no row. claude_part_text numbers them
      // the same way to find a cut row again, so the two must change together.
      std::string id = uuid + ":" + std::to_string(i);
      if (is_user && text.starts_with("[Request interrupted by user")) {
        put_row(state, note_row(std::move(id), "interrupted", "Interrupted"));
      } else if (!is_blank(text) && !(is_user && is_command_wrapper(text))) {
        if (is_user) settle_running_rows(state);
        ChatRow row = text_row(std::move(id), kind, text);
        if (login) row.code = "login";
        put_row(state, std::move(row));
      }
    } else if (part_type == "tool_use") {
      tool_call(part, state);
    } else if (part_type == "tool_result") {
      tool_result(line, part, i, state);
    }
  }
}

}  // namespace corvanel::history
