// What the frame's stores use of a computer's client, and how one is made
// over a native pipe; tests hand the stores clients of their own.
import type { OpenedPipe } from "../bridge/native.js";
import { wrapPipe } from "../core/carriers.js";
import { ComputerClient, type TeamRole } from "../core/client.js";
import type { ComputerStatus, TermRow } from "../core/records.js";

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

/** Delays before the next try after failure n (from 0), in milliseconds. */
export const localDelay = (n: number): number => Math.min(4_000, 300 * 2 ** n);
export const keptDelay = (n: number): number => Math.min(30_000, 1_500 * 2 ** n);

export const LOCAL_PING_MS = 10_000;
export const KEPT_PING_MS = 15_000;
