// Which screen a window starts on, from the shell state.
import type { ShellState } from "../bridge/calls.js";

export type FirstScreen = "diskImage" | "signIn" | "enable" | "desk";

export function firstScreen(shell: ShellState): FirstScreen {
  if (shell.place === "diskImage" && shell.service === "none") return "diskImage";
  if (shell.configured || shell.service !== "none" || shell.skipped) return "desk";
  if (shell.signedIn === null) return "signIn";
  return "enable";
}

/** Settings offers the set-up, and Pair device beside its failure, while this is true. */
export const setUpMissing = (shell: ShellState | null | undefined): boolean => shell != null && (shell.service === "none" || !shell.configured);
