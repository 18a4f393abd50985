#pragma once
// The model catalogues offered to devices: one entry type with its id rules,
// the safety test every shown text passes (nothing that looks like a path,
// an account or a secret reaches a phone), the bounded read of the agents'
// settings files, and the `models` answer and the check of a chosen model
// and effort. Blocking (files are read on every call): callers run them on
// the blocking pool.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/result.hpp"
#include "daemon/agents/data_paths.hpp"

namespace corvanel::daemon {

inline constexpr std::size_t kModelCatalogLimit = 96;
inline constexpr std::string_view kModelSettingsUnreadable = "could not read local model settings";

struct ModelChoice {
  std::string id;
  std::string name;
  // None: the agent's default list applies; empty: the model takes no effort.
  std::optional<std::vector<std::string>> efforts;
  friend bool operator==(const ModelChoice&, const ModelChoice&) = default;
};
using ModelCatalog = std::vector<ModelChoice>;

bool is_safe_model_text(std::string_view text);

// Appends when the id is well formed, safe and new and the list has room; an
// unsafe label is replaced by the id.
void push_model_choice(ModelCatalog& catalog, std::string_view id, std::string_view label,
                       std::optional<std::vector<std::string>> efforts);

// The file's text; nothing when it does not exist; links followed.
Result<std::optional<std::string>> read_model_settings_file(const std::filesystem::path& path, std::size_t limit);

const std::vector<std::string>& default_efforts(std::string_view agent);

boost::json::value serialize_model_choice(const ModelChoice& choice);

// Where a terminal's agent looks for its settings besides AgentDataPaths:
// the terminal's folder (project settings up to "/") and the machine's
// managed settings.
struct ModelSettingsPlaces {
  AgentDataPaths paths;
  std::filesystem::path working_folder;  // empty: no project settings
  std::filesystem::path managed = "/etc/claude-code";
};

// The first twelve bytes read "select model" in any ASCII case.
bool starts_with_select_model(std::string_view line);

}  // namespace corvanel::daemon
