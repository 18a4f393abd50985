// Keys on a PC: the chord a key press makes, how a chord is written on
// screen, and how well a palette entry matches what was typed.

/** What chordOf reads of a key press. */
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

/** The modifiers of a chord on a PC. */
export type Mods = "ctrl" | "ctrl+shift" | "alt+shift" | "ctrl+alt";

/** A key chord: its modifiers and its key, lower case as `KeyboardEvent.key` names it ("t", "enter", "arrowleft"). */
export interface Chord {
  mods: Mods;
  key: string;
}

/** A chord as a table key. */
export const chordName = (chord: Chord): string => `${chord.mods} ${chord.key}`;

/** The letter of the key as typed, or of the physical key under another layout. */
function keyOf(press: KeyPress): string {
  const key = press.key.toLowerCase();
  const physical = /^Key([A-Z])$/.exec(press.code);
  return physical && !/^[a-z]$/.test(key) ? physical[1]!.toLowerCase() : key;
}

function modsOf({ ctrlKey: ctrl, altKey: alt, shiftKey: shift }: KeyPress): Mods | undefined {
  if (ctrl && alt) return shift ? undefined : "ctrl+alt";
  if (alt) return shift ? "alt+shift" : undefined;
  if (!ctrl) return undefined;
  return shift ? "ctrl+shift" : "ctrl";
}

/** The chord a key press makes; undefined for one no shortcut could be (no modifier, Meta, composing). */
export function chordOf(press: KeyPress): Chord | undefined {
  if (press.isComposing || press.metaKey) return undefined;
  const mods = modsOf(press);
  return mods === undefined ? undefined : { mods, key: keyOf(press) };
}

const modLabels: Readonly<Record<Mods, string>> = { ctrl: "Ctrl", "ctrl+shift": "Ctrl+Shift", "alt+shift": "Alt+Shift", "ctrl+alt": "Ctrl+Alt" };
const keyLabels: Readonly<Record<string, string>> = {
  enter: "Enter",
  tab: "Tab",
  arrowleft: "←",
  arrowright: "→",
  arrowup: "↑",
  arrowdown: "↓",
};

/** A chord as a PC shows it: "Ctrl+Shift+T". */
export function keyLabel(chord: Chord): string {
  return `${modLabels[chord.mods]}+${keyLabels[chord.key] ?? chord.key.toUpperCase()}`;
}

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
