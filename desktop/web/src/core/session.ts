// A live session over one carrier: the WebAssembly link's handshake, its
// numbered streams with their parked sends, and the outgoing pump that moves
// the link's encrypted messages onto the carrier after every operation.
import { type MessageCarrier, wrapSocket } from "./carriers.js";
import { ConnectError, connectionLostText, streamClosedText } from "./ends.js";
import { type Link, LinkModule } from "./link.js";
import { type RelayProfile, raceRelays } from "./relay.js";
import type { OpenSocket } from "./relay-socket.js";

/** How long a handshake may wait for the computer's answer. */
export const HANDSHAKE_LIMIT_MS = 15_000;

export type StreamItem = { t: "data"; data: Uint8Array } | { t: "closed" } | { t: "reset"; reason: string };

type Source = () => Promise<BufferSource | WebAssembly.Module>;
let source: Source | undefined;
let loaded: Promise<LinkModule> | undefined;

/** Where the page's build put the module; set once before the first dial. */
export function setLinkSource(next: Source): void {
  source = next;
}

/** The module, loaded and started once per page; every caller shares the outcome. */
export function loadLink(): Promise<LinkModule> {
  loaded ??= (async () => {
    if (!source) throw new Error("the link module is not available");
    return LinkModule.load(await source());
  })();
  return loaded;
}

interface Parked {
  bytes: Uint8Array;
  done: (error?: Error) => void;
}

export class LinkStream {
  readonly id: number;
  readonly session: LinkSession;
  #waiting: StreamItem[] = [];
  #wake: (() => void) | undefined;
  #parked: Parked[] = [];
  #ended = false;

  constructor(id: number, session: LinkSession) {
    this.id = id;
    this.session = session;
  }

  get ended(): boolean {
    return this.#ended;
  }

  /** Text goes as UTF-8; completes once the link took the message. */
  send(data: Uint8Array | string): Promise<void> {
    if (this.#ended) return Promise.reject(new Error(streamClosedText));
    const bytes = typeof data === "string" ? new TextEncoder().encode(data) : data;
    return new Promise((resolve, reject) => {
      const done = (error?: Error): void => (error ? reject(error) : resolve());
      // Behind parked sends even if the link would take this one now.
      if (this.#parked.length > 0) {
        this.#parked.push({ bytes, done });
        return;
      }
      try {
        if (this.session.trySend(this.id, bytes)) done();
        else this.#parked.push({ bytes, done });
      } catch (error) {
        done(error as Error);
      }
    });
  }

  /** The next item, or nothing once the stream ended and its last item was read. */
  async recv(): Promise<StreamItem | undefined> {
    while (this.#waiting.length === 0) {
      if (this.#ended) return undefined;
      await new Promise<void>((wake) => (this.#wake = wake));
    }
    return this.#waiting.shift();
  }

  /** Returns credit for consumed bytes to the computer. */
  ack(count: number): void {
    if (!this.#ended) this.session.ack(this.id, count);
  }

  close(): void {
    if (this.#ended) return;
    this.session.closeStream(this.id);
    this.end({ t: "closed" });
  }

  /** Resets the stream towards the computer and ends it locally with the reason. */
  reset(reason: string): void {
    if (this.#ended) return;
    this.session.resetStream(this.id, reason);
    this.end({ t: "reset", reason });
  }

  /** Used by the session. */
  deliver(item: StreamItem): void {
    if (this.#ended) return;
    this.#waiting.push(item);
    this.#wakeReader();
  }

  /** Retries parked sends in order; the first the link still refuses keeps its place. */
  retry(): void {
    while (this.#parked.length > 0) {
      const next = this.#parked[0]!;
      try {
        if (!this.session.trySend(this.id, next.bytes)) return;
        this.#parked.shift();
        next.done();
      } catch (error) {
        this.#parked.shift();
        next.done(error as Error);
      }
    }
  }

  /** The last item: nothing after it, and every parked send fails. */
  end(item: StreamItem): void {
    if (this.#ended) return;
    this.#ended = true;
    this.#waiting.push(item);
    const parked = this.#parked;
    this.#parked = [];
    for (const p of parked) p.done(new Error(streamClosedText));
    this.#wakeReader();
  }

  #wakeReader(): void {
    const wake = this.#wake;
    this.#wake = undefined;
    wake?.();
  }
}

export class LinkSession {
  readonly transport: MessageCarrier;
  readonly link: Link;
  readonly streams = new Map<number, LinkStream>();
  /** The relay the session went through; empty for pipes. */
  relay = "";
  onLost: (reason: string) => void = () => {};
  #over = false;

  constructor(transport: MessageCarrier, link: Link) {
    this.transport = transport;
    this.link = link;
    transport.onMessage = (message) => this.#incoming(message);
    transport.onClose = (reason) => this.#end(reason);
  }

  get over(): boolean {
    return this.#over;
  }

  /**
   * The handshake over an open carrier: the link's hello, then the first
   * message within 15 s finishes it. `refusal` is the text of a refused device.
   */
  static async shake(carrier: MessageCarrier, link: Link, refusal: string): Promise<LinkSession> {
    try {
      carrier.send(link.hello());
      const answer = await firstMessage(carrier, HANDSHAKE_LIMIT_MS, refusal);
      try {
        link.finish(answer);
      } catch {
        throw new ConnectError(refusal, { rejected: true });
      }
      return new LinkSession(carrier, link);
    } catch (error) {
      carrier.close();
      link.free();
      throw error;
    }
  }

  /** A session over a native pipe to the computer with this public key, with a fresh device key. */
  static async dialLocal(carrier: MessageCarrier, hostKey: string): Promise<LinkSession> {
    let link: Link;
    try {
      const module = await loadLink();
      link = module.makeLink(module.newDeviceKey(), hostKey, "direct", "direct", new Uint8Array());
    } catch (error) {
      // A host key the link refuses must not leave the pipe open.
      carrier.close();
      throw error;
    }
    return LinkSession.shake(carrier, link, "Corvanel on this computer did not answer.");
  }

  /**
   * Dials through the relay over sockets `openSocket` makes and shakes
   * hands; `grant` overrides the profile's. The session's relay is the one
   * that answered first.
   */
  static async dial(profile: RelayProfile, openSocket: OpenSocket, grant?: Uint8Array): Promise<LinkSession> {
    const module = await loadLink();
    const won = await raceRelays(profile, openSocket);
    let link: Link;
    try {
      link = module.makeLink(profile.deviceKey, profile.hostKey, profile.hostId, won.conn, grant ?? grantBytes(profile.grant ?? ""));
    } catch (error) {
      won.ws.close();
      throw error;
    }
    const session = await LinkSession.shake(wrapSocket(won.ws), link, "The computer did not accept this device.");
    session.relay = won.relay;
    return session;
  }

  /** Opens a stream whose opening record is `meta` (JSON); returns at once. */
  open(meta: object): LinkStream {
    if (this.#over) throw new Error(connectionLostText);
    const id = this.#use(() => this.link.open(new TextEncoder().encode(JSON.stringify(meta))));
    const stream = new LinkStream(id, this);
    this.streams.set(id, stream);
    this.#flush();
    return stream;
  }

  close(): void {
    this.#end("closed");
  }

  trySend(id: number, bytes: Uint8Array): boolean {
    if (this.#over) throw new Error(connectionLostText);
    const taken = this.#use(() => this.link.send(id, bytes));
    this.#flush();
    return taken;
  }

  ack(id: number, count: number): void {
    if (this.#over) return;
    this.#quietly(() => this.link.ack(id, count));
    this.#flush();
  }

  closeStream(id: number): void {
    if (this.#over) return;
    this.streams.delete(id);
    this.#quietly(() => this.link.close(id));
    this.#flush();
  }

  resetStream(id: number, reason: string): void {
    if (this.#over) return;
    this.streams.delete(id);
    this.#quietly(() => this.link.reset(id, reason));
    this.#flush();
  }

  /** Sends what the link queued; a carrier that ends on the way ends the session, and with it the loop. */
  #flush(): void {
    while (!this.#over) {
      const message = this.#quietly(() => this.link.outgoing());
      if (!message) return;
      this.transport.send(message);
    }
  }

  /**
   * A link operation; a link that stopped inside (a trap) takes the session
   * with it, and the caller hears "connection lost".
   */
  #use<T>(step: () => T): T {
    try {
      return step();
    } catch (error) {
      if (!this.link.broken) throw error;
      this.#end(String(error));
      throw new Error(connectionLostText);
    }
  }

  #quietly<T>(step: () => T): T | undefined {
    try {
      return this.#use(step);
    } catch (error) {
      if (this.#over) return undefined;
      throw error;
    }
  }

  #incoming(message: Uint8Array): void {
    if (this.#over) return;
    let event;
    try {
      event = this.link.receive(message);
    } catch (error) {
      // A message the link refuses ends the session with the refusal's text.
      this.#end(String(error));
      return;
    }
    if (event) {
      const stream = this.streams.get(event.id);
      switch (event.t) {
        case "data":
          stream?.deliver({ t: "data", data: event.data });
          break;
        case "writable":
          stream?.retry();
          break;
        case "closed":
        case "reset":
          this.streams.delete(event.id);
          stream?.end(event.t === "closed" ? { t: "closed" } : { t: "reset", reason: event.reason ?? "" });
          break;
        case "opened":
          // The page serves no streams of the computer's.
          this.resetStream(event.id, "not supported");
          break;
      }
    }
    this.#flush();
  }

  #end(reason: string): void {
    if (this.#over) return;
    this.#over = true;
    for (const stream of this.streams.values()) stream.end({ t: "reset", reason });
    this.streams.clear();
    this.transport.close();
    this.link.free();
    this.onLost(reason);
  }
}

/** The carrier's first message, within the limit. */
function firstMessage(carrier: MessageCarrier, limitMs: number, refusal: string): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      carrier.onMessage = undefined;
      reject(new ConnectError("The computer did not answer in time."));
    }, limitMs);
    carrier.onClose = () => {
      clearTimeout(timer);
      reject(new ConnectError(refusal, { rejected: true }));
    };
    carrier.onMessage = (message) => {
      clearTimeout(timer);
      // Later messages wait in the carrier for the session.
      carrier.onMessage = undefined;
      carrier.onClose = undefined;
      resolve(message);
    };
  });
}

/** Hex text, two characters a byte; an odd last character is ignored. */
function grantBytes(text: string): Uint8Array {
  const out = new Uint8Array(text.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(text.slice(2 * i, 2 * i + 2), 16);
  return out;
}
