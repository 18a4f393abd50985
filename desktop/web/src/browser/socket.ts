// The browser's own sockets, as the core opens them towards the relay.
import type { OpenSocket } from "../core/relay-socket.js";

export const openBrowserSocket: OpenSocket = (url, protocols) => new WebSocket(url, protocols);
