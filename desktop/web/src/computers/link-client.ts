// What the frame's stores use of a computer's client, how one is made over
// a native pipe (tests hand the stores clients of their own), and the
// keeper's schedules for this computer and for kept computers.
import type { OpenedPipe } from "../bridge/native.js";
import { wrapPipe } from "../core/carriers.js";
import { ComputerClient, type TeamRole } from "../core/client.js";
import type { KeeperParams } from "../core/connection-keeper.js";
import type { ComputerStatus, TermRow } from "../core/records.js";
// What the frame's stores use of a computer's client, and how one is made
// over a native pipe; tests hand the stores clients of their own.

/** What the desk's panes and launcher ask of a computer. */
export type DeskRequests = Pick<
  ComputerClient,
  | "openTerm"
  | "chat"
  | "create"
  | "revive"
  | "rename"
  | "kill"
  | "dirs"
  | "changes"
  | "diff"
  | "file"
  | "ports"
  | "asks"
  | "answer"
  | "choose"
  | "screen"
  | "seen"
  | "queue"
  | "supportsQueue"
  | "login"
  | "loginStep"
  | "loginCode"
  | "press"
  | "focusModel"
  | "models"
  | "codexSettings"
  | "say"
  | "fork"
  | "upload"
  | "conversationsPage"
>;

export interface LinkClient extends DeskRequests {
  readonly agents: string[];
  readonly hostName: string;
  readonly readOnly: boolean;
  readonly teamRole: TeamRole | undefined;
  onLost(handler: (reason: string) => void): void;
  close(): void;
  watch(handler: (rows: TermRow[], complete: boolean) => void): void;
  local(handler: (status: ComputerStatus) => void): Promise<ComputerStatus | "old">;
  ping(): Promise<number>;
  agentsNow(): Promise<string[]>;
  onComputer(computerId: string): unknown;
}

export type Connect = (pipe: OpenedPipe, hostKey: string) => Promise<LinkClient>;

export const connectOverPipe: Connect = (pipe, hostKey) => ComputerClient.connectLocal(wrapPipe(pipe), hostKey);

/** This computer's service: a failed ping is the watch's business, not the keeper's. */
export const localKeeping: KeeperParams = {
  delay: (n) => Math.min(4_000, 300 * 2 ** n),
  pingEveryMs: 10_000,
  pingsToEnd: Infinity,
  refusalStays: false,
};

/** A kept computer: a refusal is a team computer's lost access. */
export const keptKeeping: KeeperParams = {
  delay: (n) => Math.min(30_000, 1_500 * 2 ** n),
  pingEveryMs: 15_000,
  pingsToEnd: 2,
  refusalStays: true,
};
