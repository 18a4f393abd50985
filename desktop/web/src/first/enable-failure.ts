// What a failed host set-up (enable, take_over, reregister) shows: the
// native side rejects with an outcome tagged by kind.
import { nativeCall } from "../bridge/native.js";
import { isRecord } from "../core/values.js";
import type { TextKey } from "../texts/texts.js";
import { text } from "../texts/texts.js";

export interface EnableFailure {
  say: TextKey;
  detail: string | undefined;
  retry: boolean;
  accountPage: boolean;
}

const said = (value: Record<string, unknown>): Record<string, unknown> => (isRecord(value["said"]) ? value["said"] : {});
const textOf = (value: unknown): string => (typeof value === "string" ? value : "");
const written = (value: unknown): string => (typeof value === "string" ? value : (JSON.stringify(value) ?? String(value)));

export const outcomeKind = (value: unknown): string | undefined => (isRecord(value) && typeof value["kind"] === "string" ? value["kind"] : undefined);

export function needsSignIn(value: unknown): boolean {
  const kind = outcomeKind(value);
  return kind === "needSignIn" || (kind === "service" && isRecord(value) && said(value)["status"] === 401);
}

export function enableFailure(value: unknown): EnableFailure {
  const shown = (say: TextKey, detail: string | undefined, retry = false, accountPage = false): EnableFailure => ({ say, detail, retry, accountPage });
  const kind = outcomeKind(value);
  if (!isRecord(value) || kind === undefined) return shown("failed", written(value), true);
  const why = textOf(value["why"]);
  switch (kind) {
    case "needSignIn":
      return shown("needSignIn", undefined);
    case "service": {
      const { code, status, message } = said(value);
      if (code === "unreachable") return shown("unreachable", undefined, true);
      if (status === 401) return shown("needSignIn", undefined);
      return shown("serviceNo", textOf(message) || textOf(code), false, true);
    }
    case "copy":
      return shown("copyFailed", why);
    case "start": {
      const log = textOf(value["log"]);
      return shown("startFailed", log ? `${why}\n${text("logAt")}${log}` : why, true);
    }
    case "relay":
      return shown("relayFailed", why, true);
    case "busy":
      return shown("busy", undefined);
    default:
      return shown("failed", written(value), true);
  }
}

/** A failure after which registering again runs the whole set-up afresh. */
export function wantsFreshSetUp(rejected: unknown): boolean {
  const kind = outcomeKind(rejected);
  return kind === "start" || kind === "relay";
}

/**
 * Registers this computer again: once an attempt has failed to start the
 * service or reach the relay, the set-up runs afresh, not linked.
 */
export const registerAgain = (fresh: boolean): Promise<null> => (fresh ? nativeCall("enable", { linked: false }) : nativeCall("reregister"));
