// The find action reaches the conversation of the focused pane: each open
// conversation pane listens under its pane id, a terminal pane does not.
import { type DeskMemory, plainShelf } from "../kit/desk-memory.js";

const listeners = plainShelf<() => void>("pane");

export function askFind(memory: DeskMemory, pane: string): void {
  memory.on(listeners).get(pane)?.();
}

export function onFindAsked(memory: DeskMemory, pane: string, open: () => void): () => void {
  memory.on(listeners).set(pane, open);
  return () => {
    if (memory.on(listeners).get(pane) === open) memory.on(listeners).delete(pane);
  };
}
