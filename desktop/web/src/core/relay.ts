// Dialling a computer through the relay from the page itself: the relay
// addresses a profile may name, and the race between them. The first relay
// whose socket says `ready` wins; the others are closed.
import { ConnectError } from "./ends.js";
import type { OpenSocket, RelaySocket } from "./relay-socket.js";

/** What dialling reads of a saved computer. */
export interface RelayProfile {
  relay: string;
  relays?: string[];
  hostId: string;
  dialToken: string;
  hostKey: string;
  deviceKey: string;
  grant?: string;
}

export interface WonRelay {
  ws: RelaySocket;
  conn: string;
  relay: string;
}

/** The primary has this long alone before the other relays join in. */
export const SPREAD_MS = 700;
/** Each attempt's limit, from the socket's creation to its `ready`. */
export const ATTEMPT_LIMIT_MS = 15_000;

const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);
const OFFLINE = "The computer is offline, or the relay cannot be reached.";
const UNEXPECTED = "Unexpected message from the relay.";
const SHAPE = /^wss?:\/\/[^/@\s?#\\]+(\/[^\s?#\\]*)?$/i;
// The relay's connection id, as the computer's side accepts it too.
const CONN = /^[A-Za-z0-9._~-]{1,128}$/;
// What a WebSocket subprotocol may hold: the token characters of HTTP.
const TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]*$/;

/** A page served over plain http: from this machine, where a local relay may be plain ws:. */
export function isLocalTestPage(): boolean {
  const place = (globalThis as { location?: { protocol: string; hostname: string } }).location;
  return place?.protocol === "http:" && LOCAL_HOSTS.has(place.hostname);
}

/** The relay URL in normal form without trailing slashes, or nothing. */
export function checkRelayUrl(value: unknown, allowPlain: boolean): string | undefined {
  if (typeof value !== "string" || !SHAPE.test(value)) return undefined;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return undefined;
  }
  const plainOk = allowPlain && url.protocol === "ws:" && LOCAL_HOSTS.has(url.hostname);
  if (url.protocol !== "wss:" && !plainOk) return undefined;
  return url.href.replace(/\/+$/, "");
}

/** The `conn` of a relay's ready message, or nothing. */
export function readyConn(data: unknown): string | undefined {
  if (typeof data !== "string") return undefined;
  let message: unknown;
  try {
    message = JSON.parse(data);
  } catch {
    return undefined;
  }
  if (typeof message !== "object" || message === null) return undefined;
  const { t, conn } = message as { t?: unknown; conn?: unknown };
  return t === "ready" && typeof conn === "string" && CONN.test(conn) ? conn : undefined;
}

interface Attempt {
  ws: RelaySocket | undefined;
  detach(): void;
}

export function raceRelays(profile: RelayProfile, openSocket: OpenSocket): Promise<WonRelay> {
  const primary = checkRelayUrl(profile.relay, isLocalTestPage());
  // A token a subprotocol cannot carry would only fail later as "offline".
  if (!primary || typeof profile.dialToken !== "string" || !TOKEN.test(profile.dialToken)) {
    return Promise.reject(new ConnectError("Invalid relay address.", { invalidAddress: true }));
  }
  const others: string[] = [];
  for (const relay of profile.relays ?? []) {
    const checked = checkRelayUrl(relay, primary.startsWith("ws:"));
    if (checked && checked !== primary && !others.includes(checked)) others.push(checked);
  }

  return new Promise((resolve, reject) => {
    const attempts: Attempt[] = [];
    let firstError: ConnectError | undefined;
    let failed = 0;
    let decided = false;
    let othersStarted = others.length === 0;
    const spread = others.length > 0 ? setTimeout(() => startOthers(), SPREAD_MS) : undefined;

    const startOthers = (): void => {
      if (othersStarted) return;
      othersStarted = true;
      clearTimeout(spread);
      for (const relay of others) start(relay);
    };

    const fail = (attempt: Attempt, error: ConnectError): void => {
      attempt.detach();
      if (decided) return;
      firstError ??= error;
      failed++;
      startOthers();
      if (failed === 1 + others.length) {
        decided = true;
        reject(firstError);
      }
    };

    const win = (winner: Attempt, relay: string, conn: string): void => {
      decided = true;
      clearTimeout(spread);
      for (const attempt of attempts) if (attempt !== winner) attempt.detach();
      const ws = winner.ws!;
      // The winner's socket goes on to the carrier, open.
      winner.ws = undefined;
      winner.detach();
      resolve({ ws, conn, relay });
    };

    const start = (relay: string): void => {
      const attempt: Attempt = {
        ws: undefined,
        detach() {
          clearTimeout(timer);
          const ws = this.ws;
          this.ws = undefined;
          if (!ws) return;
          ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
          ws.close();
        },
      };
      attempts.push(attempt);
      const timer = setTimeout(() => fail(attempt, new ConnectError("The computer did not answer in time.")), ATTEMPT_LIMIT_MS);
      try {
        attempt.ws = openSocket(`${relay}/v1/dial?host=${encodeURIComponent(profile.hostId)}`, [`corvanel.token.${profile.dialToken}`]);
      } catch {
        fail(attempt, new ConnectError(OFFLINE));
        return;
      }
      const ws = attempt.ws;
      ws.binaryType = "arraybuffer";
      ws.onclose = ws.onerror = () => fail(attempt, new ConnectError(OFFLINE));
      ws.onmessage = (event) => {
        const conn = readyConn(event.data);
        if (conn === undefined) fail(attempt, new ConnectError(UNEXPECTED));
        else {
          ws.onclose = ws.onerror = ws.onmessage = null;
          win(attempt, relay, conn);
        }
      };
    };

    start(primary);
  });
}
