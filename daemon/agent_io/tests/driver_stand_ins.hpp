#pragma once
// The agents' own drivers with some readers stood in for, as a host takes
// them: the question reader for every agent at once, the model-menu reader
// for the agents that have model menus.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "daemon/agent_io/agent_drivers.hpp"

namespace corvanel::daemon {

struct DriverStandIns {
  AgentDrivers drivers = own_agent_drivers();

  AgentDriver& of(AgentKind kind) { return drivers.of(kind); }

  DriverStandIns& questions(std::function<std::optional<ScreenQuestion>(std::string_view, std::string_view)> read) {
    for (AgentDriver& driver : drivers.all) driver.screen_question = read;
    return *this;
  }

  DriverStandIns& model_menus(
      std::function<std::optional<ModelMenu>(std::string_view, const std::optional<Question>&)> read) {
    for (AgentKind kind : {AgentKind::claude, AgentKind::codex}) drivers.of(kind).model_menu = read;
    return *this;
  }

  std::shared_ptr<const AgentDrivers> shared() const { return std::make_shared<const AgentDrivers>(drivers); }
};

}  // namespace corvanel::daemon
