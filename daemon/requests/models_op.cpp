/*
 * Answers with the model choices of one agent, or an empty array when the agent is unnamed or not
 * among this computer's agents. The lookup is prepared first, and the catalogue is then read
 * through `run_blocking`.
 */
#include "daemon/requests/models_op.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include <boost/json/array.hpp>

#include "base/blocking.hpp"
#include "daemon/agent_io/model_menus.hpp"
#include "daemon/agents/model_catalog.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/terminals/registry.hpp"

namespace corvanel::daemon {

boost::asio::awaitable<OpResult> models_op(records::Request request, std::shared_ptr<HostContext> host) {
  std::vector<std::string> agents = agent_names(*host->sessions);
  const std::string& agent = request.agent;
  if (agent.empty() || std::find(agents.begin(), agents.end(), agent) == agents.end()) {
    co_return boost::json::value(boost::json::array());
  }
  ModelLookup lookup = model_lookup(*host, agent);
  // The closure owns its lookup and agent name, so it needs neither the host nor this coroutine's
  // locals.
  auto read = [lookup = std::move(lookup), agent] { return model_choices_json(lookup.places, agent, lookup.seen); };
  // This error remains the answer if the blocking call throws.
  Result<boost::json::value> catalog = Error("could not read local model choices");
  try {
    catalog = co_await base::run_blocking(std::move(read));
  } catch (const std::exception&) {
  }
  if (!catalog) co_return std::move(catalog).error();
  co_return std::move(catalog).value();
}

}  // namespace corvanel::daemon
