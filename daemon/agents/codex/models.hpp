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
#include "daemon/agents/model_choices.hpp"
#include "daemon/agents/question.hpp"

namespace corvanel::daemon {

inline constexpr std::size_t kCodexConfigLimit = 2 << 20;
inline constexpr std::size_t kCodexCacheLimit = 32 << 20;

// Codex's order, then the models its own menu showed (`seen`, their names)
// that are not listed yet; entries pass push_model_choice's rules.
Result<ModelCatalog> list_codex_models(const AgentDataPaths& paths, const std::vector<std::string>& seen = {});

// Nothing when Codex lists this model with this effort.
Result<void> check_codex_pair(const AgentDataPaths& paths, std::string_view model, std::string_view effort);

// The names of the models a Codex model menu shows. Offline, or before it
// has fetched its list, Codex writes no models_cache.json: the menu of its
// own built-in models is then all there is to offer.
std::vector<std::string> codex_menu_models(const Question& question);

// The id Codex writes to config.toml for a model it names on its menu:
// "GPT-6.1 Terra" is "gpt-6.1-terra".
std::string codex_model_id(std::string_view name);

// "model" or "effort" for a title line of Codex's menus.
std::optional<std::string_view> codex_menu_kind(std::string_view line);

}  // namespace corvanel::daemon
