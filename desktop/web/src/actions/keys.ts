// Keys of the PC table: which shortcut a key press is, how a shortcut is
// written on screen, and how well a palette entry matches what was typed.

/** What shortcutFor reads of a key press. */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  repeat: boolean;
  isComposing: boolean;
}

const arrows: Readonly<Record<string, string>> = { arrowleft: "go-left", arrowright: "go-right", arrowup: "go-up", arrowdown: "go-down" };
const altShift: Readonly<Record<string, string>> = { n: "new-window", d: "split-down", t: "reopen", w: "close-window", b: "right", j: "chat-term" };
const ctrlShift: Readonly<Record<string, string>> = {
  t: "new-tab",
  n: "new",
  d: "split-right",
  w: "close-pane",
  k: "palette",
  f: "find",
  b: "left",
  j: "next-asking",
  enter: "zoom",
  tab: "prev-tab",
};
const ctrlOnly: Readonly<Record<string, string>> = {
  enter: "allow",
  tab: "next-tab",
  "0": "watch",
  "=": "bigger",
  "+": "bigger",
  "-": "smaller",
  ",": "settings",
};

/** The letter of the key as typed, or of the physical key under another layout. */
function keyOf(press: KeyPress): string {
  const key = press.key.toLowerCase();
  const physical = /^Key([A-Z])$/.exec(press.code);
  return physical && !/^[a-z]$/.test(key) ? physical[1]!.toLowerCase() : key;
}

function matched(press: KeyPress): string | undefined {
  const key = keyOf(press);
  const { ctrlKey: ctrl, altKey: alt, shiftKey: shift } = press;
  if (ctrl && alt) return shift ? undefined : arrows[key];
  if (alt) return shift ? altShift[key] : undefined;
  if (!ctrl) return undefined;
  if (shift) return ctrlShift[key];
  if (/^[1-9]$/.test(key)) return `tab ${key}`;
  return ctrlOnly[key];
}

/**
 * The menu id a key press runs; "" when the key is taken without effect (a
 * held key's repeats); undefined when it is no shortcut.
 */
export function shortcutFor(press: KeyPress): string | undefined {
  if (press.isComposing || press.metaKey) return undefined;
  const id = matched(press);
  return id !== undefined && press.repeat ? "" : id;
}

/** A shortcut's notation (⌘ primary, ⇧ Shift, ↩ Enter) as a PC shows it. */
export function keyLabel(notation: string): string {
  if (!notation.includes("⌘")) return notation;
  const shift = notation.includes("⇧");
  const key = notation.replace(/[⌘⇧]/g, "").replace("↩", "Enter");
  if (/^[A-Z]$/.test(key)) return shift ? `Alt+Shift+${key}` : `Ctrl+Shift+${key}`;
  return shift ? `Ctrl+Shift+${key}` : `Ctrl+${key}`;
}

/** An icon button's tooltip: its label, two blanks and its key. */
export const keyTip = (label: string, notation: string): string => `${label}  ${keyLabel(notation)}`;

const WORD_START = " /_.-";

/** Lower is better: 0 a word's start, 1 inside a word, 2 + gaps for scattered letters; undefined for no match. */
export function paletteScore(query: string, text: string): number | undefined {
  const [q, t] = [query.toLowerCase(), text.toLowerCase()];
  const at = t.indexOf(q);
  if (at >= 0) return at === 0 || WORD_START.includes(t[at - 1]!) ? 0 : 1;
  let previous = -1;
  let skipped = 0;
  for (const letter of q) {
    if (letter === " ") continue;
    const found = t.indexOf(letter, previous + 1);
    if (found < 0) return undefined;
    if (previous >= 0) skipped += found - previous - 1;
    previous = found;
  }
  return 2 + skipped;
}
