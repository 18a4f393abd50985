/*
 * Guards changes made through an agent's model menu, and keeps the model lists and settings seen
 * along the way. A menu is read from the screen and bound to its conversation in a snapshot; a
 * later request must name the kept menu's id, and a snapshot rebuilt from the current screen must
 * still equal the kept one. Model lists stored per terminal are shared between terminals of the
 * same agent until they expire.
 */
#include "daemon/agent_io/model_menus.hpp"

#include <mutex>
#include <utility>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "daemon/agents/agent_driver.hpp"

namespace corvanel::daemon {

namespace {

constexpr auto kModelListLife = std::chrono::seconds(900);
constexpr std::string_view kMenuChanged = "the model menu changed; check the current selection";

// The next whitespace-separated word (Unicode white space), from `at` on.
std::string_view next_word(std::string_view text, std::size_t& at) {
  auto space_at = [&](std::size_t i, std::size_t& length) {
    utf8::CodePoint c = utf8::next(text, i);
    length = c.length;
    return utf8::is_white_space(c.value);
  };
  // For " /model x" from 0, the first call returns "/model" and leaves `at` at 7; the second
  // returns "x". At the end of the text the word is empty.
  std::size_t length = 0;
  while (at < text.size() && space_at(at, length)) at += length;
  std::size_t start = at;
  while (at < text.size() && !space_at(at, length)) at += length;
  return text.substr(start, at - start);
}

}  // namespace

std::optional<ModelMenu> read_model_menu(const AgentDrivers& drivers, AgentKind agent, std::string_view screen,
                                         const std::optional<Question>& question) {
  return drivers.of(agent).model_menu(screen, question);
}

MenuSnapshot menu_snapshot(const LiveConversation& target, ModelMenu menu,
                           const std::optional<Question>& question) {
  // Without a confirmed session and a question on screen, effort and session-only changes are
  // switched off, since they could not be tied to a certain conversation.
  if (!target.confirmed || !question || target.session.empty()) {
    menu.can_adjust_effort = false;
    menu.session_only = false;
  }
  return MenuSnapshot{.menu = std::move(menu),
                      .session = target.session,
                      .question = question,
                      .since = target.since,
                      .agent = target.agent};
}

Result<ModelMenu> check_menu_unchanged(const TerminalRecord* record, const AgentDrivers& drivers,
                                       const LiveConversation& target, std::string_view screen,
                                       const std::optional<Question>& question, std::string_view menu_id) {
  if (menu_id.empty()) return fail("use an updated app or the terminal to change model settings");
  auto menu = read_model_menu(drivers, target.agent, screen, question);
  if (!menu) return fail(std::string(kMenuChanged));
  MenuSnapshot now = menu_snapshot(target, std::move(*menu), question);
  // A matching id is not enough: the screen may have moved on since the menu was shown, so the
  // fresh snapshot must match as well.
  if (!record || !record->menu || record->menu->id != menu_id || !(record->menu->snapshot == now)) {
    return fail(std::string(kMenuChanged));
  }
  return std::move(now.menu);
}

std::vector<std::string> latest_model_list(TerminalRecords& records, std::string_view agent,
                                           std::chrono::steady_clock::time_point now) {
  std::optional<AgentKind> kind = agent_from_key(agent);
  if (!kind || !agent_driver(*kind).keeps_model_lists) return {};
  const ModelList* newest = nullptr;
  // Takes the records as mutable because expired lists are dropped on the way, for whichever
  // agent, as age is tested first. A list 900 s old goes; one of 899 s stays.
  for (auto& [id, record] : records.by_id) {
    if (!record.model_list) continue;
    // A list stored in the future stays.
    if (record.model_list->stored_at <= now && now - record.model_list->stored_at >= kModelListLife) {
      record.model_list.reset();
      continue;
    }
    if (record.model_list->agent != *kind) continue;
    // On equal times the record visited later wins. The pointer stays valid, since each record is
    // visited once and only expired lists are reset.
    if (!newest || record.model_list->stored_at >= newest->stored_at) newest = &*record.model_list;
  }
  return newest ? newest->models : std::vector<std::string>();
}

// Both times are set to `now`, and the old snapshot and context are cleared so that an earlier
// conversation's values do not show under the new session.
void reset_agent_record(TermAgentRecord& record, const LiveConversation& target, std::uint64_t now) {
  record.agent = agent_driver(target.agent).reporter;
  record.session = target.session;
  record.menu_at = now;
  record.model_at = now;
  record.snapshot = AgentSnapshot{};
  record.context.reset();
}

// "/effort" counts even alone, while "/model" needs an argument: "/Model x" is true, "/model" and
// "/modelx x" are false.
bool is_defaults_command(std::string_view text) {
  std::size_t at = 0;
  std::string first = ascii::lowered(next_word(text, at));
  if (first == "/effort") return true;
  if (first == "/model" || first == "/models") return !next_word(text, at).empty();
  return false;
}

bool is_own_answer_choice(const AgentDrivers& drivers, AgentKind agent, std::string_view row) {
  return drivers.of(agent).own_answer_row(row);
}

ModelLookup model_lookup(HostContext& host, std::string_view agent) {
  ModelLookup lookup;
  lookup.places.paths = data_paths_of(host);
  // Held through the search, which may drop expired lists from the records.
  std::lock_guard lock(host.terminals.mutex);
  lookup.seen = latest_model_list(host.terminals.value, agent, host.sessions->clock().now());
  return lookup;
}

}  // namespace corvanel::daemon
