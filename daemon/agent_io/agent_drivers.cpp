#include "daemon/agent_io/agent_drivers.hpp"

#include "daemon/context/host_context.hpp"
#include "daemon/history/screen_readers.hpp"

namespace corvanel::daemon {

namespace {

std::optional<ScreenQuestion> as_screen_question(std::optional<Question> question) {
  if (!question) return std::nullopt;
  const bool answerable = question->answerable;
  return ScreenQuestion{.shown = std::move(*question), .answerable = answerable};
}

}  // namespace

AgentDrivers own_agent_drivers() {
  AgentDrivers drivers;
  for (AgentKind kind : {AgentKind::codex, AgentKind::claude, AgentKind::opencode}) {
    AgentDriver driver = agent_driver(kind);
    driver.screen_question = [kind](std::string_view screen, std::string_view detail) {
      return as_screen_question(history::screen_question(kind, screen, detail));
    };
    if (kind == AgentKind::opencode) {
      driver.styled_question = [](std::string_view styled) {
        return as_screen_question(history::opencode_screen_question(styled));
      };
    }
    drivers.of(kind) = std::move(driver);
  }
  return drivers;
}

const AgentDrivers& agent_drivers_of(HostContext& host) {
  static const AgentDrivers own = own_agent_drivers();
  return host.agent_drivers ? *host.agent_drivers : own;
}

const AgentDriver& driver_of(HostContext& host, AgentKind kind) { return agent_drivers_of(host).of(kind); }

}  // namespace corvanel::daemon
