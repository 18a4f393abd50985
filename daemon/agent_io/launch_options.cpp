/*
 * Builds the text appended to an agent's command line, refusing the whole request at the first
 * part that does not fit. Static checks against the driver's flags come first; only a request
 * naming a model or effort goes on to the slower catalogue lookup. A restart sends its saved
 * preset through the same checks, so a choice that is no longer offered is refused then too.
 */
#include "daemon/agent_io/launch_options.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "base/blocking.hpp"
#include "core/ascii.hpp"
#include "core/shell_quote.hpp"
#include "daemon/agent_io/model_menus.hpp"
#include "daemon/agents/model_catalog.hpp"
#include "daemon/agents/agent_driver.hpp"
#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

namespace {

constexpr std::size_t kMaxModelBytes = 160;

// Needs a non-empty text, as front() is read unasked; the caller tests for that. The first
// character must be a letter or digit, so "-x" cannot pass as another option, while "a/b:c[1]" is
// accepted.
bool valid_model(std::string_view model) {
  if (model.size() > kMaxModelBytes || !ascii::is_alnum(model.front())) return false;
  return std::all_of(model.begin(), model.end(),
                     [](char c) { return ascii::is_alnum(c) || std::string_view("-./:[]_").find(c) != std::string_view::npos; });
}

bool listed(const std::vector<std::string_view>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

Result<LaunchOptions> build_launch_options(std::string_view agent, std::string_view model, std::string_view effort,
                                           std::string_view permission) {
  std::optional<AgentKind> kind = agent_from_key(agent);
  if (!kind || !agent_driver(*kind).launch) return Error("this agent does not support launch options");
  const LaunchFlags& flags = *agent_driver(*kind).launch;
  std::string args;
  if (!model.empty()) {
    if (!valid_model(model)) return Error("invalid model ID");
    args += " --model " + shell_quote(model);
  }
  if (!effort.empty()) {
    // Which efforts are allowed depends on whether a model is named too. The effort is appended
    // unquoted, which holds only because it equals an entry of the driver's list.
    if (!listed(model.empty() ? flags.efforts : flags.efforts_with_model, effort))
      return Error("unsupported reasoning effort");
    args += flags.effort_flag;
    args += effort;
  }
  if (!permission.empty()) {
    if (!listed(flags.permissions, permission)) return Error("unsupported permission mode");
    args += flags.permission_args(permission);
  }
  // Each part brings its own separator, so the result can follow a command directly; empty here
  // means all three texts were empty.
  if (args.empty()) return Error("no launch options were specified");
  return LaunchOptions{.args = std::move(args),
                       .preset = Preset{.model = std::string(model), .effort = std::string(effort),
                                        .permission = std::string(permission)}};
}

boost::asio::awaitable<Result<LaunchOptions>> check_launch_options(HostContext& host, std::string agent,
                                                                   std::string model, std::string effort,
                                                                   std::string permission) {
  auto options = build_launch_options(agent, model, effort, permission);
  // A request for a permission mode alone has nothing to look up in the catalogue.
  if (!options || (model.empty() && effort.empty())) co_return options;
  ModelLookup lookup = model_lookup(host, agent);
  // Captures copies, so the work on the pool does not depend on this coroutine's frame.
  auto check = [lookup = std::move(lookup), agent, model, effort] {
    return check_model_choice(lookup.places, agent, model, effort, lookup.seen);
  };
  // Starts as a failure: if the lookup throws, the exception is dropped and this message refuses
  // the launch.
  Result<void> offered = Error("could not verify local model choices");
  try {
    offered = co_await base::run_blocking(std::move(check));
  } catch (const std::exception&) {
  }
  if (!offered) co_return std::move(offered).error();
  co_return options;
}

boost::asio::awaitable<SessionResult<std::optional<LaunchOptions>>> check_pending_preset(HostContext& host, Term term,
                                                                                         std::string resume) {
  // An empty optional is a success meaning "add no options", distinct from the errors below.
  if (!resume.empty()) co_return std::optional<LaunchOptions>();
  std::optional<Preset> preset = pending_preset(*host.sessions, term.id);
  if (!preset) co_return std::optional<LaunchOptions>();
  if (preset->permission == "acceptEdits") {
    co_return SessionError::launch("start a new terminal to confirm automatic edits again");
  }
  auto options = co_await check_launch_options(host, term.agent, preset->model, preset->effort, preset->permission);
  if (!options) co_return SessionError::launch(options.error().message);
  co_return std::optional<LaunchOptions>(std::move(*options));
}

}  // namespace corvanel::daemon
