// Which prompt takes the `allow` action: a card registers itself for its
// terminal while it shows a permission or look prompt.
import { type DeskMemory, plainShelf } from "../kit/desk-memory.js";

const targets = plainShelf<() => void>("term");

/** Makes `allow` the handler of the terminal's prompt; gives its removal. */
export function takeAllow(memory: DeskMemory, term: string, allow: () => void): () => void {
  memory.on(targets).set(term, allow);
  return () => {
    if (memory.on(targets).get(term) === allow) memory.on(targets).delete(term);
  };
}

export const allowFor = (memory: DeskMemory, term: string): (() => void) | undefined => memory.on(targets).get(term);
