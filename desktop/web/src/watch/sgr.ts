// A terminal screen's text as styled lines for a tile: every escape
// sequence but SGR removed, SGR's styles and colours (16 theme colours, the
// 256-colour table, true colour) kept as span styles. The result is text
// and styles only: the page draws it as text, never as markup.

export interface SpanStyle {
  color?: string;
  background?: string;
  bold?: boolean;
  dim?: boolean;
  italic?: boolean;
  underline?: boolean;
}

export interface Span {
  text: string;
  style: SpanStyle;
}

export interface Palette {
  /** The theme's 16 terminal colours. */
  first16: readonly string[];
  fg: string;
  bg: string;
}

const LEVELS = [0, 95, 135, 175, 215, 255] as const;

const rgb = (r: number, g: number, b: number): string => `rgb(${r}, ${g}, ${b})`;

/** A colour of the 256-colour table: the theme's 16, the 6×6×6 cube, the greys. */
export function colour256(n: number, palette: Palette): string | undefined {
  if (!Number.isInteger(n) || n < 0 || n > 255) return undefined;
  if (n < 16) return palette.first16[n];
  if (n < 232) {
    const i = n - 16;
    return rgb(LEVELS[Math.floor(i / 36)]!, LEVELS[Math.floor(i / 6) % 6]!, LEVELS[i % 6]!);
  }
  const grey = 8 + 10 * (n - 232);
  return rgb(grey, grey, grey);
}

interface Pen {
  fg: string | undefined;
  bg: string | undefined;
  bold: boolean;
  dim: boolean;
  italic: boolean;
  underline: boolean;
  reverse: boolean;
}

const plain = (): Pen => ({ fg: undefined, bg: undefined, bold: false, dim: false, italic: false, underline: false, reverse: false });

const byte = (value: number | undefined): number => Math.max(0, Math.min(255, value ?? 0));

// One SGR sequence's parameters applied to the pen.
function apply(pen: Pen, params: string, palette: Palette): void {
  const values = params === "" ? [0] : params.split(/[;:]/).map((part) => (part === "" ? 0 : Number(part)));
  for (let i = 0; i < values.length; i++) {
    const p = values[i]!;
    if (p === 0) Object.assign(pen, plain());
    else if (p === 1) pen.bold = true;
    else if (p === 2) pen.dim = true;
    else if (p === 3) pen.italic = true;
    else if (p === 4) pen.underline = true;
    else if (p === 7) pen.reverse = true;
    else if (p === 22) pen.bold = pen.dim = false;
    else if (p === 23) pen.italic = false;
    else if (p === 24) pen.underline = false;
    else if (p === 27) pen.reverse = false;
    else if (p >= 30 && p <= 37) pen.fg = palette.first16[p - 30];
    else if (p >= 90 && p <= 97) pen.fg = palette.first16[p - 90 + 8];
    else if (p >= 40 && p <= 47) pen.bg = palette.first16[p - 40];
    else if (p >= 100 && p <= 107) pen.bg = palette.first16[p - 100 + 8];
    else if (p === 39) pen.fg = undefined;
    else if (p === 49) pen.bg = undefined;
    else if (p === 38 || p === 48 || p === 58) {
      let colour: string | undefined;
      if (values[i + 1] === 5) {
        colour = colour256(values[i + 2] ?? -1, palette);
        i += 2;
      } else {
        colour = rgb(byte(values[i + 2]), byte(values[i + 3]), byte(values[i + 4]));
        i += 4;
      }
      // An underline colour changes nothing here.
      if (p === 38) pen.fg = colour;
      if (p === 48) pen.bg = colour;
    }
  }
}

function styleOf(pen: Pen, palette: Palette): SpanStyle {
  const style: SpanStyle = {};
  const [fg, bg] = pen.reverse ? [pen.bg ?? palette.bg, pen.fg ?? palette.fg] : [pen.fg, pen.bg];
  if (fg !== undefined) style.color = fg;
  if (bg !== undefined) style.background = bg;
  if (pen.bold) style.bold = true;
  if (pen.dim) style.dim = true;
  if (pen.italic) style.italic = true;
  if (pen.underline) style.underline = true;
  return style;
}

// SGR, other CSI sequences, OSC and DCS strings, two-byte escapes, then other control characters.
const TOKEN = /\x1b\[([0-9;:]*)m|\x1b\[[0-?]*[ -/]*[@-~]|\x1b[\]PX^_][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[ -/]*[0-~]?|[\x00-\x09\x0b-\x1f\x7f]/g;

/** The excerpt as lines of styled spans, one per run of a style; the pen carries over from line to line. */
export function excerptLines(screen: string, palette: Palette): Span[][] {
  const lines: Span[][] = [[]];
  const pen = plain();
  const put = (piece: string): void => {
    const parts = piece.split("\n");
    parts.forEach((part, i) => {
      if (i > 0) lines.push([]);
      if (part === "") return;
      const line = lines.at(-1)!;
      const style = styleOf(pen, palette);
      const last = line.at(-1);
      // What a removed character split stays one span.
      if (last && JSON.stringify(last.style) === JSON.stringify(style)) last.text += part;
      else line.push({ text: part, style });
    });
  };
  let at = 0;
  for (const found of screen.matchAll(TOKEN)) {
    put(screen.slice(at, found.index));
    at = found.index + found[0].length;
    if (found[1] !== undefined) apply(pen, found[1], palette);
  }
  put(screen.slice(at));
  return lines;
}

/** The font size that fits the longest line (at least 40 characters) into the tile's width. */
export function excerptFontSize(width: number, lines: readonly Span[][]): number {
  const longest = Math.max(40, ...lines.map((line) => [...line.map((span) => span.text).join("")].length));
  return Math.min(12.5, Math.max(7, (width - 24) / longest / 0.6));
}
