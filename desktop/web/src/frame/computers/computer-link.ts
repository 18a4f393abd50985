// One kept computer's connection keeper: the active connection, at most one
// attempt in flight, pings, route notices and the kept schedule.
import { Channel, nativeCall, openPipe, remoteEndText } from "../../bridge/native.js";
import { isTeamId, isTeamLost, remotePrefix } from "../../core/client.js";
import type { TermRow } from "../../core/records.js";
import { isRecord } from "../../core/values.js";
import { forgetTerminals } from "../../messages/store.js";
import { text } from "../../texts/texts.js";
import { type Cancel, clock, pageHidden } from "../clock.js";
import { listKey, placeholder, writeCachedList } from "./cache.js";
import type { ComputerEntry } from "./computer-entry.js";
import { connectErrorText } from "./failures.js";
import { type Connect, KEPT_PING_MS, type LinkClient, keptDelay } from "./link-client.js";


interface Attempt {
  client: LinkClient | undefined;
  pipe: number | undefined;
  closePipe: (() => void) | undefined;
  route: Channel | undefined;
  direct: boolean | undefined;
  relayLost: boolean;
  closed: boolean;
}

const BETTER_ROUTE_MS = 3_000;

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
  #active: Attempt | undefined;
  #trying: Attempt | undefined;
  #failures = 0;
  #pingFailures = 0;
  #stopped = false;
  #pinging: Cancel | undefined;
  #next: Cancel | undefined;

  constructor(id: string, owner: LinkOwner, connect: Connect) {
    this.#id = id;
    this.#owner = owner;
    this.#connect = connect;
  }

  get #team(): boolean {
    return isTeamId(this.#id);
  }

  stop(): void {
    this.#stopped = true;
    this.#next?.();
    this.#pinging?.();
    for (const attempt of [this.#active, this.#trying]) if (attempt) this.#close(attempt);
    this.#active = this.#trying = undefined;
  }

  attempt(): void {
    if (this.#stopped || this.#trying) return;
    this.#next?.();
    this.#next = undefined;
    const at: Attempt = {
      client: undefined,
      pipe: undefined,
      closePipe: undefined,
      route: undefined,
      direct: undefined,
      relayLost: false,
      closed: false,
    };
    this.#trying = at;
    void this.#run(at);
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
      if (at.closed || this.#stopped) return client.close();
      client.onComputer(this.#id);
      at.client = client;
      client.onLost((reason) => this.#end(at, connectErrorText(reason)));
      if (!this.#active) this.#become(at);
      client.watch((rows, complete) => {
        // Message stores of terminals the computer no longer has go with them.
        if (complete && !at.closed) forgetTerminals(remotePrefix(this.#id), new Set(rows.map((row) => row.id)));
        this.#report(at, rows);
      });
    } catch (failure) {
      if (at.closed) return;
      if (this.#team && isTeamLost(failure)) return this.#teamLost();
      this.#end(at, connectErrorText(failure));
    }
  }

  #route(at: Attempt, message: unknown): void {
    if (!isRecord(message) || at.closed) return;
    if (typeof message["direct"] === "boolean") at.direct = message["direct"];
    if (typeof message["relayLost"] === "boolean") at.relayLost = message["relayLost"];
    if (at !== this.#active) return;
    this.#owner.change({ direct: at.direct, relayLost: at.relayLost });
    if (at.relayLost) this.attempt();
  }

  #report(at: Attempt, rows: TermRow[]): void {
    if (at.closed) return;
    if (at !== this.#active) {
      if (at.relayLost) return this.#end(at, text("webOffline"));
      this.#become(at);
    }
    this.#failures = 0;
    const list = rows.map((row) => ({ ...row, host: this.#id }));
    this.#owner.change({ list, known: true });
    if (!this.#team) {
      const prefix = remotePrefix(this.#id);
      writeCachedList(listKey(this.#id), rows, (id) => id.slice(prefix.length));
    }
  }

  #become(at: Attempt): void {
    const previous = this.#active;
    this.#active = at;
    if (this.#trying === at) this.#trying = undefined;
    if (previous) this.#close(previous);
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
    this.#pinging?.();
    this.#pingFailures = 0;
    const ping = () => {
      if (pageHidden()) return;
      client.ping().then(
        (ms) => {
          if (this.#active !== at) return;
          this.#pingFailures = 0;
          this.#owner.change({ ping: ms });
        },
        () => {
          if (this.#active !== at) return;
          this.#owner.change({ ping: undefined });
          if (++this.#pingFailures >= 2) this.#end(at, text("connectTimeout"));
        },
      );
    };
    ping();
    this.#pinging = clock.every(KEPT_PING_MS, ping);
    if (at.relayLost) this.attempt();
  }

  #close(at: Attempt): void {
    at.closed = true;
    at.route?.close();
    if (at.client) at.client.close();
    else at.closePipe?.();
  }

  #end(at: Attempt, reason: string): void {
    if (at.closed) return;
    this.#close(at);
    if (this.#trying === at) this.#trying = undefined;
    if (this.#active === at) this.#active = undefined;
    const remaining = this.#active;
    if (remaining) {
      if (remaining.relayLost) this.#later(BETTER_ROUTE_MS);
      return;
    }
    this.#pinging?.();
    this.#pinging = undefined;
    const entry = this.#owner.entry();
    const gone = { client: undefined, direct: undefined, relayLost: false, ping: undefined, pipe: undefined, known: false, why: reason };
    if (this.#team) this.#owner.change({ ...gone, list: [], name: text("connecting"), pendingAccount: true });
    else this.#owner.change({ ...gone, list: (entry?.list ?? []).map((row) => ({ ...placeholder(row), host: this.#id })) });
    if (!this.#trying) this.#later(keptDelay(this.#failures++));
  }

  #later(ms: number): void {
    if (this.#stopped) return;
    this.#next?.();
    this.#next = clock.after(ms, () => this.attempt());
  }

  #teamLost(): void {
    this.stop();
    const changed = text("teamChanged");
    this.#owner.change({ name: changed, why: changed, list: [], pendingAccount: true, client: undefined, known: false });
    this.#owner.teamLost();
  }
}
