#pragma once
// The model catalogue of a terminal's agent, read through its driver, and
// the check of a chosen model and effort against it.

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/result.hpp"
#include "daemon/agents/model_choices.hpp"

namespace corvanel::daemon {

// By agent word: the catalogue its driver reads, empty for an agent with none. `seen` is the newest list the agent's model menu showed.
Result<ModelCatalog> list_model_choices(const ModelSettingsPlaces& places, std::string_view agent,
                                        const std::vector<std::string>& seen);
Result<boost::json::value> model_choices_json(const ModelSettingsPlaces& places, std::string_view agent,
                                              const std::vector<std::string>& seen);
// Nothing when the model and effort are still offered, else the reason.
Result<void> check_model_choice(const ModelSettingsPlaces& places, std::string_view agent, std::string_view model,
                                std::string_view effort, const std::vector<std::string>& seen);

}  // namespace corvanel::daemon
