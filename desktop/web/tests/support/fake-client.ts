// A computer client the test drives instead of a link: it reports the rows
// it is given, and the calls only the desk's own tests make throw.
import { type TeamRole, teamRoleOf } from "../../src/core/client.js";
import { remotePrefix } from "../../src/core/terminal-id.js";
import type { ComputerStatus, TermRow } from "../../src/core/records.js";
import type { Connect, LinkClient } from "../../src/computers/link-client.js";

export const row = (id: string, name = id): TermRow => ({
  id,
  name,
  cwd: "/w/" + name,
  folder: "/w",
  agent: "claude",
  state: "working",
  message: "busy",
  running: true,
  dead: false,
  kind: "",
  answerable: false,
  createdAt: 5,
  chat: "c",
  updatedAt: 9,
});

const unasked = (): never => {
  throw new Error("not asked of the store");
};

export class FakeClient implements LinkClient {
  agents = ["claude"];
  hostName = "far-host";
  readOnly = false;
  prefix = "";
  closed = false;
  lost: ((reason: string) => void) | undefined;
  watcher: ((rows: TermRow[], complete: boolean) => void) | undefined;
  pingAnswer: () => Promise<number> = () => Promise.resolve(12);
  agentsAnswer: () => Promise<string[]> = () => Promise.resolve(this.agents);
  pings = 0;
  asked = 0;

  constructor(readonly teamRole: TeamRole | undefined = undefined) {}
  // The store never asks for these; the desk's tests use real clients.
  readonly openTerm = unasked;
  readonly chat = unasked;
  readonly create = unasked;
  readonly models = unasked;
  readonly conversationsPage = unasked;
  readonly revive = unasked;
  readonly rename = unasked;
  readonly kill = unasked;
  readonly dirs = unasked;
  readonly changes = unasked;
  readonly diff = unasked;
  readonly file = unasked;
  readonly ports = unasked;
  readonly asks = unasked;
  readonly answer = unasked;
  readonly choose = unasked;
  readonly screen = unasked;
  readonly seen = unasked;
  readonly say = unasked;
  readonly queue = unasked;
  readonly press = unasked;
  readonly upload = unasked;
  readonly supportsQueue: boolean = false;
  readonly login = unasked;
  readonly loginStep = unasked;
  readonly loginCode = unasked;
  readonly focusModel = unasked;
  readonly codexSettings = unasked;
  readonly fork = unasked;
  onLost(handler: (reason: string) => void): void {
    this.lost = handler;
  }
  close(): void {
    this.closed = true;
  }
  watch(handler: (rows: TermRow[], complete: boolean) => void): void {
    this.watcher = handler;
  }
  local(): Promise<ComputerStatus | "old"> {
    return Promise.resolve("old");
  }
  ping(): Promise<number> {
    this.pings++;
    return this.pingAnswer();
  }
  agentsNow(): Promise<string[]> {
    this.asked++;
    return this.agentsAnswer();
  }
  onComputer(computerId: string): this {
    if (teamRoleOf(computerId) !== this.teamRole) throw new Error("team_access_lost");
    this.prefix = remotePrefix(computerId);
    return this;
  }
  report(rows: TermRow[]): void {
    this.watcher!(
      rows.map((each) => ({ ...each, id: this.prefix + each.id })),
      true,
    );
  }
}

/** Clients handed out in order; a failure in the queue fails that connection. */
export function clients() {
  const made: FakeClient[] = [];
  const queue: (FakeClient | Error)[] = [];
  const connect: Connect = async () => {
    const next = queue.shift() ?? new FakeClient();
    if (next instanceof Error) throw next;
    made.push(next);
    return next;
  };
  return { made, queue, connect };
}
