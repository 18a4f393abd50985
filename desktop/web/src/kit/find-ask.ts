// The find action reaches the conversation of the focused pane: each open
// conversation pane listens under its pane id, a terminal pane does not.
const listeners = new Map<string, () => void>();

export function askFind(pane: string): void {
  listeners.get(pane)?.();
}

export function onFindAsked(pane: string, open: () => void): () => void {
  listeners.set(pane, open);
  return () => {
    if (listeners.get(pane) === open) listeners.delete(pane);
  };
}
