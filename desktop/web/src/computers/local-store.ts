// This computer's store: its terminals (cached, then live), whether its
// service runs, its status feed and agents, kept connected on the local
// schedule.
import { localEndText, nativeCall, openPipe } from "../bridge/native.js";
import type { ComputerStatus, TermRow } from "../core/records.js";
import { forgetTerminals } from "../messages/store.js";
import { type Cancel, clock, pageHidden } from "../kit/clock.js";
import { localListKey, placeholder, readCachedList, writeCachedList } from "../model/cache.js";
import { type Connect, LOCAL_PING_MS, type LinkClient, connectOverPipe, localDelay } from "./link-client.js";
import { Observed } from "../kit/observed.js";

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

export class LocalStore extends Observed<LocalState> {
  readonly #connect: Connect;
  #failures = 0;
  /** Each connection try has its number; a newer one makes the older's results void. */
  #try = 0;
  #timers: Cancel[] = [];
  #ended = false;

  constructor(connect: Connect = connectOverPipe) {
    super({ list: readCachedList(localListKey), known: false, running: true, agents: [], client: undefined, local: undefined, ping: undefined });
    this.#connect = connect;
  }

  start(): void {
    void this.#connecting(++this.#try);
  }

  /** Closes everything and connects again at once. */
  retry(): void {
    const next = ++this.#try;
    this.#drop();
    void this.#connecting(next);
  }

  end(): void {
    this.#ended = true;
    this.#try++;
    this.#drop();
  }

  async #connecting(attempt: number): Promise<void> {
    const current = () => attempt === this.#try && !this.#ended;
    try {
      const host = await nativeCall("local_host");
      if (!current()) return;
      if (!host.running) return this.#stop(attempt, false);
      const pipe = await openPipe(localEndText, (bytes) => nativeCall("local_open", { bytes }));
      if (!current()) return pipe.close();
      const client = await this.#connect(pipe, host.hostKey);
      if (!current()) return client.close();
      this.#connected(attempt, client);
    } catch {
      if (current()) this.#stop(attempt, true);
    }
  }

  #connected(attempt: number, client: LinkClient): void {
    this.set({ client, running: true, known: false, agents: client.agents });
    client.onLost(() => this.#stop(attempt, true));
    const mine = () => attempt === this.#try && this.state.client === client;
    client.local((status) => mine() && this.set({ local: status })).then(
      (status) => mine() && this.set({ local: status }),
      () => {},
    );
    // Ping failures of this computer are its watch's business.
    const ping = () => {
      if (pageHidden()) return;
      client.ping().then((ms) => mine() && this.set({ ping: ms }), () => {});
    };
    ping();
    this.#timers.push(clock.every(LOCAL_PING_MS, ping));
    if (client.agents.length < 2) this.#askAgents(client, mine, 0);
    client.watch((rows, complete) => {
      if (!mine()) return;
      if (complete) forgetTerminals("", new Set(rows.map((row) => row.id)));
      this.#failures = 0;
      this.set({ list: rows, known: true });
      writeCachedList(localListKey, rows);
    });
  }

  // The service may report its agents only after a moment: asked again
  // until it names more than one, at most 20 times.
  #askAgents(client: LinkClient, mine: () => boolean, asked: number): void {
    if (asked >= AGENTS_TIMES) return;
    this.#timers.push(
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

  #drop(): void {
    for (const cancel of this.#timers.splice(0)) cancel();
    this.state.client?.close();
    // The status, like the ping, is the service's word: it goes with its link.
    if (this.state.client) this.set({ client: undefined, ping: undefined, local: undefined });
  }

  #stop(attempt: number, running: boolean): void {
    if (attempt !== this.#try || this.#ended) return;
    const next = ++this.#try;
    this.#drop();
    const list = running ? this.state.list : this.state.list.map(placeholder);
    this.set({ list, known: false, running });
    this.#timers.push(clock.after(localDelay(this.#failures++), () => void this.#connecting(next)));
  }
}
