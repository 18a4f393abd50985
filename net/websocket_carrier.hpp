#pragma once
// The carrier of a WebSocket connection: each binary message is one message
// from the far end; text, ping and pong messages arrive as empty messages
// from the link itself (the relay's hop), which the relay never passes on.
// An empty message goes out as a ping, for the hop, and as an empty binary
// message, which the relay carries to the far end. A Close ends the incoming
// half, and a Close with status 1008 (the relay's refusal) sets `refused` first.

#include "net/carrier.hpp"
#include "net/websocket.hpp"

namespace corvanel::net {

Carrier websocket_carrier(WebSocket socket);

}  // namespace corvanel::net
