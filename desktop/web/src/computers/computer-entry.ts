// What the frame knows of one kept computer: its list, its connection and
// how it is reached.
import type { DeskRow } from "../model/cache.js";
import type { LinkClient } from "./link-client.js";

export interface ComputerEntry {
  id: string;
  name: string;
  /** A team computer before its first connection, and after its access was lost. */
  pendingAccount: boolean;
  list: DeskRow[];
  known: boolean;
  agents: string[];
  client: LinkClient | undefined;
  /** The route is direct rather than relayed; absent until reported. */
  direct: boolean | undefined;
  /** The relay route was lost and a better one is looked for. */
  relayLost: boolean;
  ping: number | undefined;
  why: string | undefined;
  /** The native pipe of the active connection, for web previews. */
  pipe: number | undefined;
}
