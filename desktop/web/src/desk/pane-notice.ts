// What a pane's body says instead of its terminal while there is nothing to
// show: a view-only team computer, a computer that is away, or a far
// terminal no list knows yet.
import { isRemote } from "../core/terminal-id.js";
import type { DeskRow } from "../model/cache.js";
import type { LinkClient } from "../computers/link-client.js";

export type PaneNotice = { key: "teamReadOnly" | "lost" | "connecting" | "gone" } | { key: "notReached"; name: string } | { words: string };

/** What the body reads of the terminal's computer; `machine` is undefined for this computer. */
export interface PaneComputer {
  client: LinkClient | undefined;
  machine?: { name: string; known: boolean; why: string | undefined; pendingAccount: boolean } | undefined;
}

export function paneNotice(term: string, row: DeskRow | undefined, place: PaneComputer): PaneNotice | undefined {
  const { client, machine } = place;
  if (client?.teamRole === "viewer") return { key: "teamReadOnly" };
  const remote = isRemote(term);
  if (!client) {
    if (!remote) return { key: "lost" };
    if (!machine) return { key: "gone" };
    if (machine.pendingAccount) return machine.why !== undefined ? { words: machine.why } : { key: "connecting" };
    return machine.why === undefined ? { key: "connecting" } : { key: "notReached", name: machine.name };
  }
  // A known list without the terminal: the pane itself says it is gone and offers to close.
  if (remote && !row && !machine?.known) return { key: "connecting" };
  return undefined;
}
