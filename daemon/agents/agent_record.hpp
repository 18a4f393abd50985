#pragma once
// The live facts of a terminal's agent besides its state: context-window
// use, and the model, effort and permission mode the agent reports. One
// TermAgentRecord per terminal follows one conversation at a time; Claude
// Code's status line and hooks and opencode's events feed it.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/fwd.hpp>

namespace corvanel::daemon {

// One terminal's context-window use.
struct ContextUse {
  std::optional<std::uint64_t> percent;  // 0 to 100
  std::optional<std::uint64_t> limit;    // at most 2^53 - 1
  std::string session;
  std::optional<std::string> display;
  std::optional<std::string> level;
  std::uint64_t at = 0;
  std::uint64_t updated_at = 0;
  std::uint64_t used = 0;  // 1 to 2^53 - 1
  friend bool operator==(const ContextUse&, const ContextUse&) = default;
};

// An agent's model or effort menu as read from its screen, and as a
// snapshot tells phones about it.
struct ModelMenu {
  std::string menu = "claude-model";
  std::optional<std::string> menu_effort;
  bool can_adjust_effort = false;
  bool session_only = false;
  friend bool operator==(const ModelMenu&, const ModelMenu&) = default;
};

// The agent facts devices receive with the chat; every field optional.
struct AgentSnapshot {
  bool approval_prompt = false;
  std::optional<std::string> codex_target;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> permission;
  std::optional<std::uint64_t> context_percent;
  std::optional<std::uint64_t> context_used;
  std::optional<std::uint64_t> context_limit;
  std::optional<std::uint64_t> context_updated_at;
  std::optional<std::string> context_display;
  std::optional<std::uint64_t> context_at;
  std::optional<double> cost_usd;
  std::optional<std::string> menu_id;
  std::optional<ModelMenu> menu;
  std::optional<std::uint64_t> observed_at;
  friend bool operator==(const AgentSnapshot&, const AgentSnapshot&) = default;

  bool has_facts() const { return model || effort || permission; }
};

// Codex only through a model choice applied from a phone: it has no hooks.
enum class ReportingAgent { none, claude, opencode, codex };

struct TermAgentRecord {
  AgentSnapshot snapshot;
  std::optional<ContextUse> context;
  std::string session;  // the conversation followed; empty when none
  std::uint64_t bound_at = 0;
  // When the menu state in the snapshot was set.
  std::uint64_t menu_at = 0;
  std::uint64_t model_at = 0;
  std::uint64_t started_at = 0;
  bool compacted = false;
  ReportingAgent agent = ReportingAgent::none;
  friend bool operator==(const TermAgentRecord&, const TermAgentRecord&) = default;
};

// What one agent event tells of the conversation: its facts (model, effort,
// permission), its conversation id and whether it starts the conversation.
struct AgentObservation {
  AgentSnapshot facts;
  std::string session;
  bool starts_conversation = false;
};

}  // namespace corvanel::daemon
