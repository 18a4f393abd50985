#pragma once
// The carrier of a WebSocket connection: each binary message is one message;
// text, ping and pong messages arrive as empty messages; an empty message
// goes out as a ping. A Close ends the incoming half, and a Close with status
// 1008 (the relay's refusal) sets `refused` first.

#include "net/carrier.hpp"
#include "net/websocket.hpp"

namespace corvanel::net {

Carrier websocket_carrier(WebSocket socket);

}  // namespace corvanel::net
