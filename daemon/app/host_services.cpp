#include "daemon/app/host_services.hpp"

#include <utility>

#include "daemon/agents/opencode/plugin_install.hpp"
#include "daemon/serving/hello.hpp"
#include "daemon/serving/team_hello.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

HostServices serving_host_services(std::shared_ptr<const ServingServices> services) {
  HostServices host = default_host_services();
  // Only the daemon's own user reaches attach.sock, so every device key is
  // admitted there: the admission check is the relay's.
  host.serve_local = [services](std::shared_ptr<HostContext> ctx, const noise::StaticKey& host_key,
                                                      std::shared_ptr<const AdmitDevice>, base::Clock& clock) {
    return local_connection_server(std::move(ctx), host_key, services, clock);
  };
  host.take_relay_dials = [services](asio::any_io_executor executor, std::shared_ptr<HostContext> ctx,
                                     RelayHostLink link, std::shared_ptr<const AdmitDevice> admit,
                                     net::RelayDialer dialer) {
    auto dials = std::make_shared<const RelayDials>(
        RelayDials{std::move(link), std::move(admit), std::move(ctx), services, std::move(dialer)});
    return personal_relay_dial(std::move(executor), std::move(dials));
  };
  host.take_team_dials = [services](asio::any_io_executor executor, std::shared_ptr<HostContext> ctx,
                                    RelayHostLink link, std::shared_ptr<const TeamShared> team,
                                    net::RelayDialer dialer) {
    auto dials = std::make_shared<const TeamDials>(
        TeamDials{std::move(link), std::move(team), std::move(ctx), services, std::move(dialer)});
    return team_relay_dial(std::move(executor), std::move(dials));
  };
  return host;
}

AgentInstaller opencode_agent() {
  return {.name = "opencode",
          .install = [](const HomePaths& paths, const std::optional<std::filesystem::path>&) -> Result<std::string> {
            auto script = install_opencode_plugin(paths);
            if (!script) return std::move(script).error();
            return sh_command_for(*script);
          }};
}

}  // namespace corvanel::daemon
