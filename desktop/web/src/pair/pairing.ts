// Whether devices can reach this computer, how long a pairing code is good
// for, and noticing a device that was paired while a screen is open.
import type { ComputerStatus } from "../core/records.js";
import type { TextKey } from "../texts/texts.js";

export type LocalStatus = ComputerStatus | "old" | undefined;

export interface RelayStatus {
  tone: "ok" | "wait" | "bad" | "off";
  say: TextKey;
  why?: string;
}

export function relayStatus(configured: boolean, local: LocalStatus): RelayStatus {
  if (local === "old") return { tone: "bad", say: "oldService" };
  if (!configured) return { tone: "off", say: "notSetUp" };
  if (local === undefined) return { tone: "off", say: "off" };
  if (local.relay.removed) return { tone: "bad", say: "removed" };
  if (local.relay.connected) return { tone: "ok", say: "connected" };
  if (local.relay.error === "") return { tone: "wait", say: "connecting" };
  return { tone: "bad", say: "notConnected", why: local.relay.error };
}

/** m:ss of what is left until `until`, seen at `now` (both in ms). */
export function timeLeft(until: number, now: number): string {
  const seconds = Math.max(0, Math.floor((until - now) / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export const deviceName = (device: { key: string; name: string }): string => device.name || device.key.slice(0, 12);

/**
 * Remembers the devices of the first status record it is shown; the first
 * later device not among them gives its name, which then stays.
 */
export class NewDevice {
  #known: Set<string> | undefined;
  #found: string | undefined;

  see(local: LocalStatus): string | undefined {
    if (this.#found !== undefined || local === undefined || local === "old") return this.#found;
    if (this.#known === undefined) {
      this.#known = new Set(local.devices.map((device) => device.key));
      return undefined;
    }
    const known = this.#known;
    const added = local.devices.find((device) => !known.has(device.key));
    if (added) this.#found = deviceName(added);
    return this.#found;
  }
}
