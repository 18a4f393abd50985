// The `allow` and `next-asking` actions as the desk of this window defines
// them: the frame runs them, the desk (which knows the rows) sets them.

export interface AskingActions {
  allow(): void;
  nextAsking(): void;
}

const none: AskingActions = { allow: () => {}, nextAsking: () => {} };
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
};
