#include "daemon/requests/conversations_op.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "daemon/context/host_context.hpp"
#include "daemon/history/past_conversations.hpp"
#include "daemon/terminals/registry.hpp"

namespace corvanel::daemon {

boost::asio::awaitable<OpResult> conversations_op(records::Request request, std::shared_ptr<HostContext> host) {
  AgentDataPaths paths = data_paths_of(*host);
  std::vector<std::string> agents = agent_names(*host->sessions);
  std::string cursor = request.past_cursor.value_or("");
  auto page = co_await history::conversation_history(std::move(paths), std::move(agents), std::move(cursor));
  if (!page) co_return page.error();
  // Without a cursor the first page's entries go bare, as older clients read them.
  if (!request.past_cursor) co_return page.value().at("items");
  co_return std::move(page).value();
}

}  // namespace corvanel::daemon
