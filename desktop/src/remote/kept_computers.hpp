#pragma once
// The monitor's view of the kept computers: those the signed-in account can
// see, the connections windows hold open to them, and a connection of a
// watcher's own, made with the same renewal, checks and time limit as a
// window's, without the hello, the direct path or route notices.

#include "desktop/src/monitor/computers.hpp"
#include "desktop/src/remote/open.hpp"

namespace corvanel::desktop {

class KeptComputers final : public Computers {
 public:
  explicit KeptComputers(Reach reach) : reach_(std::move(reach)) {}

  boost::asio::awaitable<std::vector<VisibleMachine>> visible_machines() override;
  base::WatchReceiver<OpenConnections> open_connections() override { return reach_.machines.connections(); }
  bool is_team(std::string_view id) const override;
  boost::asio::awaitable<std::optional<net::Session>> connect_machine(std::string id) override;

 private:
  Reach reach_;
};

}  // namespace corvanel::desktop
