// The graphemes add-on's widths with one change: the newer emoji blocks
// below always take two cells, as the agents and tmux's newer widths draw
// them, where the add-on's tables give some of them one.
import type { ITerminalAddon, IUnicodeVersionProvider, Terminal } from "@xterm/xterm";

const ALWAYS_WIDE: readonly (readonly [number, number])[] = [
  [0x1fa70, 0x1faff],
  [0x1f6d8, 0x1f6df],
];

const alwaysWide = (codepoint: number): boolean => ALWAYS_WIDE.some(([from, to]) => codepoint >= from && codepoint <= to);

// A character's properties as the emulator packs them: the width sits in bits 1 and 2.
const WIDTH_BITS = 0b110;
const twoCells = (properties: number): number => (properties & ~WIDTH_BITS) | (2 << 1);

const widened = (base: IUnicodeVersionProvider): IUnicodeVersionProvider => ({
  version: `${base.version}-wide-emoji`,
  wcwidth: (codepoint) => (alwaysWide(codepoint) ? 2 : base.wcwidth(codepoint)),
  charProperties: (codepoint, preceding) => {
    const properties = base.charProperties(codepoint, preceding);
    return alwaysWide(codepoint) ? twoCells(properties) : properties;
  },
});

/** Loads the add-on's providers into `term`, each widened, and makes the one it would choose active. */
export function loadWidths(term: Terminal, graphemes: ITerminalAddon): void {
  const made: IUnicodeVersionProvider[] = [];
  // The add-on registers its providers and picks one; it is shown a terminal that only takes them.
  const taker = {
    unicode: { register: (provider: IUnicodeVersionProvider) => void made.push(provider), versions: [], activeVersion: term.unicode.activeVersion },
  };
  graphemes.activate(taker as unknown as Terminal);
  for (const provider of made) term.unicode.register(widened(provider));
  term.unicode.activeVersion = `${taker.unicode.activeVersion}-wide-emoji`;
}
