// Which addresses a preview opens: http on a loopback host, no user name or
// password, a port; opened with the host written localhost. And the one call
// that opens it: the system browser for this computer, a preview window over
// the window's own pipe for a remote one.
import type { JsonCommand, NativeCalls } from "../bridge/calls.js";

export const loopbackHosts: ReadonlySet<string> = new Set(["localhost", "localhost.", "127.0.0.1", "0.0.0.0", "[::1]", "[::]"]);

const parsed = (url: string): URL | undefined => {
  try {
    return new URL(url);
  } catch {
    return undefined;
  }
};

export const isLoopback = (url: string): boolean => {
  const found = parsed(url);
  return found !== undefined && loopbackHosts.has(found.hostname);
};

/** The address to open, with its host written localhost; undefined when it may not be previewed. */
export function previewAddress(url: string): string | undefined {
  const found = parsed(url);
  if (!found || !loopbackHosts.has(found.hostname) || found.protocol !== "http:") return undefined;
  // URL drops a port that is the scheme's default, so 80 stays a port here.
  if (found.username !== "" || found.password !== "" || found.port === "0") return undefined;
  found.hostname = "localhost";
  return found.href;
}

export const portAddress = (port: number): string => `http://localhost:${port}/`;

/** A typed port (1 to 65535, blanks around it ignored) as its address. */
export function typedPort(typed: string): string | undefined {
  const digits = typed.trim();
  if (!/^\d{1,5}$/.test(digits)) return undefined;
  const port = Number(digits);
  return port >= 1 && port <= 65_535 ? portAddress(port) : undefined;
}

export const unavailableText = "Preview unavailable";

export interface PreviewPlace {
  /** The terminal's computer id; "" for this computer. */
  host: string;
  readOnly: boolean;
  /** For a remote terminal: its computer's entry, with the pipe its client runs over. */
  remote?: { known: boolean; pipe: number | undefined; ownsClient: boolean };
}

export type PreviewCall =
  | { cmd: Extract<JsonCommand, "open_link">; args: NativeCalls["open_link"]["args"] }
  | { cmd: Extract<JsonCommand, "preview_open">; args: NativeCalls["preview_open"]["args"] };

/** The native call that opens the address, or why it cannot be opened. */
export function previewCall(url: string, place: PreviewPlace): PreviewCall | { refused: string } {
  const address = previewAddress(url);
  if (address === undefined || place.readOnly) return { refused: unavailableText };
  if (place.host === "") return { cmd: "open_link", args: { url: address } };
  if (!place.remote?.known) return { refused: "Missing remote computer" };
  const { pipe, ownsClient } = place.remote;
  if (pipe === undefined || !ownsClient) return { refused: unavailableText };
  return { cmd: "preview_open", args: { pipe, host: place.host, url: address } };
}
