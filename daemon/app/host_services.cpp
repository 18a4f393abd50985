#include "daemon/app/host_services.hpp"

#include <utility>

#include "daemon/serving/hello.hpp"

namespace corvanel::daemon {

HostServices serving_host_services(std::shared_ptr<const ServingServices> services) {
  HostServices host = default_host_services();
  // Only the daemon's own user reaches attach.sock, so every device key is
  // admitted there: the admission check is the relay's.
  host.serve_local = [services = std::move(services)](std::shared_ptr<HostContext> ctx, const Key& host_private,
                                                      std::shared_ptr<const AdmitDevice>, base::Clock& clock) {
    return local_connection_server(std::move(ctx), host_private, services, clock);
  };
  return host;
}

}  // namespace corvanel::daemon
