#include "daemon/agents/claude/context.hpp"

#include <cmath>

#include <boost/json/value.hpp>

#include "core/ascii.hpp"
#include "daemon/agents/claude/payload.hpp"
#include "daemon/agents/agent_text.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

constexpr std::uint64_t kLargestExact = 9007199254740991;  // 2^53 - 1

const json::value* member(const json::value& value, std::string_view key) {
  return value.is_object() ? value.get_object().if_contains(key) : nullptr;
}

// A JSON integer, not negative; fractions and other kinds are none.
std::optional<std::uint64_t> whole(const json::value* value) {
  if (!value) return std::nullopt;
  if (value->is_uint64()) return value->get_uint64();
  if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint64_t>(value->get_int64());
  return std::nullopt;
}

bool simple_id(const json::value* value) {
  if (!value || !value->is_string()) return false;
  std::string_view text = value->get_string();
  if (text.empty() || text.size() > 100) return false;
  for (char c : text) {
    if (!ascii::is_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

std::optional<std::string> checked_label(const json::value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return label_check(value->get_string());
}

}  // namespace

std::optional<ContextUse> parse_claude_context(const json::value& record, std::uint64_t now) {
  const json::value* session = member(record, "session_id");
  if (!simple_id(session)) return std::nullopt;
  auto used = whole(member(record, "used"));
  if (!used || *used < 1 || *used > kLargestExact) return std::nullopt;
  ContextUse use;
  use.session = std::string(session->get_string());
  use.used = *used;
  if (auto percent = whole(member(record, "percent")); percent && *percent <= 100) use.percent = percent;
  auto limit = whole(member(record, "limit"));
  if (use.percent && limit && *limit <= kLargestExact && *limit >= *used) {
    double q = static_cast<double>(*used) * 100.0 / static_cast<double>(*limit);
    auto p = static_cast<double>(*use.percent);
    if (p == std::round(q) || p == std::floor(q)) use.limit = limit;
  }
  use.display = checked_label(member(record, "display"));
  use.level = checked_label(member(record, "level"));
  use.at = now;
  use.updated_at = now;
  return use;
}

std::optional<ContextUse> claude_context_from_hook(const json::value& payload, std::uint64_t now) {
  std::string source = json_str_or_empty(payload, "source");
  if (source != "fork" && source != "resume") return std::nullopt;
  auto copied = [&](std::string_view key) {
    const json::value* found = member(payload, key);
    return found ? *found : json::value(nullptr);
  };
  json::object record{{"session_id", copied("session_id")}, {"used", copied("context_tokens")}};
  return parse_claude_context(record, now);
}

std::optional<AgentObservation> claude_hook_observation(const json::value& payload) {
  if (!payload.is_object()) return std::nullopt;
  AgentObservation observed;
  observed.starts_conversation = json_str_or_empty(payload, "hook_event_name") == "SessionStart";
  if (auto model = checked_label(member(payload, "model")); model && !model->starts_with('<')) {
    observed.facts.model = std::move(model);
  }
  if (const json::value* effort = member(payload, "effort"); effort && effort->is_object()) {
    observed.facts.effort = checked_label(member(*effort, "level"));
  }
  observed.facts.permission = checked_label(member(payload, "permission_mode"));
  observed.session = json_str_or_empty(payload, "session_id");
  if (!observed.starts_conversation && !observed.facts.has_facts()) return std::nullopt;
  return observed;
}

void claude_context_event(TermAgentRecord& record, ReportingAgent agent, const json::value& event,
                          const std::optional<AgentObservation>& observation, std::uint64_t now) {
  if (agent == ReportingAgent::none || !observation || observation->session.empty()) return;
  const AgentObservation& seen = *observation;
  bool follows = !seen.starts_conversation && record.agent == agent && record.session == seen.session;
  bool compact = json_str_or_empty(event, "source") == "compact";
  if (!follows) {
    std::optional<ContextUse> kept;
    // A status-line use stored before the conversation's first hook stays.
    if (agent == ReportingAgent::claude && record.agent == ReportingAgent::none && !compact && record.context &&
        record.context->session == seen.session) {
      kept = record.context;
    }
    record.snapshot = AgentSnapshot{};
    record.context = std::move(kept);
    record.session = seen.session;
    record.bound_at = 0;
    record.model_at = 0;
    record.started_at = 0;
    record.compacted = false;
    record.agent = agent;
    if (agent == ReportingAgent::claude && seen.starts_conversation) {
      record.started_at = record.context ? std::min(record.context->at, now) : now;
      record.compacted = compact;
      if (!record.context) record.context = claude_context_from_hook(event, now);
    }
  }
  if (!seen.facts.has_facts()) return;
  if (seen.facts.model) {
    record.snapshot.model = seen.facts.model;
    record.model_at = now;
  }
  if (seen.facts.effort) record.snapshot.effort = seen.facts.effort;
  if (seen.facts.permission) record.snapshot.permission = seen.facts.permission;
  record.snapshot.observed_at = now;
}

}  // namespace corvanel::daemon
