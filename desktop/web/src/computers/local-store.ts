// This computer's store: its terminals (cached, then live), whether its
// service runs, its status feed and agents, kept connected by the keeper on
// the local schedule.
import { localEndText, nativeCall, openPipe } from "../bridge/native.js";
import { type Order, isCurrent } from "../core/connection-keeper.js";
import type { ComputerStatus, TermRow } from "../core/records.js";
import { forgetTerminals } from "../messages/store.js";
import { type Cancel, clock, pageHidden } from "../kit/clock.js";
import { localListKey, placeholder, readCachedList, writeCachedList } from "../model/cache.js";
import { Keeping } from "./keeping.js";
import { type Connect, type LinkClient, connectOverPipe, localKeeping } from "./link-client.js";
import { Observed } from "../kit/observed.js";
// service runs, its status feed and agents, kept connected on the local
// schedule.

export interface LocalState {
  list: TermRow[];
  /** The list came from a live watch. */
  known: boolean;
  /** The service is believed to run. */
  running: boolean;
  agents: string[];
  client: LinkClient | undefined;
  local: ComputerStatus | "old" | undefined;
  ping: number | undefined;
}

const AGENTS_FIRST_MS = 1_000;
const AGENTS_EVERY_MS = 2_000;
const AGENTS_TIMES = 20;

interface Line {
  generation: number;
  client: LinkClient;
}

export class LocalStore extends Observed<LocalState> {
  readonly #connect: Connect;
  readonly #keeping = new Keeping(localKeeping, (order) => this.#carry(order));
  /** The connection in use. */
  #line: Line | undefined;
  #asking: Cancel[] = [];
  #ended = false;

  constructor(connect: Connect = connectOverPipe) {
    super({ list: readCachedList(localListKey), known: false, running: true, agents: [], client: undefined, local: undefined, ping: undefined });
    this.#connect = connect;
  }

  start(): void {
    this.#keeping.feed({ t: "dial" });
  }

  /** Closes everything and connects again at once. */
  retry(): void {
    if (this.#ended) return;
    this.#keeping.feed({ t: "stop" });
    this.#keeping.feed({ t: "dial" });
  }

  end(): void {
    this.#ended = true;
    this.#keeping.feed({ t: "stop" });
  }

  #carry(order: Order): void {
    if (order.do === "dial") void this.#connecting(order.generation);
    else if (order.do === "ping") this.#ping(order.generation);
    else if (order.do === "close") this.#drop(order.generation);
  }

  async #connecting(generation: number): Promise<void> {
    const current = () => isCurrent(this.#keeping.state, generation);
    try {
      const host = await nativeCall("local_host");
      if (!current()) return;
      if (!host.running) return this.#stop({ t: "failed", generation, now: clock.now() }, false);
      const pipe = await openPipe(localEndText, (bytes) => nativeCall("local_open", { bytes }));
      if (!current()) return pipe.close();
      const client = await this.#connect(pipe, host.hostKey);
      if (!current()) return client.close();
      this.#connected({ generation, client });
    } catch {
      if (current()) this.#stop({ t: "failed", generation, now: clock.now() }, true);
    }
  }

  #connected(line: Line): void {
    const { generation, client } = line;
    this.#line = line;
    this.#keeping.feed({ t: "connected", generation, now: clock.now() });
    this.set({ client, running: true, known: false, agents: client.agents });
    client.onLost(() => this.#stop({ t: "lost", generation, now: clock.now() }, true));
    const mine = () => this.#line === line;
    client
      .local((status) => mine() && this.set({ local: status }))
      .then(
        (status) => mine() && this.set({ local: status }),
        () => {},
      );
    if (client.agents.length < 2) this.#askAgents(client, mine, 0);
    client.watch((rows, complete) => {
      if (!mine()) return;
      if (complete) forgetTerminals("", new Set(rows.map((row) => row.id)));
      this.#keeping.feed({ t: "listed", generation, now: clock.now() });
      this.set({ list: rows, known: true });
      writeCachedList(localListKey, rows);
    });
  }

  #ping(generation: number): void {
    const line = this.#line;
    if (line?.generation !== generation || pageHidden()) return;
    line.client.ping().then(
      (ms) => {
        if (this.#line !== line) return;
        this.#keeping.feed({ t: "pinged", generation, ms });
        this.set({ ping: ms });
      },
      () => this.#keeping.feed({ t: "pinged", generation, ms: undefined, now: clock.now() }),
    );
  }

  // The service may report its agents only after a moment: asked again
  // until it names more than one, at most 20 times.
  #askAgents(client: LinkClient, mine: () => boolean, asked: number): void {
    if (asked >= AGENTS_TIMES) return;
    this.#asking.push(
      clock.after(asked === 0 ? AGENTS_FIRST_MS : AGENTS_EVERY_MS, () => {
        client.agentsNow().then(
          (agents) => {
            if (!mine()) return;
            if (agents.length > 1) this.set({ agents });
            else this.#askAgents(client, mine, asked + 1);
          },
          () => {},
        );
      }),
    );
  }

  #drop(generation: number): void {
    const line = this.#line;
    if (line?.generation !== generation) return;
    this.#line = undefined;
    for (const cancel of this.#asking.splice(0)) cancel();
    line.client.close();
    // The status, like the ping, is the service's word: it goes with its link.
    this.set({ client: undefined, ping: undefined, local: undefined });
  }

  #stop(event: { t: "failed" | "lost"; generation: number; now: number }, running: boolean): void {
    if (!isCurrent(this.#keeping.state, event.generation)) return;
    this.#keeping.feed(event);
    const list = running ? this.state.list : this.state.list.map(placeholder);
    this.set({ list, known: false, running });
  }
}
