/*
 * Applies the rules for changing a terminal's status slot and builds the JSON sent to devices. A
 * new status is first normalised, then compared with the stored one, and written with a later
 * update time only if it counts as a change. That time also serves as a version: an answer is
 * recorded against the exact status a device saw, and marked as sent only while the time still
 * matches. The functions take no lock themselves.
 */
#include "daemon/agents/status_map.hpp"

#include <chrono>
#include <limits>

#include <boost/json.hpp>

namespace corvanel::daemon {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts to the first 499 characters and "…" when longer than 500.
void cut_message(std::string& msg) {
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;
  for (std::size_t i = 0; i < msg.size(); ++i) {
    // Continuation bytes are skipped, so characters are counted and a cut never falls inside one.
    if (is_continuation(msg[i])) continue;
    // Remembers where the 500th character starts. Only a 501st triggers the cut, leaving 499
    // characters plus the ellipsis; a message of exactly 500 stays whole.
    if (chars == kMaxStatusChars - 1) cut = i;
    if (++chars > kMaxStatusChars) {
      msg.resize(cut);
      msg += "\u2026";
      return;
    }
  }
}

std::uint64_t next_time(std::uint64_t previous) {
  // With 1000 stored and a clock at 900 the result is 1001. At the largest value it stays put
  // instead of wrapping to 0.
  std::uint64_t after = previous == std::numeric_limits<std::uint64_t>::max() ? previous : previous + 1;
  return std::max(after, now_ms());
}

// Everything a device's view of the prompt consists of.
bool same_prompt(const TermStatus& a, const TermStatus& b) {
  return a.state == b.state && a.kind == b.kind && a.msg == b.msg && a.options == b.options && a.keys == b.keys &&
         a.detail == b.detail;
}

}  // namespace

std::string_view agent_key(AgentKind kind) {
  // Indexed by the enum's value, so the words must stay in the order of AgentKind.
  constexpr std::string_view keys[] = {"codex", "claude", "opencode"};
  return keys[static_cast<std::size_t>(kind)];
}

std::optional<AgentKind> agent_from_key(std::string_view key) {
  for (auto kind : {AgentKind::codex, AgentKind::claude, AgentKind::opencode}) {
    if (agent_key(kind) == key) return kind;
  }
  return std::nullopt;
}

std::string_view state_name(AgentState state) { return enum_names(state)[static_cast<std::size_t>(state)]; }

const std::array<PromptKeys, 3>& known_prompt_keys() {
  static const std::array<PromptKeys, 3> keys = {
      PromptKeys{"1", "\x1b"},
      PromptKeys{"\r", "\x1b"},
      PromptKeys{"y", "\x1b"},
  };
  return keys;
}

TermStatus blocked_status(std::string_view kind, std::string_view msg) {
  TermStatus status;
  status.state = AgentState::blocked;
  status.kind = std::string(kind);
  status.msg = std::string(msg);
  return status;
}

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

boost::json::object status_json(const TermStatus& status) {
  boost::json::object out;
  // Boost.JSON keeps insertion order, so these statements must stay sorted by key; a new member
  // belongs at its alphabetical place.
  if (status.approval) out["approval"] = *status.approval;
  if (status.keys) out["keys"] = boost::json::object{{"allow", status.keys->allow}, {"deny", status.keys->deny}};
  if (status.kind) out["kind"] = *status.kind;
  if (!status.msg.empty()) out["msg"] = status.msg;
  if (!status.options.empty()) {
    boost::json::array options;
    for (const auto& option : status.options) options.emplace_back(option);
    out["options"] = std::move(options);
  }
  out["state"] = state_name(status.state);
  out["updatedAt"] = status.updated_at;
  return out;
}

bool store_status(std::optional<TermStatus>& slot, TermStatus status, bool force, bool keep_blocked) {
  // Cutting and clearing come before the comparison; otherwise an overlong message would differ
  // from its stored, shortened form on every report.
  cut_message(status.msg);
  if (status.state != AgentState::blocked) {
    status.kind.reset();
    status.options.clear();
    status.keys.reset();
    status.detail.clear();
  }
  status.approval.reset();
  status.approval_sent = false;
  // Tested before `force`, so a forced update with this flag still can't replace a blocked status.
  if (keep_blocked && slot && slot->state == AgentState::blocked) return false;
  if (!slot) {
    status.updated_at = now_ms();
    slot = std::move(status);
    return true;
  }
  // Returning here leaves the slot untouched, including an answer already recorded on this prompt.
  if (!force && same_prompt(*slot, status)) return false;
  status.updated_at = next_time(slot->updated_at);
  slot = std::move(status);
  return true;
}

bool store_status_update(std::optional<TermStatus>& slot, std::optional<StatusUpdate> update) {
  if (!update) return false;
  return store_status(slot, std::move(update->status), update->force, update->soft);
}

std::optional<TermStatus> record_answer(std::optional<TermStatus>& slot, const TermStatus& seen,
                                        const std::optional<std::string>& approval) {
  if (!slot) return std::nullopt;
  TermStatus& entry = *slot;
  // Full equality covers the update time and the answer too, so a device whose view predates
  // another device's answer gets nothing back.
  if (!(entry == seen) || entry.kind != "permission" || !entry.keys) return std::nullopt;
  // Repeating the same answer changes neither the time nor the sent flag, so one already typed
  // isn't marked unsent again. An empty approval clears the recorded one.
  if (entry.approval != approval) {
    entry.updated_at = next_time(entry.updated_at);
    entry.approval = approval;
    entry.approval_sent = false;
  }
  return entry;
}

bool mark_answer_sent(std::optional<TermStatus>& slot, std::uint64_t updated_at, std::string_view approval) {
  if (updated_at == 0 || !slot) return false;
  TermStatus& entry = *slot;
  // The time ties the mark to one recorded answer: if the prompt or answer changed meanwhile, the
  // newer one stays unsent.
  if (entry.updated_at != updated_at || entry.approval_sent || entry.approval != approval) return false;
  entry.approval_sent = true;
  return true;
}

bool acknowledge_finished(std::optional<TermStatus>& slot) {
  if (!slot) return false;
  AgentState state = slot->state;
  if (state != AgentState::done && state != AgentState::error) return false;
  TermStatus idle;
  // The new time is derived from the old status, so it must be read before the slot is
  // overwritten.
  idle.updated_at = next_time(slot->updated_at);
  slot = std::move(idle);
  return true;
}

}  // namespace corvanel::daemon
