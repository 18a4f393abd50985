#include "daemon/agents/model_catalog.hpp"

#include <algorithm>

#include <boost/json/array.hpp>

#include "daemon/agents/agent_driver.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

constexpr std::string_view kNotListed = "this model is no longer listed; refresh the model picker";
constexpr std::string_view kEffortGone = "this reasoning effort is no longer available for the selected model";

Result<void> effort_in(const std::vector<std::string>& list, std::string_view effort) {
  if (std::find(list.begin(), list.end(), effort) != list.end()) return {};
  return fail(std::string(kEffortGone));
}

}  // namespace

Result<ModelCatalog> list_model_choices(const ModelSettingsPlaces& places, std::string_view agent,
                                        const std::vector<std::string>& seen) {
  std::optional<AgentKind> kind = agent_from_key(agent);
  if (!kind || !agent_driver(*kind).model_catalog) return ModelCatalog{};
  return agent_driver(*kind).model_catalog(places, seen);
}

Result<json::value> model_choices_json(const ModelSettingsPlaces& places, std::string_view agent,
                                       const std::vector<std::string>& seen) {
  auto catalog = list_model_choices(places, agent, seen);
  if (!catalog) return std::move(catalog).error();
  json::array list;
  for (const ModelChoice& choice : *catalog) list.push_back(serialize_model_choice(choice));
  return json::value(std::move(list));
}

Result<void> check_model_choice(const ModelSettingsPlaces& places, std::string_view agent, std::string_view model,
                                std::string_view effort, const std::vector<std::string>& seen) {
  const std::vector<std::string>& defaults = default_efforts(agent);
  if (model.empty()) return effort.empty() ? Result<void>() : effort_in(defaults, effort);
  auto catalog = list_model_choices(places, agent, seen);
  if (!catalog) return std::move(catalog).error();
  auto entry = std::find_if(catalog->begin(), catalog->end(), [&](const ModelChoice& c) { return c.id == model; });
  if (entry == catalog->end()) return fail(std::string(kNotListed));
  if (effort.empty()) return {};
  return effort_in(entry->efforts ? *entry->efforts : defaults, effort);
}

}  // namespace corvanel::daemon
