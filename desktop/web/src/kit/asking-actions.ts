// The `allow`, `next-asking` and `find` actions as the desk of this window
// defines them: the frame runs them, the desk (which knows the rows and its
// panes) sets them.

export interface AskingActions {
  allow(): void;
  nextAsking(): void;
  /** Opens find in the pane's conversation. */
  find(pane: string): void;
}

const none: AskingActions = { allow: () => {}, nextAsking: () => {}, find: () => {} };
let current = none;

/** Makes these the window's actions; gives their removal. */
export function setAskingActions(actions: AskingActions): () => void {
  current = actions;
  return () => {
    if (current === actions) current = none;
  };
}

export const askingActions: AskingActions = {
  allow: () => current.allow(),
  nextAsking: () => current.nextAsking(),
  find: (pane) => current.find(pane),
};
