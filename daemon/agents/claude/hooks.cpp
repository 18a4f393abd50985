/*
 * Turns one Claude Code hook payload into at most one status update and the session it belongs to,
 * keeping nothing between calls. claude_hook_event picks the case by event name, and small
 * builders make the update soft, firm or forced, which decides how it competes with the status
 * already stored. Missing members and members of another type read as empty, so an odd payload
 * gives less information instead of an error. Only a Stop without its last message goes to disk:
 * stop_text checks the path, reads the file's tail and searches it backwards. The text tests at
 * the end are shared with the screen readers.
 */
#include "daemon/agents/claude/hooks.hpp"

#include <algorithm>
#include <array>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "core/ascii.hpp"
#include "daemon/agents/bounded_read.hpp"
#include "daemon/agents/claude/payload.hpp"
#include "daemon/agents/agent_text.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

// Bounds the shown text alone: claude_tool_summary adds the tool name and the line count on top,
// so its result can be longer.
constexpr std::size_t kEventTextChars = 200;

// The pointer leads into `value` and is valid only as long as that lives unchanged; a missing key
// and a value that is no object both give null.
const json::value* member(const json::value& value, std::string_view key) {
  return value.is_object() ? value.get_object().if_contains(key) : nullptr;
}

// Leaves the soft and force flags at their defaults, between the soft updates of notification and
// the forced ones.
StatusUpdate firm(TermStatus status) { return StatusUpdate{.status = std::move(status)}; }

StatusUpdate working() {
  TermStatus status;
  status.state = AgentState::working;
  return firm(std::move(status));
}

// A default TermStatus stands for idle, without message, options or detail.
StatusUpdate idle() { return firm(TermStatus{}); }

// Stored even when unchanged and over a blocked status.
std::optional<StatusUpdate> forced(std::optional<StatusUpdate> update) {
  // An empty update passes through, so a case that yields no status cannot become a forced one.
  if (update) {
    update->soft = false;
    update->force = true;
  }
  return update;
}

TermStatus permission_prompt(std::string_view msg) {
  TermStatus status = blocked_status("permission", msg);
  status.keys = claude_prompt_keys();
  return status;
}

bool contains_permission(std::string_view message) {
  std::string lower(message);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii::to_lower);
  return lower.find("permission") != std::string::npos;
}

// These updates are soft because the same prompt can also arrive as PreToolUse, PermissionRequest
// or Elicitation with a fuller text, which a general notification must not replace.
std::optional<StatusUpdate> notification(const json::value& payload, const std::string& message) {
  const json::value* type = member(payload, "notification_type");
  std::string_view kind = type && type->is_string() ? std::string_view(type->get_string()) : std::string_view();
  if (kind == "permission_prompt" || kind == "worker_permission_prompt") {
    return StatusUpdate{.status = permission_prompt(message), .soft = true};
  }
  if (kind == "elicitation_dialog" || kind == "elicitation_url_dialog" || kind == "agent_needs_input") {
    return StatusUpdate{.status = blocked_status("question", message), .soft = true};
  }
  // The message wording decides only when no type was given. A payload with some other type gives
  // no status, even if its message mentions a permission.
  if (kind.empty() && contains_permission(message)) {
    return StatusUpdate{.status = permission_prompt(message), .soft = true};
  }
  return std::nullopt;
}

// A question and a plan arrive as permission requests too, but are reported as kind "question",
// since a bare yes or no does not describe them.
std::optional<StatusUpdate> permission_request(const json::value& payload) {
  std::string tool = json_str_or_empty(payload, "tool_name");
  if (tool == "AskUserQuestion") return firm(claude_question_status(payload));
  // Gives the reference below something to bind to when the payload has no tool_input; the string
  // readers then return empty text.
  static const json::value null;
  const json::value* input = member(payload, "tool_input");
  const json::value& tool_input = input ? *input : null;
  if (tool == "ExitPlanMode") {
    return firm(blocked_status("question", claude_plan_summary(json_str_or_empty(tool_input, "plan"))));
  }
  TermStatus status = permission_prompt(claude_tool_summary(tool, tool_input));
  // The message is one line; the detail holds the whole command or the numbered file content, the
  // form that read_claude_approval can compare with the screen.
  status.detail = claude_permission_detail(tool, tool_input);
  return firm(std::move(status));
}

std::string stop_text(const json::value& payload, const std::filesystem::path& claude_folder) {
  std::string last = json_str_or_empty(payload, "last_assistant_message");
  if (!last.empty()) return last;
  // The path comes from the payload, so it is opened only after it has been resolved and found
  // inside the data folder.
  auto path = transcript_inside(json_str_or_empty(payload, "transcript_path"), claude_folder);
  if (!path) return {};
  auto tail = read_file_tail(*path, kStopTextTail);
  return tail ? stop_text_of_tail(*tail) : std::string();
}

// The first string member in byte order of names.
std::string first_string_member(const json::object& object) {
  // Choosing the smallest name makes the result independent of the order of members:
  // {"b":"x","a":"y"} gives "y". Without a string member the text is empty.
  std::optional<std::string_view> best_key;
  std::string_view best;
  for (const auto& [key, value] : object) {
    if (!value.is_string() || (best_key && std::string_view(key) >= *best_key)) continue;
    best_key = std::string_view(key);
    best = value.get_string();
  }
  return std::string(best);
}

// An empty result makes claude_tool_summary fall back to first_string_member, which is how tools
// not listed here get their text.
std::string_view shown_member(std::string_view tool) {
  if (tool == "Bash") return "command";
  if (tool == "Edit" || tool == "Read" || tool == "Write" || tool == "MultiEdit" || tool == "NotebookEdit") {
    return "file_path";
  }
  if (tool == "Glob" || tool == "Grep") return "pattern";
  if (tool == "WebFetch") return "url";
  if (tool == "WebSearch") return "query";
  return {};
}

}  // namespace

std::optional<std::filesystem::path> transcript_inside(std::string_view path, const std::filesystem::path& folder) {
  if (path.empty() || folder.empty()) return std::nullopt;
  std::error_code failed;
  // canonical follows links, removes ".." and fails for a missing file. Both paths are resolved
  // before the comparison, so a link in the folder that leads outside is refused.
  std::filesystem::path file = std::filesystem::canonical(std::filesystem::path(path), failed);
  if (failed) return std::nullopt;
  std::filesystem::path root = std::filesystem::canonical(folder, failed);
  if (failed) return std::nullopt;
  // Compares whole path components, so "/a/claude2/x" is not inside "/a/claude". The folder itself
  // is refused too, as nothing of the file's path is left over.
  auto [rest, inside] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (rest != root.end() || inside == file.end()) return std::nullopt;
  return file;
}

std::string stop_text_of_tail(std::string_view tail) {
  // Walks the lines from the last to the first, with `end` as the exclusive end of the current
  // line. Empty lines and a first line cut off by the tail fail to parse and are passed over.
  std::size_t end = tail.size();
  for (;;) {
    // At end 0 there is nothing to search, and `end - 1` would wrap around.
    std::size_t start = end == 0 ? std::string_view::npos : tail.rfind('\n', end - 1);
    std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = tail.substr(from, end - from);
    boost::system::error_code bad;
    json::value value = json::parse(line, bad);
    const json::value* content = nullptr;
    if (!bad && json_str_or_empty(value, "type") == "assistant") {
      if (const json::value* message = member(value, "message")) content = member(*message, "content");
    }
    if (content && content->is_array()) {
      const json::array& blocks = content->get_array();
      // Blocks are read from the back because the last text is wanted. A message with tool calls
      // or blank text alone sends the walk on to an earlier line.
      for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
        if (json_str_or_empty(*block, "type") != "text") continue;
        const json::value* text = member(*block, "text");
        if (text && text->is_string() && !utf8::trim(text->get_string()).empty()) {
          return std::string(text->get_string());
        }
      }
    }
    if (start == std::string_view::npos) return {};
    end = start;
  }
}

std::string claude_tool_summary(std::string_view tool, const json::value& input) {
  std::string text;
  if (input.is_object()) {
    const json::object& object = input.get_object();
    std::string_view chosen = shown_member(tool);
    const json::value* shown = chosen.empty() ? nullptr : object.if_contains(chosen);
    // The fallback also applies when the preferred member is missing or is not a string.
    text = shown && shown->is_string() ? std::string(shown->get_string()) : first_string_member(object);
  }
  std::size_t line_end = text.find('\n');
  std::string_view first = std::string_view(text).substr(0, line_end);
  if (line_end != std::string::npos && first.ends_with('\r')) first.remove_suffix(1);
  std::string shown_line = shorten_text(first, kEventTextChars);
  // Lines are counted after trimming, so a final line feed adds none: a Bash command "ls\npwd\n"
  // gives "Bash: ls (+1 more line)".
  std::string_view trimmed = utf8::trim(text);
  std::size_t pieces = trimmed.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(trimmed.begin(), trimmed.end(), '\n'));
  std::string suffix;
  if (pieces == 2) suffix = " (+1 more line)";
  if (pieces > 2) suffix = " (+" + std::to_string(pieces - 1) + " more lines)";
  if (shown_line.empty()) return std::string(tool);
  return std::string(tool) + ": " + shown_line + suffix;
}

ClaudeHookOutcome claude_hook_event(const json::value& payload, const std::filesystem::path& claude_folder) {
  ClaudeHookOutcome outcome;
  if (!payload.is_object()) return outcome;
  std::string session = json_str_or_empty(payload, "session_id");
  // Taken before the event is looked at, so an event without a status still tells which
  // conversation it belongs to.
  if (!session.empty()) outcome.session_id = std::move(session);
  std::string message = json_str_or_empty(payload, "message");
  const json::value* name = member(payload, "hook_event_name");
  std::string_view event = name && name->is_string() ? std::string_view(name->get_string()) : std::string_view();

  if (event == "UserPromptSubmit" || event == "PostToolUse" || event == "ElicitationResult") {
    outcome.status = working();
  } else if (event == "PreToolUse") {
    // Asking the user a question means waiting for an answer, so this tool call blocks the
    // terminal instead of marking it as working.
    outcome.status = json_str_or_empty(payload, "tool_name") == "AskUserQuestion"
                         ? firm(claude_question_status(payload))
                         : working();
  } else if (event == "PermissionRequest") {
    outcome.status = forced(permission_request(payload));
  } else if (event == "Notification") {
    outcome.status = notification(payload, message);
  } else if (event == "Elicitation") {
    outcome.status = firm(blocked_status("question", message));
  } else if (event == "Stop") {
    TermStatus done;
    done.state = AgentState::done;
    done.msg = shorten_text(stop_text(payload, claude_folder), kEventTextChars);
    outcome.status = firm(std::move(done));
  } else if (event == "StopFailure") {
    TermStatus failed;
    failed.state = AgentState::error;
    std::string text = json_str_or_empty(payload, "last_assistant_message");
    if (text.empty()) text = json_str_or_empty(payload, "error");
    failed.msg = shorten_text(text, kEventTextChars);
    outcome.status = forced(firm(std::move(failed)));
  } else if (event == "SessionStart") {
    // A start caused by compaction continues the same session, so the terminal keeps the status it
    // had.
    if (json_str_or_empty(payload, "source") != "compact") outcome.status = idle();
  } else if (event == "SessionEnd") {
    outcome.status = idle();
  }
  return outcome;
}

bool is_claude_rule_line(const std::vector<std::string>& lines, std::size_t index) {
  if (index >= lines.size()) return false;
  std::string_view line = lines[index];
  constexpr std::string_view kRule = "\u2500";
  // The first stroke must stand in the first column, but the ten may be spread out, so a rule with
  // a title set into it still counts. An indented one does not.
  if (line.size() < 3 || !line.starts_with(kRule)) return false;
  std::size_t count = 0;
  for (std::size_t at = line.find(kRule); at != std::string_view::npos; at = line.find(kRule, at + kRule.size())) {
    if (++count >= 10) return true;
  }
  return false;
}

bool is_select_model_title(std::string_view text) {
  std::string_view trimmed = utf8::trim(text);
  constexpr std::string_view kTitle = "select model";
  // The size test comes first because std::equal reads as many characters from the title as the
  // text has.
  return trimmed.size() == kTitle.size() &&
         std::equal(trimmed.begin(), trimmed.end(), kTitle.begin(), [](char a, char b) { return ascii::to_lower(a) == b; });
}

std::optional<std::pair<std::string, std::string>> split_at_last_with(std::string_view text) {
  constexpr std::string_view kWith = " with ";
  // The last occurrence counts, so "A with B with high" splits into "A with B" and "high".
  std::size_t at = text.rfind(kWith);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(0, at)), std::string(text.substr(at + kWith.size()))};
}

}  // namespace corvanel::daemon
