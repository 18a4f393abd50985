#pragma once
// The models Codex itself would offer on this computer: its config.toml
// (profiles, provider, forced sign-in method) and its models_cache.json
// (models, labels, reasoning efforts), read again on every call. Also the
// check before a live switch and the menu title test of the screen reader.
// Blocking: callers run them on the blocking pool.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "daemon/agents/data_paths.hpp"

namespace corvanel::daemon {

inline constexpr std::size_t kCodexCatalogLimit = 96;
inline constexpr std::size_t kCodexConfigLimit = 2 << 20;
inline constexpr std::size_t kCodexCacheLimit = 32 << 20;

// One catalogue entry: id, label (empty: the id is shown) and the efforts
// the model lists (none: Codex's default list applies).
struct CodexModel {
  std::string id;
  std::string name;
  std::optional<std::vector<std::string>> efforts;
  friend bool operator==(const CodexModel&, const CodexModel&) = default;
};

// At most kCodexCatalogLimit entries with distinct ids, in Codex's order.
Result<std::vector<CodexModel>> list_codex_models(const AgentDataPaths& paths);

// Nothing when Codex lists this model with this effort.
Result<void> check_codex_pair(const AgentDataPaths& paths, std::string_view model, std::string_view effort);

// "model" or "effort" for a title line of Codex's menus.
std::optional<std::string_view> codex_menu_kind(std::string_view line);

}  // namespace corvanel::daemon
