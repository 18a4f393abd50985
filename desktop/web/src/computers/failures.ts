// The one mapping of connection failures to texts, and the status line of
// a kept computer.
import { accountErrorText } from "../kit/account-error.js";
import { ConnectError } from "../core/ends.js";
import { text } from "../texts/texts.js";
import type { ComputerEntry } from "./computer-entry.js";

export function connectErrorText(failure: unknown): string {
  const message = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : accountErrorText(failure);
  const connect = failure instanceof ConnectError ? failure : undefined;
  if (connect?.invalidAddress) return text("webBadCode");
  if (connect?.rejected || /did not accept this device/i.test(message)) return text("webDenied");
  if (/in time|timed out|no answer/i.test(message)) return text("connectTimeout");
  if (connect || /computer is offline|connection lost|connection closed|connection to that computer ended/i.test(message)) return text("webOffline");
  return message || text("webOffline");
}

export function computerStatusLine(entry: ComputerEntry): string {
  if (entry.client) {
    const parts = [text("online")];
    const role = entry.client.teamRole;
    if (role) parts.push(text(role === "viewer" ? "teamViewer" : "teamOperator"));
    if (entry.direct !== undefined) parts.push(text(entry.direct ? "viaDirect" : "viaRelay"));
    if (entry.relayLost) parts.push(`${text("viaRelay")} · ${text("connecting")}`);
    if (entry.ping !== undefined) parts.push(text("pingMs", entry.ping));
    return parts.join(" · ");
  }
  if (entry.why) return `${text("offline")} · ${entry.why}`;
  return text("connecting");
}
