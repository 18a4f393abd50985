// @vitest-environment jsdom
// The looks pop-over: the current theme pressed and focused, a theme and
// the text size chosen from it, and Escape or a press outside closing it.
import { act } from "react";
import { type Root, createRoot } from "react-dom/client";
import { afterEach, beforeEach, expect, it } from "vitest";

import { LooksPopover } from "../src/looks/looks-popover.js";
import { SIZE_KEY, THEME_KEY } from "../src/looks/themes.js";

let root: HTMLElement;
let react: Root;
let closed = 0;
beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem(THEME_KEY, "Solarized Light");
  localStorage.setItem(SIZE_KEY, "23");
  document.body.replaceChildren();
  root = document.createElement("div");
  document.body.append(root);
  react = createRoot(root);
  closed = 0;
  const nowhere = { current: null };
  await act(async () => react.render(<LooksPopover close={() => closed++} opener={nowhere} corner={nowhere} />));
});
afterEach(() => act(() => react.unmount()));

const pressed = () => Array.from(root.querySelectorAll("[aria-pressed=true]")).map((button) => button.textContent);
const size = () => root.querySelector(".looks-size .mono")!.textContent;

it("marks and focuses the current theme, and chooses another", async () => {
  expect(pressed()).toEqual(["Solarized Light"]);
  expect(document.activeElement?.textContent).toBe("Solarized Light");
  const dracula = Array.from(root.querySelectorAll<HTMLButtonElement>(".looks-theme")).find((b) => b.textContent === "Dracula")!;
  await act(async () => dracula.click());
  expect(localStorage.getItem(THEME_KEY)).toBe("Dracula");
  expect(pressed()).toEqual(["Dracula"]);
});

it("steps the text size, held to 24 on screen", async () => {
  const [smaller, bigger] = Array.from(root.querySelectorAll<HTMLButtonElement>(".looks-size button"));
  await act(async () => bigger!.click());
  expect(size()).toBe("24");
  await act(async () => bigger!.click());
  expect([size(), localStorage.getItem(SIZE_KEY)]).toEqual(["24", "25"]);
  // One less than the size shown, not than the 25 kept.
  await act(async () => smaller!.click());
  expect([size(), localStorage.getItem(SIZE_KEY)]).toEqual(["23", "23"]);
});

it("closes on Escape and on a press outside, not on one inside", async () => {
  act(() => void root.querySelector(".looks-theme")!.dispatchEvent(new Event("pointerdown", { bubbles: true })));
  expect(closed).toBe(0);
  act(() => void document.body.dispatchEvent(new Event("pointerdown", { bubbles: true })));
  expect(closed).toBe(1);
  act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  expect(closed).toBe(2);
});
