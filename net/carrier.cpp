/*
 * Builds the end item as a success holding no message.
 */
#include "net/carrier.hpp"

namespace corvanel::net {

Received carrier_ended() { return Received(std::optional<Bytes>()); }

}  // namespace corvanel::net
