#pragma once
// The checks around the model menus phones drive: a picker key is pressed
// only while the menu on the screen is the one the phone was sent, the
// newest Claude Code model list, and the typed commands and choice rows
// that stand for changing defaults or typing one's own answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "daemon/agents/model_choices.hpp"
#include "daemon/context/agent_typing.hpp"
#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

// The agent's driver's reader.
std::optional<ModelMenu> read_model_menu(const AgentDrivers& drivers, AgentKind agent, std::string_view screen,
                                         const std::optional<Question>& question);

// What identifies a menu: its effort and session-only flags count only for
// a confirmed conversation with a question on the screen.
MenuSnapshot menu_snapshot(const LiveConversation& target, ModelMenu menu, const std::optional<Question>& question);

// The menu now on the screen, when it is the one last sent under `menu_id`.
// The caller holds the records' lock.
Result<ModelMenu> check_menu_unchanged(const TerminalRecord* record, const AgentDrivers& drivers,
                                       const LiveConversation& target, std::string_view screen,
                                       const std::optional<Question>& question, std::string_view menu_id);

// The newest list of any terminal that the agent's menu showed, after
// dropping lists 900 s old or older; empty for agents without a model menu.
// The caller holds the records' lock.
std::vector<std::string> latest_model_list(TerminalRecords& records, std::string_view agent,
                                           std::chrono::steady_clock::time_point now);

// The agents' record places and the newest model list the agent's menu
// showed, copied out under their locks.
struct ModelLookup {
  ModelSettingsPlaces places;
  std::vector<std::string> seen;
};
ModelLookup model_lookup(HostContext& host, std::string_view agent);

// Starts the record afresh for the conversation a new model choice was
// applied to: the snapshot and context use go, its start time and
// compacted flag stay. The caller holds the records' lock.
void reset_agent_record(TermAgentRecord& record, const LiveConversation& target, std::uint64_t now);

// "/model <name>", "/models <name>" or "/effort ...".
bool is_defaults_command(std::string_view text);

// Codex's "None of the above", or Claude Code's choice for typing one's own.
bool is_own_answer_choice(const AgentDrivers& drivers, AgentKind agent, std::string_view row);

}  // namespace corvanel::daemon
