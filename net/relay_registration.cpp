#include "net/relay_registration.hpp"

#include <utility>

#include "core/hex.hpp"

namespace corvanel::net {

namespace asio = boost::asio;

RegistrationContext registration_context(std::string host_id, std::string host_token,
                                         const std::optional<Key>& account_key) {
  std::string suffix;
  if (account_key) suffix += "&key=" + hex::encode(ByteView(account_key->data(), account_key->size()));
  if (host_token.starts_with("team.")) suffix += "&team=1";
  return {std::move(host_id), std::move(host_token), std::move(suffix)};
}

std::string registration_url(std::string_view place, const RegistrationContext& context) {
  return std::string(place) + "/v1/host?host=" + context.host_id + context.suffix;
}

asio::awaitable<Result<WebSocket, RelayError>> register_at_place(RelayDialer dialer, std::string place,
                                                                 RegistrationContext context) {
  co_return co_await relay_connect(std::move(dialer), registration_url(place, context), context.host_token);
}

}  // namespace corvanel::net
