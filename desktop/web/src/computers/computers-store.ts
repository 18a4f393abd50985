// The kept computers of this window: the native list, each with its cached
// terminals and a link that keeps it connected.
import { accountErrorText } from "../kit/account-error.js";
import type { MachineEntry } from "../bridge/calls.js";
import { nativeCall } from "../bridge/native.js";
import { isTeamId } from "../core/client.js";
import { remotePrefix } from "../core/terminal-id.js";
import { forgetTerminals } from "../messages/store.js";
import { text } from "../texts/texts.js";
import { forgetKeys, listKey, readCachedList } from "../model/cache.js";
import type { ComputerEntry } from "./computer-entry.js";
import { ComputerLink } from "./computer-link.js";
import { type Connect, connectOverPipe } from "./link-client.js";
import { Observed } from "../kit/observed.js";

export interface ComputersState {
  machines: ComputerEntry[];
  /** A list answer has arrived. */
  loaded: boolean;
  failure: string | undefined;
}

export class ComputersStore extends Observed<ComputersState> {
  readonly #connect: Connect;
  readonly #links = new Map<string, ComputerLink>();
  /** A newer action makes list answers in flight void. */
  #generation = 0;
  #ended = false;

  constructor(connect: Connect = connectOverPipe) {
    super({ machines: [], loaded: false, failure: undefined });
    this.#connect = connect;
  }

  async reload(): Promise<void> {
    const generation = ++this.#generation;
    let listed: MachineEntry[];
    try {
      listed = await nativeCall("remote_list");
    } catch (failure) {
      if (generation === this.#generation && !this.#ended) this.set({ failure: accountErrorText(failure) });
      return;
    }
    if (generation !== this.#generation || this.#ended) return;
    const ids = new Set(listed.map((machine) => machine.id));
    for (const entry of this.state.machines) if (!ids.has(entry.id)) this.#forget(entry.id);
    this.set({ machines: this.state.machines.filter((entry) => ids.has(entry.id)) });
    for (const machine of listed) if (!this.#links.has(machine.id)) this.#start(machine);
    this.set({ failure: undefined, loaded: true });
  }

  /** Adds a computer by pairing code; rejects with the native side's failure. */
  async add(code: string): Promise<void> {
    const machine = await nativeCall("remote_add", { code });
    this.#generation++;
    this.#start(machine);
    this.set({ loaded: true });
  }

  async take(id: string): Promise<void> {
    await nativeCall("remote_take", { id });
    await this.reload();
  }

  async remove(id: string): Promise<void> {
    await nativeCall("remote_remove", { id });
    this.#generation++;
    this.#forget(id);
    this.set({ machines: this.state.machines.filter((entry) => entry.id !== id) });
  }

  /** Restarts the entry's connection now. */
  retry(id: string): void {
    const entry = this.state.machines.find((each) => each.id === id);
    if (entry) this.#start({ id, name: entry.name });
  }

  end(): void {
    this.#ended = true;
    for (const link of this.#links.values()) link.stop();
    this.#links.clear();
  }

  #start(machine: MachineEntry): void {
    this.#links.get(machine.id)?.stop();
    const team = isTeamId(machine.id);
    const prefix = remotePrefix(machine.id);
    const old = this.state.machines.find((entry) => entry.id === machine.id);
    const entry: ComputerEntry = {
      id: machine.id,
      name: team ? text("connecting") : machine.name,
      pendingAccount: team,
      list: team ? [] : readCachedList(listKey(machine.id)).map((row) => ({ ...row, id: prefix + row.id, host: machine.id })),
      known: false,
      agents: old?.agents ?? [],
      client: undefined,
      direct: undefined,
      relayLost: false,
      ping: undefined,
      why: undefined,
      pipe: undefined,
    };
    const machines = old ? this.state.machines.map((each) => (each.id === machine.id ? entry : each)) : [...this.state.machines, entry];
    this.set({ machines });
    const link = new ComputerLink(
      machine.id,
      {
        entry: () => this.state.machines.find((each) => each.id === machine.id),
        change: (change) => {
          if (this.#links.get(machine.id) !== link) return;
          this.set({ machines: this.state.machines.map((each) => (each.id === machine.id ? { ...each, ...change } : each)) });
        },
        teamLost: () => {
          this.#generation++;
          this.#forget(machine.id);
          this.set({ machines: this.state.machines.filter((each) => each.id !== machine.id) });
          nativeCall("remote_remove", { id: machine.id }).catch((failure: unknown) => this.set({ failure: accountErrorText(failure) }));
        },
      },
      this.#connect,
    );
    this.#links.set(machine.id, link);
    link.attempt();
  }

  #forget(id: string): void {
    this.#links.get(id)?.stop();
    this.#links.delete(id);
    forgetKeys(id);
    forgetTerminals(remotePrefix(id), new Set());
  }
}
