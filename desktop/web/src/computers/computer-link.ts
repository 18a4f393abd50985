// One kept computer's link: the active connection, at most one attempt in
// flight, pings and route notices, kept up by the keeper on the kept
// schedule; this link carries its orders and shows what they change.
import { Channel, nativeCall, openPipe, remoteEndText } from "../bridge/native.js";
import { isTeamId, isTeamLost } from "../core/client.js";
import { type KeeperEvent, type Order, isCurrent } from "../core/connection-keeper.js";
import type { TermRow } from "../core/records.js";
import { remotePrefix } from "../core/terminal-id.js";
import { isRecord } from "../core/values.js";
import { forgetTerminals } from "../messages/store.js";
import { text } from "../texts/texts.js";
import { clock, pageHidden } from "../kit/clock.js";
import { listKey, placeholder, writeCachedList } from "../model/cache.js";
import type { ComputerEntry } from "./computer-entry.js";
import { connectErrorText } from "./failures.js";
import { Keeping } from "./keeping.js";
import { type Connect, type LinkClient, keptKeeping } from "./link-client.js";

interface Attempt {
  generation: number;
  client: LinkClient | undefined;
  pipe: number | undefined;
  closePipe: (() => void) | undefined;
  route: Channel | undefined;
  direct: boolean | undefined;
  relayLost: boolean;
  closed: boolean;
}

export interface LinkOwner {
  entry(): ComputerEntry | undefined;
  change(change: Partial<ComputerEntry>): void;
  /** A team computer's access changed: the store forgets it and drops it. */
  teamLost(): void;
}

export class ComputerLink {
  readonly #id: string;
  readonly #owner: LinkOwner;
  readonly #connect: Connect;
  readonly #keeping = new Keeping(keptKeeping, (order) => this.#carry(order));
  /** The active connection and the attempt in flight, by generation. */
  readonly #attempts = new Map<number, Attempt>();

  constructor(id: string, owner: LinkOwner, connect: Connect) {
    this.#id = id;
    this.#owner = owner;
    this.#connect = connect;
  }

  get #team(): boolean {
    return isTeamId(this.#id);
  }

  stop(): void {
    this.#keeping.feed({ t: "stop" });
  }

  attempt(): void {
    this.#keeping.feed({ t: "dial" });
  }

  #carry(order: Order): void {
    if (order.do === "giveUp") return this.#teamLost();
    const at = this.#attempts.get(order.generation);
    if (order.do === "dial") void this.#run(this.#begin(order.generation));
    else if (at && order.do === "ping") this.#ping(at);
    else if (at && order.do === "close") this.#close(at);
  }

  #begin(generation: number): Attempt {
    const at: Attempt = {
      generation,
      client: undefined,
      pipe: undefined,
      closePipe: undefined,
      route: undefined,
      direct: undefined,
      relayLost: false,
      closed: false,
    };
    this.#attempts.set(generation, at);
    return at;
  }

  #isActive(at: Attempt): boolean {
    return this.#keeping.state.active === at.generation;
  }

  async #run(at: Attempt): Promise<void> {
    const route = new Channel((message) => this.#route(at, message));
    at.route = route;
    try {
      let hostKey = "";
      const pipe = await openPipe(remoteEndText, async (bytes) => {
        const answer = await nativeCall("remote_open", { id: this.#id, bytes, route });
        hostKey = answer.hostKey;
        return answer.pipe;
      });
      at.pipe = pipe.id;
      at.closePipe = () => pipe.close();
      if (at.closed) return pipe.close();
      const client = await this.#connect(pipe, hostKey);
      if (at.closed) return client.close();
      client.onComputer(this.#id);
      at.client = client;
      client.onLost((reason) => this.#feed(at, { t: "lost", generation: at.generation, now: clock.now() }, connectErrorText(reason)));
      this.#keeping.feed({ t: "connected", generation: at.generation, now: clock.now() });
      if (this.#isActive(at)) this.#shown(at);
      client.watch((rows, complete) => {
        // Message stores of terminals the computer no longer has go with them.
        if (complete && !at.closed) forgetTerminals(remotePrefix(this.#id), new Set(rows.map((row) => row.id)));
        this.#report(at, rows);
      });
    } catch (failure) {
      if (at.closed) return;
      // The keeper gives up, and the store forgets the computer.
      if (this.#team && isTeamLost(failure)) return this.#keeping.feed({ t: "failed", generation: at.generation, now: clock.now(), refused: true });
      this.#feed(at, { t: "failed", generation: at.generation, now: clock.now() }, connectErrorText(failure));
    }
  }

  #route(at: Attempt, message: unknown): void {
    if (!isRecord(message) || at.closed) return;
    if (typeof message["direct"] === "boolean") at.direct = message["direct"];
    if (typeof message["relayLost"] === "boolean") at.relayLost = message["relayLost"];
    if (this.#isActive(at)) this.#owner.change({ direct: at.direct, relayLost: at.relayLost });
    this.#keeping.feed({ t: "relayLost", generation: at.generation, lost: at.relayLost, now: clock.now() });
  }

  #report(at: Attempt, rows: TermRow[]): void {
    if (at.closed) return;
    const before = this.#isActive(at);
    // A second attempt whose own relay route was lost is dropped with its first list.
    this.#feed(at, { t: "listed", generation: at.generation, now: clock.now() }, text("webOffline"));
    if (!this.#isActive(at)) return;
    if (!before) this.#shown(at);
    const list = rows.map((row) => ({ ...row, host: this.#id }));
    this.#owner.change({ list, known: true });
    if (!this.#team) {
      const prefix = remotePrefix(this.#id);
      writeCachedList(listKey(this.#id), rows, (id) => id.slice(prefix.length));
    }
  }

  /** The attempt became the active connection. */
  #shown(at: Attempt): void {
    const client = at.client!;
    const entry = this.#owner.entry();
    this.#owner.change({
      client,
      direct: at.direct,
      relayLost: at.relayLost,
      agents: client.agents,
      ping: undefined,
      why: undefined,
      pendingAccount: false,
      pipe: at.pipe,
      ...(entry?.pendingAccount && this.#team ? { name: client.hostName } : {}),
    });
  }

  #ping(at: Attempt): void {
    if (pageHidden() || !at.client) return;
    at.client.ping().then(
      (ms) => {
        if (!this.#isActive(at)) return;
        this.#keeping.feed({ t: "pinged", generation: at.generation, ms });
        this.#owner.change({ ping: ms });
      },
      () => {
        if (!this.#isActive(at)) return;
        this.#owner.change({ ping: undefined });
        this.#feed(at, { t: "pinged", generation: at.generation, ms: undefined, now: clock.now() }, text("connectTimeout"));
      },
    );
  }

  #close(at: Attempt): void {
    this.#attempts.delete(at.generation);
    at.closed = true;
    at.route?.close();
    if (at.client) at.client.close();
    else at.closePipe?.();
  }

  /** Feeds an event of the attempt; when it ended the attempt and no connection remains in use, the entry shows `reason`. */
  #feed(at: Attempt, event: KeeperEvent, reason: string): void {
    if (at.closed || !isCurrent(this.#keeping.state, at.generation)) return;
    this.#keeping.feed(event);
    if (!at.closed || this.#keeping.state.active !== undefined) return;
    const entry = this.#owner.entry();
    const gone = { client: undefined, direct: undefined, relayLost: false, ping: undefined, pipe: undefined, known: false, why: reason };
    if (this.#team) this.#owner.change({ ...gone, list: [], name: text("connecting"), pendingAccount: true });
    else this.#owner.change({ ...gone, list: (entry?.list ?? []).map((row) => ({ ...placeholder(row), host: this.#id })) });
  }

  #teamLost(): void {
    const changed = text("teamChanged");
    this.#owner.change({ name: changed, why: changed, list: [], pendingAccount: true, client: undefined, known: false });
    this.#owner.teamLost();
  }
}
