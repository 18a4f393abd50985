// The shell state of a computer that is set up and served by our service,
// whose window shows the desk; a test changes what it is about.
import type { ShellState } from "../../src/bridge/calls.js";

export function deskShell(change: Partial<ShellState> = {}): ShellState {
  return {
    place: "ok",
    signedIn: "a@b.c",
    configured: true,
    team: false,
    linked: false,
    service: "ours",
    skipped: false,
    bundled: "0.1.4",
    update: "leave",
    ...change,
  };
}
