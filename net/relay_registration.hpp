#pragma once
// Registering the computer at one relay place: the URL of its standing
// connection and the step that opens it with the host token. The relay loop
// and the place probe register with the same context.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "net/instants.hpp"
#include "net/relay_error.hpp"
#include "net/relay_link.hpp"
#include "net/websocket.hpp"

namespace corvanel::net {

struct RegistrationContext {
  std::string host_id;
  std::string host_token;
  // "&key=<hex>" with an account key, then "&team=1" for a team token.
  std::string suffix;
};

RegistrationContext registration_context(std::string host_id, std::string host_token,
                                         const std::optional<Key>& account_key);

// "{place}/v1/host?host={host id}{suffix}".
std::string registration_url(std::string_view place, const RegistrationContext& context);

// Unlimited: a caller that wants a shorter wait than relay_connect's own
// steps puts its own time limit around it.
boost::asio::awaitable<Result<WebSocket, RelayError>> register_at_place(RelayDialer dialer, std::string place,
                                                                        RegistrationContext context);

}  // namespace corvanel::net
