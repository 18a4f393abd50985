/*
 * Turns single rollout records into updates of the caller's AgentSnapshot. The record's type picks
 * the branch: token counts fill the three context fields, a compaction clears them, and settings
 * records replace model, effort and permission. No state is kept here, so the order of the records
 * matters: a settings record that names another model wipes what earlier token counts stored.
 */
#include "daemon/agents/codex/rollout.hpp"

#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "daemon/agents/agent_text.hpp"

namespace corvanel::daemon {

namespace {

namespace json = boost::json;

// Takes null and gives null, so lookups can be nested without a check at each step: a missing
// "info" makes the whole chain below it null.
const json::value* member(const json::value* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  return value->as_object().if_contains(key);
}

const json::string* text_member(const json::value* value, std::string_view key) {
  const json::value* found = member(value, key);
  return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

// A non-negative JSON integer; a fraction such as 12.0 is not one.
std::optional<std::uint64_t> count(const json::value* value) {
  if (value == nullptr) return std::nullopt;
  // Boost.JSON parses an integer as int64 when it fits and as uint64 only above that, so both
  // kinds have to be tested.
  if (value->is_uint64()) return value->as_uint64();
  if (value->is_int64() && value->as_int64() >= 0) return static_cast<std::uint64_t>(value->as_int64());
  return std::nullopt;
}

std::optional<std::string> label_of(const json::value* payload, std::string_view key) {
  const json::string* text = text_member(payload, key);
  if (text == nullptr) return std::nullopt;
  return label_check(std::string_view(text->data(), text->size()));
}

bool apply_token_count(const json::value* payload, AgentSnapshot& snapshot) {
  const json::string* kind = text_member(payload, "type");
  if (kind == nullptr || *kind != "token_count") return false;
  const json::value* info = member(payload, "info");
  auto used = count(member(member(info, "last_token_usage"), "total_tokens"));
  auto window = count(member(info, "model_context_window"));
  // Checked before anything is written, so a rejected count leaves the old numbers in place. A
  // zero window would divide by zero, and more used than the window holds would pass 100 percent.
  if (!used || !window || *window == 0 || *window < *used) return false;
  snapshot.context_used = *used;
  snapshot.context_limit = *window;
  // The product is taken in 128 bits because used * 100 can overflow 64. The division rounds down:
  // 50000 of 272000 gives 18.
  snapshot.context_percent =
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(*used) * 100 / *window);
  return true;
}

// A turn's context names the effort "effort"; the settings a thread took
// between turns (`thread_settings_applied`) name it "reasoning_effort".
bool apply_settings(const json::value* fields, std::string_view effort_key, AgentSnapshot& snapshot) {
  auto model = label_of(fields, "model");
  if (!model) return false;
  // Context numbers measured against another model's window must not outlive the switch. With the
  // same model they stay.
  if (!snapshot.model || *snapshot.model != *model) snapshot = AgentSnapshot{};
  snapshot.model = std::move(model);
  // Assigned even when the record has no such label, so an old effort or permission is cleared
  // rather than kept.
  snapshot.effort = label_of(fields, effort_key);
  snapshot.permission = label_of(fields, "approval_policy");
  return true;
}

bool apply_thread_settings(const json::value* payload, AgentSnapshot& snapshot) {
  const json::string* kind = text_member(payload, "type");
  if (kind == nullptr || *kind != "thread_settings_applied") return false;
  return apply_settings(member(payload, "thread_settings"), "reasoning_effort", snapshot);
}

}  // namespace

void read_codex_token_count(const json::value& record, AgentSnapshot& snapshot, std::uint64_t at_ms) {
  const json::string* type = text_member(&record, "type");
  if (type == nullptr) return;
  const json::value* payload = member(&record, "payload");
  bool changed = false;
  if (*type == "event_msg") {
    changed = apply_token_count(payload, snapshot) || apply_thread_settings(payload, snapshot);
  } else if (*type == "compacted") {
    // The old count no longer describes the shortened conversation; the fields stay unset until
    // the next token count.
    snapshot.context_percent.reset();
    snapshot.context_used.reset();
    snapshot.context_limit.reset();
    changed = true;
  } else if (*type == "turn_context") {
    changed = apply_settings(payload, "effort", snapshot);
  }
  if (changed) snapshot.observed_at = at_ms;
}

}  // namespace corvanel::daemon
