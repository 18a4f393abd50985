// Which prompt takes the `allow` action: a card registers itself for its
// terminal while it shows a permission or look prompt.

const targets = new Map<string, () => void>();

/** Makes `allow` the handler of the terminal's prompt; gives its removal. */
export function takeAllow(term: string, allow: () => void): () => void {
  targets.set(term, allow);
  return () => {
    if (targets.get(term) === allow) targets.delete(term);
  };
}

export const allowFor = (term: string): (() => void) | undefined => targets.get(term);
