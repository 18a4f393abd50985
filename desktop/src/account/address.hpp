#pragma once
// The rule for a service's address (the account service, the update
// server): https, or http to a loopback host (localhost, 127.0.0.0/8, [::1]).

#include <string_view>

namespace corvanel::desktop {

bool usable_service_url(std::string_view text);

}  // namespace corvanel::desktop
