/*
 * Turns one parsed rollout line into changes of a ConversationState, going by the line's type.
 * Response items track commands still running: a call puts its title in pending, and its output
 * either takes it out or ties it to a running session. Event messages mark where turns begin and
 * end and carry finished items, which become chat rows through put_row, so a repeated id replaces
 * its row. Lines have to come in recorded order, because outputs are matched to calls already seen
 * and a turn's start settles rows still running. A line without an object payload changes nothing.
 */
#include "daemon/history/codex_reader.hpp"

#include <algorithm>
#include <charconv>

#include <boost/json.hpp>

#include "core/utf8.hpp"
#include "daemon/agents/codex/rollout.hpp"
#include "daemon/history/diff_text.hpp"
#include "daemon/history/json_get.hpp"
#include "daemon/history/record_files.hpp"

namespace corvanel::history {
namespace json = boost::json;

namespace {

// The arguments field is JSON written inside a JSON string, so it is parsed a second time here. A
// missing field, a non-string and malformed text all give nullopt, which callers treat as a call
// without arguments.
std::optional<json::value> parse_arguments(const json::value& payload) {
  const json::value* arguments = member(payload, "arguments");
  if (arguments == nullptr || !arguments->is_string()) return std::nullopt;
  boost::system::error_code ec;
  json::value value = json::parse(arguments->get_string(), ec);
  if (ec) return std::nullopt;
  return value;
}

// A command given as an argument list has its script last: for ["bash", "-lc", "ls"] this gives
// "ls". The view points into the JSON value, so that value has to outlive it.
std::string_view text_or_last(const json::value* value) {
  if (value != nullptr && value->is_array() && !value->get_array().empty()) return text_of(&value->get_array().back());
  return text_of(value);
}

// The quoted value after "cmd:" in a free-form tool input.
std::string cmd_from_input(std::string_view input) {
  const auto at = input.find("cmd:");
  if (at == std::string_view::npos) return {};
  std::size_t pos = at + 4;
  // White space is judged by code point, so wide Unicode spaces before the quote are skipped too.
  // An invalid byte ends the skipping and then fails the quote test.
  while (pos < input.size()) {
    auto cp = utf8::next(input, pos);
    if (!(cp.valid && utf8::is_white_space(cp.value))) break;
    pos += cp.length;
  }
  if (pos >= input.size()) return {};
  const char quote = input[pos];
  if (quote != '"' && quote != '\'' && quote != '`') return {};
  std::string out;
  for (++pos; pos < input.size(); ++pos) {
    const char c = input[pos];
    if (c == quote) return out;
    // A backslash followed by n becomes a newline; before another character the backslash is
    // dropped and the character kept, so an escaped quote does not end the value.
    if (c == '\\' && pos + 1 < input.size()) {
      ++pos;
      out += input[pos] == 'n' ? '\n' : input[pos];
    } else {
      out += c;
    }
  }
  // The input ended before the closing quote, so the partial command is thrown away rather than
  // shown as if complete.
  return {};
}

// Doubles go through to_chars for the shortest plain form, since Boost.JSON would write 0.5 as
// 5E-1. The buffer has room for the shortest form of a double; integers are serialized directly.
std::string number_text(const json::value& value) {
  if (value.is_double()) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get_double());
    return ec == std::errc() ? std::string(buffer, end) : json::serialize(value);
  }
  return json::serialize(value);
}

// Sorting by key makes the text independent of the order in the record, so the same fields in
// another order still compare as the same row. The views and pointers refer into the object and
// last only as long as it does.
std::vector<std::pair<std::string_view, const json::value*>> sorted_fields(const json::object& object) {
  std::vector<std::pair<std::string_view, const json::value*>> fields;
  for (const auto& [key, value] : object) fields.emplace_back(std::string_view(key), &value);
  std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return fields;
}

// Fallback for item types without a row of their own; the item has to be an object. A WebSearch
// item with query "x" and n 2 becomes the title "Web search" and the lines "n: 2" and "query: x".
ChatRow generic_tool_row(std::string id, std::string_view type, const json::value& item) {
  std::string lines;
  for (const auto& [name, value] : sorted_fields(item.get_object())) {
    if (name == "id" || name == "type" || name == "status") continue;
    std::string line;
    // A nested object is shown by its key names alone, which keeps the row short. Booleans,
    // arrays, nulls and empty values reach the last branch and get no line.
    if (value->is_object() && !value->get_object().empty()) {
      line = std::string(name) + ": ";
      bool first = true;
      for (const auto& [key, _] : sorted_fields(value->get_object())) {
        if (!first) line += ", ";
        line += key;
        first = false;
      }
    } else if (value->is_string() && !value->get_string().empty()) {
      line = std::string(name) + ": " + std::string(text_of(value));
    } else if (value->is_number()) {
      line = std::string(name) + ": " + number_text(*value);
    } else {
      continue;
    }
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  const std::string_view status = str(item, "status");
  const bool failed = status == "error" || status == "declined" || status == "failed";
  return tool_row(std::move(id), humanize_type_name(type), lines, failed ? "failed" : "ok");
}

// Gives nullopt for items that should leave no trace in the chat: reasoning, blank agent messages
// and values that are not objects.
std::optional<ChatRow> item_row(const json::value& item) {
  std::string id(str(item, "id"));
  const std::string_view type = str(item, "type");
  const json::value* content = member(item, "content");
  if (type == "UserMessage") return text_row(std::move(id), "user", content ? content_text(*content) : "");
  if (type == "AgentMessage") {
    const std::string text = content ? content_text(*content) : "";
    if (is_blank(text)) return std::nullopt;
    return text_row(std::move(id), "agent", text);
  }
  if (type == "Plan") return text_row(std::move(id), "agent", str(item, "text"));
  if (type == "Reasoning") return std::nullopt;
  if (type == "ImageView")
    return tool_row(std::move(id), "Viewed image " + path_file_name(str(item, "path")), "", "ok");
  if (type == "FileChange") return file_change_row(std::move(id), item);
  if (type == "CommandExecution") {
    const json::value* exit = member(item, "exit_code");
    // A missing exit code counts as 0, so the status alone then decides whether the command
    // failed.
    const auto code = integer(exit).value_or(0);
    const std::string_view status = str(item, "status");
    const bool ok = code == 0 && status != "declined" && status != "failed";
    return tool_row(std::move(id), "$ " + command_of_item(item), str(item, "aggregated_output"), ok ? "ok" : "failed");
  }
  if (!item.is_object()) return std::nullopt;
  return generic_tool_row(std::move(id), type, item);
}

// Follows a command over several calls. Call c1 is pending under "c1"; if its output names session
// 7, the key becomes "running:7". A later call c2 on session 7 is kept as a follow-up, and once
// its output no longer reports a running session, the entry "running:7" is removed.
void response_item(const json::value& payload, ConversationState& state) {
  const std::string_view payload_type = str(payload, "type");
  const std::string call(str(payload, "call_id"));
  if (payload_type == "function_call" || payload_type == "custom_tool_call") {
    if (call.empty()) return;
    // A call that names a command is a new pending command even if it also carries a session id;
    // the reference is looked for only when there is no title.
    if (std::string title = command_title(payload); !title.empty())
      state.pending.push_back({call, std::move(title)});
    else if (auto ref = call_session_ref(payload))
      state.followups.push_back({call, std::move(*ref)});
    return;
  }
  if (payload_type != "function_call_output" && payload_type != "custom_tool_call_output") return;
  const json::value* output_value = member(payload, "output");
  const std::string output = output_value != nullptr && output_value->is_string() ? std::string(text_of(output_value))
                             : output_value != nullptr ? content_text(*output_value)
                                                       : std::string();
  std::optional<std::string> ref;
  if (auto it = std::find_if(state.followups.begin(), state.followups.end(), [&](const Followup& f) { return f.call == call; });
      it != state.followups.end()) {
    // The reference is copied out before the erase, which invalidates the iterator. Each follow-up
    // is used up by its first output.
    ref = it->ref;
    state.followups.erase(it);
  }
  const auto running = running_ref_of_output(output);
  if (!running) {
    // The output of a follow-up closes the command it refers to, not the follow-up call itself,
    // which has no pending entry of its own.
    const std::string& key = ref ? *ref : call;
    std::erase_if(state.pending, [&](const PendingCommand& p) { return p.key == key; });
  } else if (!ref) {
    for (auto& p : state.pending)
      if (p.key == call) p.key = *running;
  }
}

void event_msg(const json::value& payload, ConversationState& state) {
  const std::string_view event = str(payload, "type");
  // Pending commands belong to one turn, so its start, its completion and its abort each empty
  // both lists.
  if (event == "task_complete" || event == "task_started" || event == "turn_aborted") {
    state.pending.clear();
    state.followups.clear();
  }
  if (event == "task_started") {
    settle_running_rows(state);
    if (auto started = whole_number(member(payload, "started_at"))) {
      // A time that would overflow milliseconds is not a time.
      if (*started <= UINT64_MAX / 1000) state.turn_started = *started * 1000;
    }
  } else if (event == "turn_aborted") {
    // The id is built from the turn, so reading the same event again finds the existing row
    // instead of adding a second note.
    put_row(state, note_row("aborted-" + std::string(str(payload, "turn_id")), "interrupted", "Interrupted"));
  } else if (event == "task_complete") {
    const json::value* error = member(payload, "error");
    const std::string_view message = text_of(member(error, "message"));
    if (!message.empty()) {
      // Only an unauthorized error gets the "login" code; other errors pass an empty code and are
      // told by their text.
      const bool login = text_of(member(error, "codex_error_info")) == "unauthorized";
      put_row(state, note_row("error-" + std::string(str(payload, "turn_id")), login ? "login" : "",
                              clean_and_cut(message, kToolTextLimit)));
    }
  } else if (event == "item_completed") {
    if (const json::value* item = member(payload, "item"))
      if (auto row = item_row(*item)) put_row(state, std::move(*row));
  }
}

// Joins the answered questions of one call into a single agent row, with a blank line between
// them. Without a questions array or any text no row is made.
void verified_answer(const json::value& payload, ConversationState& state) {
  std::string text;
  if (const json::value* questions = member(payload, "questions"); questions != nullptr && questions->is_array()) {
    for (const auto& element : questions->get_array()) {
      const std::string piece = answered_question_text(str(element, "question"), answer_line(str(element, "answer")));
      if (!text.empty()) text += "\n\n";
      text += piece;
    }
  }
  if (!text.empty()) put_row(state, text_row("answer-" + std::string(str(payload, "call_id")), "agent", text));
}

}  // namespace

std::string command_title(const json::value& payload) {
  std::string command;
  if (auto arguments = parse_arguments(payload); arguments && arguments->is_object()) {
    // Both views point into the parsed arguments, which end with this if statement, so the chosen
    // one is copied into command before that. A non-empty "cmd" wins over "command".
    const std::string_view cmd = text_or_last(member(*arguments, "cmd"));
    const std::string_view plain = text_or_last(member(*arguments, "command"));
    command = std::string(!cmd.empty() ? cmd : plain);
  }
  if (command.empty()) command = cmd_from_input(str(payload, "input"));
  if (is_blank(command)) return {};
  std::string title = clean_and_cut("$ " + command, kToolTitleLimit);
  // Runs after the cut and swaps one byte for one byte, so the title stays within its limit.
  for (char& c : title)
    if (c == '\n') c = ' ';
  return title;
}

std::optional<std::string> call_session_ref(const json::value& payload) {
  auto arguments = parse_arguments(payload);
  if (!arguments) return std::nullopt;
  // The first key with a value other than null wins, cell_id before session_id.
  for (auto key : {"cell_id", "session_id"}) {
    const json::value* value = member(*arguments, key);
    if (value == nullptr || value->is_null()) continue;
    // The prefix has to match the one in running_ref_of_output, because the two results are
    // compared as keys. The number 7 and the string "7" both give "running:7".
    return "running:" + (value->is_string() ? std::string(text_of(value)) : json::serialize(*value));
  }
  return std::nullopt;
}

std::optional<std::string> running_ref_of_output(std::string_view output) {
  std::string_view window = output;
  // Only the first 400 bytes are searched, provided the cut falls between two characters; if byte
  // 400 is a UTF-8 continuation byte, the whole output is searched.
  if (output.size() > 400 && (static_cast<unsigned char>(output[400]) & 0xC0) != 0x80) window = output.substr(0, 400);
  for (std::string_view sentence : {"Script running with cell ID ", "Process running with session ID "}) {
    const auto at = window.find(sentence);
    if (at == std::string_view::npos) continue;
    std::string_view rest = window.substr(at + sentence.size());
    std::size_t end = 0;
    while (end < rest.size() && !(rest[end] == ' ' || (rest[end] >= '\t' && rest[end] <= '\r'))) ++end;
    // The sentence was found but no id follows it, so the output does not count as running.
    if (end == 0) return std::nullopt;
    return "running:" + std::string(rest.substr(0, end));
  }
  return std::nullopt;
}

// A failed change shows its stderr, or its stdout when stderr is blank. With neither, or on
// success, the diff is shown instead.
ChatRow file_change_row(std::string id, const json::value& item) {
  const std::string_view status = str(item, "status");
  const bool failed = status == "error" || status == "declined" || status == "failed";
  std::string_view text;
  if (failed) {
    text = str(item, "stderr");
    if (is_blank(text)) text = str(item, "stdout");
    if (is_blank(text)) text = {};
  }
  ChatRow row = tool_row(std::move(id), "File change", text, failed ? "failed" : "ok");
  const Diff diff = file_change_text(item, row.files);
  // attach_diff overwrites the text, so it has to be skipped when the row already holds the
  // failure output.
  if (row.text.empty()) attach_diff(row, diff);
  return row;
}

// Prefers the first entry of parsed_cmd, and uses the last element of the command array only when
// parsed_cmd is missing, empty or not an array.
std::string command_of_item(const json::value& item) {
  if (const json::value* parsed = member(item, "parsed_cmd"); parsed != nullptr && parsed->is_array() &&
                                                              !parsed->get_array().empty()) {
    return std::string(str(parsed->get_array().front(), "cmd"));
  }
  const json::value* command = member(item, "command");
  if (command != nullptr && command->is_array() && !command->get_array().empty())
    return std::string(text_of(&command->get_array().back()));
  return {};
}

void codex_rollout_rows(const json::value& line, ConversationState& state) {
  if (!line.is_object()) return;
  const std::string_view type = str(line, "type");
  const json::value* payload = member(line, "payload");
  if (payload == nullptr || !payload->is_object()) return;
  // Token use needs a time, so a line with an unreadable timestamp leaves the settings alone but
  // can still add rows.
  if (auto time = parse_utc_millis(str(line, "timestamp")))
    daemon::read_codex_token_count(line, state.settings.codex, *time);
  if (type == "response_item")
    response_item(*payload, state);
  else if (type == "event_msg")
    event_msg(*payload, state);
  else if (type == "retained_context" && str(*payload, "type") == "verified_answer")
    verified_answer(*payload, state);
}

}  // namespace corvanel::history
