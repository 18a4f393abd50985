// What the core needs of a socket to the relay. The page hands the core a
// way to open one (the browser's WebSocket fits), so the core itself names
// no browser type and runs wherever its caller can open sockets.

/** What a message event carries. */
export interface SocketMessage {
  readonly data: unknown;
}

// Written as a method, a handler also fits a socket whose handlers take its
// own fuller event types.
type Handler<E> = { handle(event: E): void }["handle"];

export interface RelaySocket {
  binaryType: string;
  readonly readyState: number;
  onopen: Handler<unknown> | null;
  onmessage: Handler<SocketMessage> | null;
  onclose: Handler<unknown> | null;
  onerror: Handler<unknown> | null;
  send(data: Uint8Array): void;
  close(): void;
}

/** Opens a socket to the address, offering the subprotocols; throws when it cannot be made. */
export type OpenSocket = (url: string, protocols: string[]) => RelaySocket;

// The socket states, as every WebSocket numbers them.
export const OPEN = 1;
export const CLOSING = 2;
export const CLOSED = 3;
