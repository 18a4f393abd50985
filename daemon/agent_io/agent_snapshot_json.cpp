/*
 * Turns an agent snapshot into a JSON object in which an unknown value has no key at all, so a
 * reader can tell it from zero or an empty text.
 */
#include "daemon/agent_io/agent_snapshot_json.hpp"

#include <cmath>

namespace corvanel::daemon {

namespace json = boost::json;

namespace {

template <class T>
void put(json::object& out, std::string_view key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

}  // namespace

json::object agent_snapshot_json(const AgentSnapshot& snapshot) {
  json::object out;
  put(out, "contextPercent", snapshot.context_percent);
  put(out, "contextUsed", snapshot.context_used);
  put(out, "contextLimit", snapshot.context_limit);
  put(out, "contextUpdatedAt", snapshot.context_updated_at);
  put(out, "contextAt", snapshot.context_at);
  // Three cases: no cost leaves the key out, a finite one is written as a number, and NaN or
  // infinity becomes null.
  if (snapshot.cost_usd) {
    // JSON has no infinities or NaN.
    if (std::isfinite(*snapshot.cost_usd)) {
      out["costUsd"] = *snapshot.cost_usd;
    } else {
      out["costUsd"] = nullptr;
    }
  }
  put(out, "observedAt", snapshot.observed_at);
  put(out, "codexTarget", snapshot.codex_target);
  put(out, "model", snapshot.model);
  put(out, "effort", snapshot.effort);
  put(out, "permission", snapshot.permission);
  put(out, "contextDisplay", snapshot.context_display);
  put(out, "menuId", snapshot.menu_id);
  // The menu's own keys appear together or not at all, except menuEffort, which may be missing
  // from a menu.
  if (snapshot.menu) {
    put(out, "menuEffort", snapshot.menu->menu_effort);
    out["menu"] = snapshot.menu->menu;
    out["canAdjustEffort"] = snapshot.menu->can_adjust_effort;
    out["sessionOnly"] = snapshot.menu->session_only;
  }
  // Written only when true; readers must take a missing key as false.
  if (snapshot.approval_prompt) out["approvalPrompt"] = true;
  return out;
}

}  // namespace corvanel::daemon
