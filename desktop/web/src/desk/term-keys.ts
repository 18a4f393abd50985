// What a terminal pane does with a key before the emulator sees it, and
// what an OSC 52 sequence from the terminal puts on the clipboard.

export interface PaneKey {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  isComposing: boolean;
}

/**
 * emulator: the emulator takes it as usual; page: the emulator leaves it
 * (the page's paste event or shortcuts take it); copy: the selection goes to
 * the clipboard; send: these bytes go out instead.
 */
export type KeyTurn = { to: "emulator" } | { to: "page" } | { to: "copy" } | { to: "send"; data: string };

export function turnKey(press: PaneKey, mac: boolean, selected: boolean): KeyTurn {
  const { key, ctrlKey: ctrl, shiftKey: shift, altKey: alt, metaKey: cmd } = press;
  if (press.isComposing) return { to: "emulator" };
  if (!mac && ctrl && !alt && !cmd) {
    const letter = key.toLowerCase();
    if (letter === "v" && !shift) return { to: "page" };
    if (letter === "c" && (shift || selected)) return { to: "copy" };
  }
  if (key === "Enter" && shift && !ctrl && !alt && !cmd) return { to: "send", data: "\x1b\r" };
  if (mac && cmd) {
    if (ctrl || alt || shift) return { to: "page" };
    if (key === "ArrowLeft") return { to: "send", data: "\x01" };
    if (key === "ArrowRight") return { to: "send", data: "\x05" };
    if (key === "Backspace") return { to: "send", data: "\x15" };
    return key.toLowerCase() === "a" ? { to: "emulator" } : { to: "page" };
  }
  return { to: "emulator" };
}

/** Largest clipboard text a terminal may set. */
export const OSC52_LIMIT = 1 << 20;

/** The text an OSC 52 payload ("c;<base64>") sets; none for a query, an empty or too large one, or bad base64. */
export function osc52Text(data: string): string | undefined {
  const at = data.indexOf(";");
  const payload = at < 0 ? data : data.slice(at + 1);
  if (payload === "" || payload === "?") return undefined;
  // Base64 of more than the limit cannot decode to less.
  if (payload.length > Math.ceil(OSC52_LIMIT / 3) * 4) return undefined;
  let binary: string;
  try {
    binary = atob(payload);
  } catch {
    return undefined;
  }
  if (binary.length === 0 || binary.length > OSC52_LIMIT) return undefined;
  return new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
}
