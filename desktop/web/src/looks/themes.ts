// The five colour themes, the interface and terminal colours worked out from
// them, the terminal text size, and how a look reaches every window: both
// settings live in local storage, and another window's change arrives as a
// storage event.

export interface Theme {
  name: string;
  bg: string;
  fg: string;
  accent: string;
  /** black, red, green, yellow, blue, magenta, cyan, white, then the bright ones. */
  first16: readonly string[];
}

const sixteen = (text: string): readonly string[] => text.split(" ");

export const themes: readonly Theme[] = [
  {
    name: "Ink",
    bg: "#0e131b",
    fg: "#d5dae3",
    accent: "#86c5ff",
    first16: sixteen("#1c2330 #e06c75 #98c379 #e5c07b #6cb0f2 #c58af9 #56b6c2 #c5c8c6 #5c6675 #f0868e #b1d68f #f0d595 #8cc4ff #d7a8ff #7fd0d8 #eef1f5"),
  },
  {
    name: "Paper",
    bg: "#fbfaf7",
    fg: "#24292f",
    accent: "#0b62c9",
    first16: sixteen("#24292f #cf222e #116329 #4d2d00 #0969da #8250df #1b7c83 #6e7781 #57606a #a40e26 #1a7f37 #633c01 #218bff #a475f9 #3192aa #8c959f"),
  },
  {
    name: "Solarized Dark",
    bg: "#002b36",
    fg: "#839496",
    accent: "#2aa198",
    first16: sixteen("#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #586e75 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3"),
  },
  {
    name: "Solarized Light",
    bg: "#fdf6e3",
    fg: "#657b83",
    accent: "#268bd2",
    first16: sixteen("#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3"),
  },
  {
    name: "Dracula",
    bg: "#282a36",
    fg: "#f8f8f2",
    accent: "#bd93f9",
    first16: sixteen("#21222c #ff5555 #50fa7b #f1fa8c #bd93f9 #ff79c6 #8be9fd #f8f8f2 #6272a4 #ff6e6e #69ff94 #ffffa5 #d6acff #ff92df #a4ffff #ffffff"),
  },
];

type Fixed = Record<"bg" | "panel" | "raised" | "line" | "text" | "dim" | "faint" | "brand" | "working" | "blocked" | "done" | "error", string>;

// Ink and Paper take these instead of derived values.
const fixedPalettes: Readonly<Record<string, Fixed>> = {
  Ink: {
    bg: "#101012",
    panel: "#19191c",
    raised: "#27272b",
    line: "#323236",
    text: "#f4f4f5",
    dim: "#adadb6",
    faint: "#a1a1aa",
    brand: "#86c5ff",
    working: "#efbc87",
    blocked: "#ffa06b",
    done: "#8ed9b4",
    error: "#ff9494",
  },
  Paper: {
    bg: "#fafafa",
    panel: "#ffffff",
    raised: "#ededf0",
    line: "#dfdfe3",
    text: "#18181b",
    dim: "#52525b",
    faint: "#62626d",
    brand: "#0b62c9",
    working: "#985014",
    blocked: "#b2470a",
    done: "#126749",
    error: "#ba303a",
  },
};

const channels = (colour: string): number[] => [1, 3, 5].map((at) => parseInt(colour.slice(at, at + 2), 16));

/** Channel by channel a + (b − a) × t, halves rounded up. */
export function mix(a: string, b: string, t: number): string {
  const [from, to] = [channels(a), channels(b)];
  const mixed = from.map((value, i) => Math.floor(value + (to[i]! - value) * t + 0.5 + 1e-9));
  return `#${mixed.map((value) => value.toString(16).padStart(2, "0")).join("")}`;
}

export function isDark(colour: string): boolean {
  const [r, g, b] = channels(colour);
  return 3 * r! + 6 * g! + b! < 1280;
}

export type ThemeColours = Record<string, string>;

export function themeColours(theme: Theme): ThemeColours {
  const fixed = fixedPalettes[theme.name];
  const dark = isDark(theme.bg);
  const pick = (name: keyof Fixed, derived: string): string => fixed?.[name] ?? derived;
  const bg = pick("bg", mix(theme.bg, "#000000", dark ? 0.22 : 0.035));
  const fg = theme.fg;
  const colours: ThemeColours = {
    bg,
    accent: fixed?.text ?? theme.accent,
    working: pick("working", dark ? "#f2c46d" : "#9a6700"),
    blocked: pick("blocked", dark ? "#ff8a4c" : "#bc4c00"),
    done: pick("done", dark ? "#7ddc9c" : "#1a7f37"),
    error: pick("error", dark ? "#ff6b6b" : "#cf222e"),
    panel: pick("panel", mix(bg, fg, 0.05)),
    raised: pick("raised", mix(bg, fg, 0.1)),
    line: pick("line", mix(bg, fg, 0.18)),
    text: pick("text", mix(fg, dark ? "#ffffff" : "#000000", 0.3)),
    dim: pick("dim", mix(fg, bg, 0.3)),
    faint: pick("faint", mix(fg, bg, 0.5)),
    brand: pick("brand", theme.accent),
  };
  colours["on-accent"] = fixed?.bg ?? (dark ? mix(theme.accent, "#000000", 0.82) : "#ffffff");
  colours["on-blocked"] = dark ? mix(colours["blocked"]!, "#000000", 0.82) : "#ffffff";
  for (const name of ["accent", "working", "blocked", "done", "error"]) colours[`${name}-wash`] = mix(bg, colours[name]!, 0.13);
  colours["term-bg"] = theme.bg;
  colours["term-fg"] = theme.fg;
  theme.first16.forEach((colour, i) => (colours[`c${i}`] = colour));
  return colours;
}

const NAMED = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"] as const;
type Named = (typeof NAMED)[number];
type Bright = `bright${Capitalize<Named>}`;

export type TerminalColours = { background: string; foreground: string; cursor: string; selectionBackground: string } & Record<Named | Bright, string>;

export function terminalColours(theme: Theme = currentTheme()): TerminalColours {
  const named: Record<string, string> = {};
  NAMED.forEach((name, i) => {
    named[name] = theme.first16[i]!;
    named[`bright${name[0]!.toUpperCase()}${name.slice(1)}`] = theme.first16[i + 8]!;
  });
  return {
    background: theme.bg,
    foreground: theme.fg,
    cursor: theme.accent,
    selectionBackground: `${theme.accent}52`,
    ...(named as Record<Named | Bright, string>),
  };
}

export const THEME_KEY = "desk.theme";
export const SIZE_KEY = "desk.size";
const SIZE_DEFAULT = 13;
const [SIZE_LEAST, SIZE_MOST] = [9, 24];

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A look that cannot be kept still applies to this window.
  }
}

/** A name not in the table gives the first theme. */
export const themeNamed = (name: string | null): Theme => themes.find((theme) => theme.name === name) ?? themes[0]!;

export const currentTheme = (): Theme => themeNamed(stored(THEME_KEY));

/** The stored terminal text size: 13 when absent, not a number or 0, then held to 9..24. */
export function textSize(): number {
  const size = Number(stored(SIZE_KEY) ?? "");
  if (!Number.isFinite(size) || size === 0) return SIZE_DEFAULT;
  return Math.min(SIZE_MOST, Math.max(SIZE_LEAST, size));
}

const listeners = new Set<() => void>();

/** Runs after every application of the look; gives the function that removes it. */
export function onLook(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function applyLook(): void {
  const theme = currentTheme();
  const root = document.documentElement;
  for (const [name, value] of Object.entries(themeColours(theme))) root.style.setProperty(`--${name}`, value);
  root.style.colorScheme = isDark(theme.bg) ? "dark" : "light";
  for (const listener of [...listeners]) listener();
}

export function setTextSize(size: number): void {
  store(SIZE_KEY, String(size));
  applyLook();
}

export function chooseTheme(name: string): void {
  store(THEME_KEY, name);
  applyLook();
}

/** Applies the look now and whenever another window changes it; gives the stop. */
export function followLooks(): () => void {
  const changed = (event: StorageEvent): void => {
    if (event.key === null || event.key === THEME_KEY || event.key === SIZE_KEY) applyLook();
  };
  applyLook();
  window.addEventListener("storage", changed);
  return () => window.removeEventListener("storage", changed);
}
