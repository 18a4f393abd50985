// How the update state shows: the Settings line and button, and whether the
// sidebar offers its restart chip.
import type { UpdateState } from "../bridge/calls.js";
import type { TextKey } from "../texts/texts.js";

export interface UpdateDisplay {
  line: TextKey | undefined;
  with: Record<string, string>;
  button: "check" | "restart" | undefined;
  chip: boolean;
}

const shown = (line: TextKey | undefined, button: UpdateDisplay["button"] = undefined, values: Record<string, string> = {}): UpdateDisplay => ({
  line,
  with: values,
  button,
  chip: button === "restart",
});

const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

function percent(got: unknown, of: unknown): string {
  if (typeof of !== "number" || of <= 0 || typeof got !== "number") return "";
  return `${Math.min(100, Math.floor((got / of) * 100))}%`;
}

export function updateDisplay(state: UpdateState | undefined): UpdateDisplay {
  switch (state?.is) {
    case "Off":
      return shown(state["why"] === "DiskImage" ? "diskImage" : "updOff");
    case "Idle":
      return shown("updIdle", "check");
    case "Checking":
      return shown("updChecking");
    case "Downloading":
      return shown("updDownloading", undefined, { version: textOf(state["version"]), percent: percent(state["got"], state["of"]) });
    case "Ready":
      return shown("updReady", "restart", { version: textOf(state["version"]) });
    case "Failed":
      return shown("updFailed", "check", { why: textOf(state["why"]) });
    default:
      return shown(undefined);
  }
}
