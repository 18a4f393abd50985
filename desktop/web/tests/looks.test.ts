// @vitest-environment jsdom
// Themes and text size: the colour arithmetic, the derived and fixed
// palettes, the stored settings and how a change from another window lands.
import { afterEach, describe, expect, it } from "vitest";

import { iconNames, termIcon } from "../src/looks/icons.js";
import {
  SIZE_KEY,
  THEME_KEY,
  applyLook,
  currentTheme,
  followLooks,
  isDark,
  mix,
  onLook,
  setTextSize,
  terminalColours,
  textSize,
  themeColours,
  themeNamed,
  themes,
} from "../src/looks/themes.js";

afterEach(() => localStorage.clear());

describe("colour arithmetic", () => {
  it.each([
    ["#002b36", "#000000", 0.22, "#00222a"],
    ["#fdf6e3", "#000000", 0.035, "#f4eddb"],
    // 0x01 + 0.5 = 1.5 rounds up to 2; 0xff halfway to 0 is 127.5, up to 128.
    ["#01ff00", "#02000a", 0.5, "#028005"],
    ["#123456", "#abcdef", 0, "#123456"],
    ["#123456", "#abcdef", 1, "#abcdef"],
  ])("mix(%s, %s, %s) is %s", (a, b, t, mixed) => {
    expect(mix(a, b, t)).toBe(mixed);
  });

  it.each([
    ["#002b36", true],
    ["#fdf6e3", false],
    // 3·0 + 6·0xd5 + 0 = 1278 is dark; 6·0xd6 = 1284 is not.
    ["#00d500", true],
    ["#00d600", false],
  ])("%s is dark: %s", (colour, dark) => {
    expect(isDark(colour)).toBe(dark);
  });
});

describe("themeColours", () => {
  it("derives Solarized Dark as dark and Solarized Light as light from their own bg", () => {
    const dark = themeColours(themeNamed("Solarized Dark"));
    expect(dark["bg"]).toBe("#00222a");
    expect(dark["working"]).toBe("#f2c46d");
    expect(dark["panel"]).toBe(mix("#00222a", "#839496", 0.05));
    expect(dark["text"]).toBe(mix("#839496", "#ffffff", 0.3));
    expect(dark["on-accent"]).toBe(mix("#2aa198", "#000000", 0.82));
    expect(dark["accent-wash"]).toBe(mix("#00222a", "#2aa198", 0.13));
    const light = themeColours(themeNamed("Solarized Light"));
    expect(light["bg"]).toBe("#f4eddb");
    expect(light["working"]).toBe("#9a6700");
    expect(light["on-accent"]).toBe("#ffffff");
    expect(light["on-blocked"]).toBe("#ffffff");
    expect(light["term-bg"]).toBe("#fdf6e3");
  });

  it("takes Ink's and Paper's fixed palettes, the accent from their text and the terminal from the theme", () => {
    const ink = themeColours(themeNamed("Ink"));
    expect([ink["bg"], ink["panel"], ink["error"], ink["accent"], ink["on-accent"]]).toEqual(["#101012", "#19191c", "#ff9494", "#f4f4f5", "#101012"]);
    expect(ink["term-bg"]).toBe("#0e131b");
    expect(ink["on-blocked"]).toBe(mix("#ffa06b", "#000000", 0.82));
    expect(ink["done-wash"]).toBe(mix("#101012", "#8ed9b4", 0.13));
    const paper = themeColours(themeNamed("Paper"));
    expect([paper["bg"], paper["brand"], paper["accent"], paper["c15"]]).toEqual(["#fafafa", "#0b62c9", "#18181b", "#8c959f"]);
  });

  it("gives every theme all 16 terminal colours and the same variables", () => {
    const names = Object.keys(themeColours(themes[0]!)).sort();
    for (const theme of themes) {
      expect(theme.first16).toHaveLength(16);
      expect(Object.keys(themeColours(theme)).sort()).toEqual(names);
      for (const value of Object.values(themeColours(theme))) expect(value).toMatch(/^#[0-9a-f]{6}$/);
    }
  });
});

it("terminalColours names the sixteen in order and a translucent accent selection", () => {
  const colours = terminalColours(themeNamed("Dracula"));
  expect(colours).toMatchObject({
    background: "#282a36",
    foreground: "#f8f8f2",
    cursor: "#bd93f9",
    selectionBackground: "#bd93f952",
    black: "#21222c",
    white: "#f8f8f2",
    brightBlack: "#6272a4",
    brightWhite: "#ffffff",
  });
});

describe("stored settings", () => {
  it.each([
    [null, "Ink"],
    ["Dracula", "Dracula"],
    ["dracula", "Ink"],
    ["Neon", "Ink"],
  ])("desk.theme %j reads as %s", (stored, name) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    expect(currentTheme().name).toBe(name);
  });

  it.each([
    [null, 13],
    ["0", 13],
    ["big", 13],
    ["", 13],
    ["30", 24],
    ["3", 9],
    ["15", 15],
  ])("desk.size %j reads as %d", (stored, size) => {
    if (stored !== null) localStorage.setItem(SIZE_KEY, stored);
    expect(textSize()).toBe(size);
  });

  it("keeps 25 after + at 24, and still reads 24", () => {
    localStorage.setItem(SIZE_KEY, "24");
    setTextSize(textSize() + 1);
    expect(localStorage.getItem(SIZE_KEY)).toBe("25");
    expect(textSize()).toBe(24);
  });
});

describe("applying the look", () => {
  it("sets the variables and colour scheme and runs the listeners until removed", () => {
    let runs = 0;
    const remove = onLook(() => runs++);
    localStorage.setItem(THEME_KEY, "Solarized Light");
    applyLook();
    const root = document.documentElement;
    expect(root.style.getPropertyValue("--bg")).toBe("#f4eddb");
    expect(root.style.getPropertyValue("--c1")).toBe("#dc322f");
    expect(root.style.colorScheme).toBe("light");
    expect(runs).toBe(1);
    remove();
    applyLook();
    expect(runs).toBe(1);
  });

  it("follows another window's change of desk.theme and desk.size, and no other key", () => {
    const sizes: number[] = [];
    const remove = onLook(() => sizes.push(textSize()));
    const stop = followLooks();
    expect(document.documentElement.style.colorScheme).toBe("dark");
    // Another window wrote the storage; this one hears only the event.
    localStorage.setItem(THEME_KEY, "Paper");
    localStorage.setItem(SIZE_KEY, "17");
    window.dispatchEvent(new StorageEvent("storage", { key: "desk.list" }));
    expect(document.documentElement.style.getPropertyValue("--bg")).toBe("#101012");
    window.dispatchEvent(new StorageEvent("storage", { key: THEME_KEY }));
    expect(document.documentElement.style.getPropertyValue("--bg")).toBe("#fafafa");
    expect(document.documentElement.style.colorScheme).toBe("light");
    window.dispatchEvent(new StorageEvent("storage", { key: SIZE_KEY }));
    expect(sizes).toEqual([13, 17, 17]);
    stop();
    remove();
    window.dispatchEvent(new StorageEvent("storage", { key: THEME_KEY }));
    expect(sizes).toHaveLength(3);
  });
});

it("has the named icons and picks a terminal's icon by its agent", () => {
  expect(iconNames).toHaveLength(30);
  expect([termIcon(""), termIcon("shell"), termIcon("codex")]).toEqual(["terminal", "terminal", "robot"]);
});
