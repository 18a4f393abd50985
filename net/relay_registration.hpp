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

// With `limit`, a registration still running then is Unreachable at the
// Connect step with "no answer".
boost::asio::awaitable<Result<WebSocket, RelayError>> register_at_place(const RelayDialer& dialer,
                                                                        std::string_view place,
                                                                        const RegistrationContext& context,
                                                                        std::optional<Duration> limit);

}  // namespace corvanel::net
