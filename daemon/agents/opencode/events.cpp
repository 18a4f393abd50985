#include "daemon/agents/opencode/events.hpp"

#include <algorithm>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/utf8.hpp"
#include "daemon/agents/agent_text.hpp"

namespace corvanel::daemon {

namespace {

namespace json = boost::json;

constexpr std::size_t kCut = 200;

const json::value& null_value() {
  static const json::value none;
  return none;
}

const json::value& member(const json::value& value, std::string_view key) {
  const json::object* object = value.if_object();
  if (!object) return null_value();
  auto found = object->find(key);
  return found == object->end() ? null_value() : found->value();
}

std::string json_text_member(const json::value& value, std::string_view key) {
  const json::value& found = member(value, key);
  return found.is_string() ? std::string(found.get_string()) : std::string();
}

std::vector<std::string> option_labels(const json::value& value) {
  std::vector<std::string> labels;
  const json::array* list = value.if_array();
  if (!list) return labels;
  for (const auto& item : *list) {
    const json::value& label = member(item, "label");
    if (label.is_string()) labels.emplace_back(label.get_string());
  }
  return labels;
}

const json::value& first_element(const json::value& value) {
  const json::array* list = value.if_array();
  return list && !list->empty() ? list->front() : null_value();
}

// A non-negative integer, else 0.
std::uint64_t attempt_of(const json::value& value) {
  if (value.is_uint64()) return value.get_uint64();
  if (value.is_int64() && value.get_int64() >= 0) return static_cast<std::uint64_t>(value.get_int64());
  return 0;
}

std::string cut(std::string_view text) { return utf8::shorten_text(text, kCut); }

bool blank(std::string_view text) { return utf8::trim(text).empty(); }

TermStatus plain_status(AgentState state, std::string msg = {}) {
  TermStatus status;
  status.state = state;
  status.msg = std::move(msg);
  return status;
}

TermStatus question_status(std::string msg, std::vector<std::string> options) {
  TermStatus status = blocked_status("question", msg);
  status.options = std::move(options);
  return status;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

void add_child(OpencodeState& state, std::string id) {
  if (id.empty() || contains(state.children, id)) return;
  if (state.children.size() >= kMaxOpencodeEntries) state.children.erase(state.children.begin());
  state.children.push_back(std::move(id));
}

// Events that only a main session's turn may act on.
bool turn_event(std::string_view type) {
  return type == "session.idle" || type == "session.error" || type == "session.status" ||
         type == "session.text.ended" || type == "session.retry.scheduled" || type == "session.step.first-token" ||
         type.starts_with("session.execution.");
}

TermStatus start_working(OpencodeState& state, const std::string& sid) {
  if (!sid.empty()) state.session = sid;
  state.aborted = false;
  state.failed.reset();
  state.retrying = false;
  state.prompts.clear();
  return plain_status(AgentState::working);
}

TermStatus finish_turn(OpencodeState& state) {
  state.prompts.clear();
  if (state.failed) return plain_status(AgentState::error, *state.failed);
  if (state.aborted) return plain_status(AgentState::idle);
  for (auto id = state.assistant_ids.rbegin(); id != state.assistant_ids.rend(); ++id) {
    auto text = state.texts.find(*id);
    if (text != state.texts.end() && !blank(text->second)) return plain_status(AgentState::done, cut(text->second));
  }
  return plain_status(AgentState::done);
}

std::optional<TermStatus> add_prompt(OpencodeState& state, std::string id, TermStatus status) {
  bool first = state.prompts.empty();
  if (state.prompts.size() >= kMaxOpencodeEntries) state.prompts.erase(state.prompts.begin());
  state.prompts.push_back({std::move(id), status});
  if (first) return status;
  return std::nullopt;
}

TermStatus answer_prompt(OpencodeState& state, std::string_view id) {
  std::erase_if(state.prompts, [&](const OpencodePrompt& prompt) { return prompt.id == id; });
  if (!state.prompts.empty()) return state.prompts.front().status;
  return plain_status(AgentState::working);
}

TermStatus refuse(OpencodeState& state) {
  state.aborted = true;
  state.prompts.clear();
  return plain_status(AgentState::working);
}

TermStatus retry_status(const json::value& attempt, std::string_view message) {
  return plain_status(AgentState::working,
                      "Retrying (attempt " + std::to_string(attempt_of(attempt)) + "): " + std::string(message));
}

std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

TermStatus permission_status(const json::value& props) {
  const json::value& command = member(member(props, "metadata"), "command");
  std::string detail =
      command.is_string() ? std::string(command.get_string()) : opencode_patterns_text(props);
  std::string line = detail.empty() ? std::string() : cut(first_line(detail));
  std::string name = json_text_member(props, "permission");
  if (name.empty()) name = json_text_member(props, "action");
  TermStatus status = blocked_status("permission", line.empty() ? name : name + ": " + line);
  status.keys = known_prompt_keys()[1];
  return status;
}

std::string form_text(const json::value& form, const json::value& field) {
  for (std::string text : {json_text_member(field, "description"), json_text_member(field, "title"),
                           json_text_member(form, "title")}) {
    if (!text.empty()) return text;
  }
  return {};
}

const json::value& props_of(const json::value& event) {
  const json::value& data = member(event, "data");
  if (data.is_object()) return data;
  return member(event, "properties");
}

void note_message(OpencodeState& state, const json::value& info) {
  std::string id = json_text_member(info, "id");
  std::string role = json_text_member(info, "role");
  if (id.empty() || role.empty()) return;
  if (state.roles.size() > kMaxOpencodeEntries) {
    state.roles.clear();
    state.texts.clear();
    state.assistant_ids.clear();
  }
  if (role == "assistant" && !contains(state.assistant_ids, id)) state.assistant_ids.push_back(id);
  state.roles[id] = std::move(role);
}

// An ended text also names its message as the assistant's; a part's text
// does not, and its map is bounded the way the ended texts' list is.
void note_text(OpencodeState& state, std::string id, std::string text, bool adds_id) {
  std::size_t held = adds_id ? state.assistant_ids.size() : state.texts.size();
  if (held > kMaxOpencodeEntries) {
    state.texts.clear();
    state.assistant_ids.clear();
  }
  if (adds_id && !contains(state.assistant_ids, id)) state.assistant_ids.push_back(id);
  state.texts[std::move(id)] = std::move(text);
}

}  // namespace

std::optional<TermStatus> opencode_event(OpencodeState& state, const json::value& event) {
  const json::value& props = props_of(event);
  std::string sid = json_text_member(props, "sessionID");
  const json::value& kind = member(event, "type");
  if (!kind.is_string()) return std::nullopt;
  std::string_view type = kind.get_string();
  if (!state.children.empty() && contains(state.children, sid) && turn_event(type)) return std::nullopt;

  if (type == "session.status") {
    const json::value& status = member(props, "status");
    std::string what = json_text_member(status, "type");
    if (what == "busy") return start_working(state, sid);
    if (what == "idle") return finish_turn(state);
    if (what == "retry") return retry_status(member(status, "attempt"), json_text_member(status, "message"));
    return std::nullopt;
  }
  if (type == "session.execution.started") return start_working(state, sid);
  if (type == "session.idle" || type == "session.execution.succeeded") return finish_turn(state);
  if (type == "session.error") {
    const json::value& error = member(props, "error");
    std::string name = json_text_member(error, "name");
    if (name == "MessageAbortedError") {
      state.aborted = true;
      return std::nullopt;
    }
    std::string text = json_text_member(member(error, "data"), "message");
    state.failed = cut(text.empty() ? name : text);
    return plain_status(AgentState::error, *state.failed);
  }
  if (type == "session.execution.failed") {
    const json::value& error = member(props, "error");
    std::string text = json_text_member(error, "message");
    state.failed = cut(text.empty() ? json_text_member(error, "type") : text);
    return finish_turn(state);
  }
  if (type == "session.execution.interrupted") {
    if (json_text_member(props, "reason") == "superseded") return std::nullopt;
    state.aborted = true;
    return finish_turn(state);
  }
  if (type == "session.retry.scheduled") {
    state.retrying = true;
    return retry_status(member(props, "attempt"), json_text_member(member(props, "error"), "message"));
  }
  if (type == "session.step.first-token") {
    if (!state.retrying) return std::nullopt;
    state.retrying = false;
    return plain_status(AgentState::working);
  }
  if (type == "session.created") {
    const json::value& info = member(props, "info");
    if (!member(info, "parentID").is_null()) add_child(state, json_text_member(info, "id"));
    if (!json_text_member(props, "parentID").empty()) add_child(state, sid);
    return std::nullopt;
  }
  if (type == "message.updated") {
    note_message(state, member(props, "info"));
    return std::nullopt;
  }
  if (type == "message.part.updated") {
    const json::value& part = member(props, "part");
    if (json_text_member(part, "type") == "text")
      note_text(state, json_text_member(part, "messageID"), json_text_member(part, "text"), false);
    return std::nullopt;
  }
  if (type == "session.text.ended") {
    note_text(state, json_text_member(props, "assistantMessageID"), json_text_member(props, "text"), true);
    return std::nullopt;
  }
  if (type == "question.asked") {
    const json::value& question = first_element(member(props, "questions"));
    return add_prompt(state, json_text_member(props, "id"),
                      question_status(json_text_member(question, "question"), option_labels(member(question, "options"))));
  }
  if (type == "form.created") {
    const json::value& form = member(props, "form");
    const json::value& field = first_element(member(form, "fields"));
    return add_prompt(state, json_text_member(form, "id"),
                      question_status(form_text(form, field), option_labels(member(field, "options"))));
  }
  if (type == "permission.asked") return add_prompt(state, json_text_member(props, "id"), permission_status(props));
  if (type == "question.replied") return answer_prompt(state, json_text_member(props, "requestID"));
  if (type == "form.replied") return answer_prompt(state, json_text_member(props, "id"));
  if (type == "permission.replied") {
    if (json_text_member(props, "reply") == "reject") refuse(state);
    return answer_prompt(state, json_text_member(props, "requestID"));
  }
  if (type == "question.rejected" || type == "form.cancelled") return refuse(state);
  return std::nullopt;
}

std::optional<OpencodeContextHint> opencode_context_hint(const json::value& event) {
  if (!event.is_object()) return std::nullopt;
  const json::value& props = props_of(event);
  std::string sid = json_text_member(props, "sessionID");
  const json::value& kind = member(event, "type");
  std::string_view type = kind.is_string() ? std::string_view(kind.get_string()) : std::string_view();
  const json::value& info = member(props, "info");
  if (type == "session.created" && !json_text_member(info, "parentID").empty()) return std::nullopt;
  if (!json_text_member(props, "parentID").empty()) return std::nullopt;
  std::string model;
  if (type == "message.updated") {
    const json::value& id = member(info, "modelID");
    if (json_text_member(info, "role") != "assistant" || !id.is_string()) return std::nullopt;
    model = id.get_string();
  } else if (type == "session.created") {
    const json::value& named = member(props, "model");
    const json::value& inner = member(info, "model");
    if (named.is_string()) {
      model = named.get_string();
    } else if (inner.is_string()) {
      model = inner.get_string();
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return OpencodeContextHint{label_check(model), sid, type == "session.created"};
}

}  // namespace corvanel::daemon
