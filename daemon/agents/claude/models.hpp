#pragma once
// Claude Code's half of the model catalogue: built from every settings file
// Claude Code itself would load (the managed file and its drop-ins, project
// files from the terminal's folder up, the user's files), so that pinned and
// environment models, picker rows, allow and deny lists, effort ceilings
// and overrides of all of them are honoured.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "daemon/agents/model_choices.hpp"
#include "daemon/records/claude.hpp"

namespace corvanel::daemon {

inline constexpr std::size_t kClaudeSettingsLimit = 2097152;
inline constexpr std::size_t kClaudeSettingsListLimit = 512;

// A missing file reads as the empty record.
Result<records::Claude> read_claude_settings(const std::filesystem::path& path);

// The settings files in order of precedence, highest first.
Result<std::vector<std::filesystem::path>> claude_settings_files(const ModelSettingsPlaces& places);

bool claude_models_overridden(const records::Env& env);
int model_max_effort(const records::Claude& record, std::string_view id);
bool claude_model_allowed(const records::Claude& record, std::string_view requested, std::string_view resolved);
std::string claude_model_family(std::string_view id);
std::string canonical_claude_model(std::string_view id);
std::string claude_model_label(std::string_view id);
struct FamilyModel {
  std::string model;
  std::string name;
};
FamilyModel env_model_for_family(const records::Claude& record, std::string_view family);

// `records` in order of precedence, highest first.
ModelCatalog claude_catalog(const std::vector<records::Claude>& records, const std::vector<std::string>& seen);
Result<ModelCatalog> list_claude_models(const ModelSettingsPlaces& places, const std::vector<std::string>& seen);

}  // namespace corvanel::daemon
