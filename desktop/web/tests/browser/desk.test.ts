// The desk in chromium with the bridge stand-in against a real daemon with
// its own tmux server: the sidebar lists its terminals, the launcher starts
// a shell in an empty pane and typed keys reach it; a split, a close and a
// reopen keep the terminals in their panes; a burst of output is drawn to
// its end while a key still gets through; the window's resize reaches tmux
// once; a newer emoji takes two cells; and screenshots of two panes side by
// side at two sizes.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { wrapPipe } from "../../src/core/carriers.js";
import { ComputerClient } from "../../src/core/client.js";
import { type Browser, keepScreenshot } from "../support/browser.js";
import { deskPages } from "../support/desk-page.js";
import { Daemon } from "../support/daemon.js";
import { PageServer, type ServedAssets, type StandInAnswers, servedAssets } from "../support/page-server.js";
import { Refusal } from "../support/fake-bridge.js";
import { UnixPipe } from "../support/unix-pipe.js";
import { until } from "../support/until.js";

let daemon: Daemon;
let assets: ServedAssets;
let premade: { id: string; name: string };

beforeAll(async () => {
  daemon = await Daemon.start();
  const client = await ComputerClient.connectLocal(wrapPipe(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
  try {
    const id = await client.create("shell", daemon.root, 80, 24);
    premade = { id, name: (await client.list()).find((row) => row.id === id)!.name };
  } finally {
    client.close();
  }
  assets = servedAssets();
}, 90_000);
afterAll(async () => {
  await daemon?.stop();
});

const openDesk = deskPages();
let server: PageServer | undefined;
let browser: Browser | undefined;

async function open(viewport = { width: 1280, height: 820 }, more: StandInAnswers = {}): Promise<Page> {
  ({ server, browser } = await openDesk({ daemon, assets, viewport, answers: more }));
  return browser.page;
}

/** The text of every tmux pane of the daemon, one entry per pane. */
function screens(): string[] {
  return daemon
    .tmux("list-panes", "-a", "-F", "#{pane_id}")
    .split("\n")
    .filter((id) => id !== "")
    .map((id) => daemon.tmux("capture-pane", "-p", "-t", id));
}

const lines = (screen: string) => screen.split("\n").map((line) => line.trimEnd());

/** Starts a shell from the launcher of the focused empty pane; gives its terminal id. */
async function launchShell(page: Page): Promise<string> {
  const before = await page.locator(".pane .term-pane").count();
  await page.click('.pane.focused .launcher button[data-agent="shell"]');
  await until(async () => (await page.locator(".pane .term-pane").count()) > before, 20_000, "the new terminal's pane");
  const term = (await page.locator(".pane.focused .term-pane").getAttribute("data-term"))!;
  await page.waitForSelector(`.pane.focused .term-pane[data-term="${term}"] .xterm-rows`);
  await until(async () => (await page.locator(".pane.focused .pane-notice").count()) === 0, 20_000, "the first output");
  return term;
}

/** The terminals of the shown panes, left to right and top to bottom as they stand. */
const paneTerms = (page: Page) =>
  page.locator(".pane:not([hidden]) .term-pane").evaluateAll((found) =>
    found
      .map((element) => ({ term: element.getAttribute("data-term"), box: element.getBoundingClientRect() }))
      .sort((a, b) => a.box.left - b.box.left || a.box.top - b.box.top)
      .map(({ term }) => term),
  );

describe("the desk's main road", () => {
  it("lists the terminals, starts a shell in an empty pane, and typed keys reach it", async () => {
    const page = await open();
    await page.waitForSelector(`.side-row[data-term="${premade.id}"]:not(.placeholder):has-text("${premade.name}")`);
    // Ctrl+Shift+T opens a tab with the launcher in its pane.
    await page.keyboard.press("Control+Shift+T");
    await page.waitForSelector(".pane.focused .launcher");
    const term = await launchShell(page);
    await page.waitForSelector(`.side-row[data-term="${term}"]`);
    await page.keyboard.type("echo hi\n");
    await until(() => screens().some((screen) => lines(screen).includes("hi")), 10_000, "hi in tmux");
    await until(async () => ((await page.locator(".pane.focused .xterm-rows").textContent()) ?? "").includes("hi"), 10_000, "hi in the pane");
    // Ctrl+C without a selection reaches the shell.
    // The interrupt flushes what the shell has not read yet, so it waits for the echo.
    await page.keyboard.type("sleep 30");
    await until(() => screens().some((screen) => lines(screen).some((line) => line.endsWith("sleep 30"))), 10_000, "the typed line");
    await page.keyboard.press("Control+C");
    await until(() => screens().some((screen) => lines(screen).some((line) => line.endsWith("sleep 30^C"))), 10_000, "^C in tmux").catch((error: unknown) => {
      throw new Error(`${String(error)}: ${JSON.stringify(screens())}`);
    });
  });

  it("a split, a close and a reopen keep the right terminals in the right panes", async () => {
    const page = await open();
    await page.click(`.side-row[data-term="${premade.id}"]:not(.placeholder)`);
    await page.waitForSelector(`.pane.focused .term-pane[data-term="${premade.id}"]`);
    server!.event("menu", "split-right");
    await page.waitForSelector(".pane.focused .launcher");
    const second = await launchShell(page);
    expect(await paneTerms(page)).toEqual([premade.id, second]);
    // The two panes sit side by side, each half of the canvas.
    const boxes = await page
      .locator(".pane:not([hidden])")
      .evaluateAll((found) => found.map((element) => element.getBoundingClientRect().toJSON() as DOMRect).sort((a, b) => a.x - b.x));
    expect(Math.abs(boxes[0]!.width - boxes[1]!.width)).toBeLessThan(3);
    expect(boxes[1]!.x).toBeGreaterThanOrEqual(boxes[0]!.x + boxes[0]!.width - 1);
    // Typing goes to the focused (second) pane only.
    await page.keyboard.type("echo second-pane\n");
    await until(() => screens().some((screen) => lines(screen).includes("second-pane")), 10_000, "second-pane in tmux");
    server!.event("menu", "close-pane");
    await until(async () => (await paneTerms(page)).length === 1);
    expect(await paneTerms(page)).toEqual([premade.id]);
    server!.event("menu", "reopen");
    await until(async () => (await paneTerms(page)).length === 2);
    expect(await paneTerms(page)).toEqual([premade.id, second]);
    await page.waitForSelector(`.pane.focused .term-pane[data-term="${second}"]`);
    // The reopened pane shows the terminal's screen again.
    await until(async () => ((await page.locator(".pane.focused .xterm-rows").textContent()) ?? "").includes("second-pane"), 10_000, "the replay");
  });
});

/** The number of distinct colours in a part of a PNG file. */
function coloursIn(file: string, box: { x: number; y: number; width: number; height: number }): number {
  const crop = `${Math.floor(box.width)}x${Math.floor(box.height)}+${Math.floor(box.x)}+${Math.floor(box.y)}`;
  const run = spawnSync("convert", [file, "-crop", crop, "-format", "%k", "info:"], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`convert failed: ${run.stderr}`);
  return Number(run.stdout.trim());
}

const tmuxSizeOf = (term: string) => daemon.tmux("display", "-p", "-t", sessionOf(term), "#{window_width}x#{window_height}").trim();
// The daemon names its tmux session after the terminal id.
const sessionOf = (term: string) =>
  daemon
    .tmux("list-sessions", "-F", "#{session_name}")
    .split("\n")
    .find((name) => name.includes(term)) ?? term;

describe("sizes and output", () => {
  it("two panes side by side at 1280x820 and at 900x600: the boxes split the canvas, tmux takes the fitted size, the screens are drawn", async () => {
    const page = await open({ width: 1280, height: 820 });
    await page.click(`.side-row[data-term="${premade.id}"]:not(.placeholder)`);
    await page.waitForSelector(`.pane.focused .term-pane[data-term="${premade.id}"] .xterm-rows`);
    server!.event("menu", "split-right");
    await page.waitForSelector(".pane.focused .launcher");
    const second = await launchShell(page);
    await page.keyboard.type("ls -la /; echo drawn\n");
    for (const [size, name] of [
      [{ width: 1280, height: 820 }, "desk-two-panes-1280x820"],
      [{ width: 900, height: 600 }, "desk-two-panes-900x600"],
    ] as const) {
      await page.setViewportSize(size);
      const fitted = async () => (await page.locator(`.term-pane[data-term="${second}"] .term-screen`).getAttribute("data-size")) ?? "";
      // The pane's fitted size reaches tmux after the window settles.
      await until(async () => tmuxSizeOf(second) === (await fitted()), 10_000, `tmux at the pane's size at ${size.width}x${size.height}`).catch(
        async (error: unknown) => {
          throw new Error(`${String(error)}: tmux ${tmuxSizeOf(second)}, pane ${await fitted()}`);
        },
      );
      await until(async () => ((await page.locator(".pane.focused .xterm-rows").textContent()) ?? "").includes("drawn"), 10_000, "the listing");
      const canvas = (await page.locator(".pane-canvas").boundingBox())!;
      const boxes = await Promise.all([0, 1].map(async (i) => (await page.locator(".pane:not([hidden])").nth(i).boundingBox())!));
      expect(boxes[0]!.width + boxes[1]!.width).toBeCloseTo(canvas.width, -1);
      expect(Math.abs(boxes[0]!.width - boxes[1]!.width)).toBeLessThan(3);
      expect(boxes[0]!.height).toBeCloseTo(canvas.height, -1);
      const file = await keepScreenshot(page, name);
      const screen = (await page.locator(".pane.focused .term-screen").boundingBox())!;
      expect(coloursIn(file, screen)).toBeGreaterThan(2);
    }
  });

  it("a 5 MB burst of coloured output is drawn to its end, and a key typed during it reaches the shell", async () => {
    const page = await open();
    await page.keyboard.press("Control+Shift+T");
    await page.waitForSelector(".pane.focused .launcher");
    await launchShell(page);
    const seen = path.join(daemon.root, "key-seen");
    rmSync(seen, { force: true });
    // The shell reads one key at once while the burst runs behind it.
    const burst =
      `stty -icanon min 1; yes $'\\e[31mred \\e[32mgreen \\e[34mblue \\e[0mplain words of a coloured burst' | head -c 5000000 & ` +
      `head -c 1 > ${seen}; wait; stty sane; echo BURST-END\n`;
    await page.evaluate(() => {
      const gaps = { worst: 0, last: performance.now(), on: true };
      (window as unknown as { gaps: typeof gaps }).gaps = gaps;
      const tick = (now: number) => {
        gaps.worst = Math.max(gaps.worst, now - gaps.last);
        gaps.last = now;
        if (gaps.on) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await page.keyboard.type(burst);
    await until(async () => ((await page.locator(".pane.focused .xterm-rows").textContent()) ?? "").includes("green"), 10_000, "the burst");
    const pressed = Date.now();
    await page.keyboard.press("k");
    // The redirection makes the file before the key arrives: wait for its byte.
    // How soon is a figure, logged below; a key lost never comes.
    await until(() => existsSync(seen) && readFileSync(seen).length > 0, 30_000, "the key");
    const keyMs = Date.now() - pressed;
    await until(async () => ((await page.locator(".pane.focused .xterm-rows").textContent()) ?? "").includes("BURST-END"), 120_000, "the burst's end");
    const burstMs = Date.now() - pressed;
    const worst = await page.evaluate(() => {
      const gaps = (window as unknown as { gaps: { worst: number; on: boolean } }).gaps;
      gaps.on = false;
      return gaps.worst;
    });
    console.log(`burst: key reached the shell after ${keyMs} ms, the burst was drawn after ${burstMs} ms; worst frame gap ${Math.round(worst)} ms`);
    expect(readFileSync(seen, "utf8")).toBe("k");
  });
});

describe("the clipboard", () => {
  const clipboard = (page: Page) => page.evaluate(() => navigator.clipboard.readText());
  const setClipboard = (page: Page, value: string) => page.evaluate((text) => navigator.clipboard.writeText(text), value);

  it("Ctrl+V pastes as one bracketed paste, Ctrl+Shift+C copies the selection, and OSC 52 writes only from the focused pane", async () => {
    const page = await open();
    await browser!.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server!.origin });
    await page.keyboard.press("Control+Shift+T");
    await page.waitForSelector(".pane.focused .launcher");
    const first = await launchShell(page);

    // Both lines land in the shell's line editor together and run only on Enter.
    await setClipboard(page, "echo pasted-A\necho pasted-B");
    await page.keyboard.press("Control+V");
    await until(() => screens().some((screen) => lines(screen).includes("echo pasted-B")), 10_000, "the paste").catch((error: unknown) => {
      throw new Error(`${String(error)}: ${JSON.stringify(screens())}`);
    });
    expect(screens().some((screen) => lines(screen).includes("pasted-A"))).toBe(false);
    await page.keyboard.press("Enter");
    await until(() => screens().some((screen) => lines(screen).includes("pasted-A") && lines(screen).includes("pasted-B")), 10_000, "both lines run");

    await page.keyboard.type("echo copyme\n");
    const word = page.locator(".pane.focused .xterm-rows > div", { hasText: /^copyme\s*$/ });
    await word.waitFor();
    const box = (await word.boundingBox())!;
    await page.mouse.dblclick(box.x + 10, box.y + box.height / 2);
    await page.keyboard.press("Control+Shift+C");
    await until(async () => (await clipboard(page)) === "copyme", 5_000, "the copied word");

    await page.keyboard.type("printf '\\e]52;c;aGk=\\a'\n");
    await until(async () => (await clipboard(page)) === "hi", 5_000, "OSC 52 from the focused pane");

    // With another pane focused, the first pane's OSC 52 leaves the clipboard alone.
    server!.event("menu", "split-right");
    await page.waitForSelector(".pane.focused .launcher");
    await launchShell(page);
    await setClipboard(page, "kept");
    daemon.tmux("send-keys", "-t", sessionOf(first), "printf '\\e]52;c;b3RoZXI=\\a'; echo osc-sent", "Enter");
    await until(
      async () => ((await page.locator(`.term-pane[data-term="${first}"] .xterm-rows`).textContent()) ?? "").includes("osc-sent"),
      10_000,
      "the unfocused pane's output",
    );
    expect(await clipboard(page)).toBe("kept");
  });
});

describe("another screen", () => {
  it("a second viewer at another size shows the size chip, and take size moves tmux back to this pane's size", async () => {
    const page = await open();
    await page.click(`.side-row[data-term="${premade.id}"]:not(.placeholder)`);
    const screen = page.locator(`.term-pane[data-term="${premade.id}"] .term-screen`);
    await page.waitForSelector(`.term-pane[data-term="${premade.id}"] .xterm-rows`);
    const fitted = async () => (await screen.getAttribute("data-size")) ?? "";
    await until(async () => tmuxSizeOf(premade.id) === (await fitted()), 10_000, "tmux at the pane's size");
    const own = await fitted();

    const other = await ComputerClient.connectLocal(wrapPipe(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
    try {
      const viewer = other.openTerm(
        premade.id,
        50,
        12,
        () => {},
        () => {},
      );
      viewer.resize(50, 12, true);
      await until(() => tmuxSizeOf(premade.id) === "50x12", 10_000, "tmux at the other viewer's size");
      await page.waitForSelector(".size-chip");
      await until(async () => (await fitted()) === "50x12", 10_000, "the pane shown at the other size");
      await page.click(".size-chip button");
      await until(() => tmuxSizeOf(premade.id) === own, 10_000, "tmux back at this pane's size");
      await page.waitForSelector(".size-chip", { state: "detached" });
      expect(await fitted()).toBe(own);
      viewer.close();
    } finally {
      other.close();
    }
  });
});

describe("drag and drop", () => {
  async function dragTo(page: Page, from: string, to: { x: number; y: number }): Promise<void> {
    const box = (await page.locator(from).first().boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 10, box.y + box.height / 2, { steps: 2 });
    await page.mouse.move(to.x, to.y, { steps: 5 });
    await page.mouse.up();
  }

  it("a row dragged onto a pane's right half splits it with that terminal; a pane dragged out whose window fails stays", async () => {
    let windows = 0;
    const page = await open(undefined, {
      new_window: () => {
        if (++windows === 1) throw new Error("no window");
        return null;
      },
    });
    await page.keyboard.press("Control+Shift+T");
    await page.waitForSelector(".pane.focused .launcher");
    const started = await launchShell(page);
    const pane = (await page.locator(".pane:not([hidden])").boundingBox())!;
    await dragTo(page, `.side-row[data-term="${premade.id}"]`, { x: pane.x + pane.width - 30, y: pane.y + pane.height / 2 });
    await until(async () => (await paneTerms(page)).length === 2, 10_000, "the split");
    expect(await paneTerms(page)).toEqual([started, premade.id]);

    // The first window fails and the pane stays; the second opens and takes it.
    const header = `.pane:has(.term-pane[data-term="${started}"]) .pane-head`;
    await dragTo(page, header, { x: -60, y: 300 });
    await until(() => windows === 1, 10_000, "the first window asked for");
    await dragTo(page, header, { x: -60, y: 300 });
    await until(async () => (await paneTerms(page)).length === 1, 10_000, "the pane gone to its window");
    expect(windows).toBe(2);
    expect(await paneTerms(page)).toEqual([premade.id]);
    const asked = server!.callsOf("new_window").map((args) => (args["view"] as { tabs: { root: { term: string } }[] }).tabs[0]!.root.term);
    expect(asked).toEqual([started, started]);
  });
});

describe("a window resize", () => {
  it("from 1280x820 to 900x600 sends one resize, and tmux takes the pane's fitted size", async () => {
    const page = await open({ width: 1280, height: 820 });
    await page.keyboard.press("Control+Shift+T");
    await page.waitForSelector(".pane.focused .launcher");
    const term = await launchShell(page);
    const fitted = async () => (await page.locator(`.term-pane[data-term="${term}"] .term-screen`).getAttribute("data-size")) ?? "";
    await until(async () => tmuxSizeOf(term) === (await fitted()), 10_000, "tmux at the first size");
    const log = path.join(daemon.root, `resized-${term}`);
    daemon.tmux("set-hook", "-t", sessionOf(term), "window-resized", `run-shell "echo resized >> ${log}"`);
    const before = await fitted();
    await page.setViewportSize({ width: 900, height: 600 });
    await until(async () => (await fitted()) !== before && tmuxSizeOf(term) === (await fitted()), 10_000, "tmux at the new size");
    // A line typed after the resize comes back after every resize sent before it.
    await page.keyboard.type("echo after-resize\n");
    await until(() => screens().some((screen) => lines(screen).includes("after-resize")), 10_000, "the echo");
    expect(readFileSync(log, "utf8").trim().split("\n")).toEqual(["resized"]);
  });
});

describe("a divider", () => {
  it("dragged 128 px widens the left pane by as much, and a double click balances the split", async () => {
    const page = await open();
    await page.click(`.side-row[data-term="${premade.id}"]:not(.placeholder)`);
    await page.waitForSelector(`.pane.focused .term-pane[data-term="${premade.id}"]`);
    server!.event("menu", "split-right");
    await page.waitForSelector(".pane.focused .launcher");
    const widths = () =>
      page.locator(".pane:not([hidden])").evaluateAll((found) =>
        found
          .map((element) => element.getBoundingClientRect())
          .sort((a, b) => a.left - b.left)
          .map((box) => box.width),
      );
    const [left, right] = await widths();
    const handle = (await page.locator(".divider.row").boundingBox())!;
    const x = handle.x + handle.width / 2;
    const y = handle.y + handle.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 64, y, { steps: 3 });
    await page.mouse.move(x + 128, y, { steps: 3 });
    await page.mouse.up();
    const [wider, narrower] = await widths();
    expect(wider! - left!).toBeCloseTo(128, -1);
    expect(right! - narrower!).toBeCloseTo(128, -1);
    await page.locator(".divider.row").dblclick();
    await until(
      async () => {
        const [a, b] = await widths();
        return Math.abs(a! - b!) < 2;
      },
      5_000,
      "the balanced split",
    );
  });
});

describe("the tab strip", () => {
  it("its right-hand buttons split the focused pane and toggle the changes panel; a tab's menu moves it to a new window", async () => {
    const page = await open();
    await page.click(`.side-row[data-term="${premade.id}"]:not(.placeholder)`);
    await page.waitForSelector(`.pane.focused .term-pane[data-term="${premade.id}"]`);
    await page.click('.strip-tools button[aria-label="Split right"]');
    await page.waitForSelector(".pane.focused .launcher");
    await page.click('.strip-tools button[aria-label="Split down"]');
    // The premade terminal on the left; the right half split into two empty panes.
    const boxes = await page
      .locator(".pane:not([hidden])")
      .evaluateAll((found) => found.map((element) => element.getBoundingClientRect().toJSON() as DOMRect).sort((a, b) => a.x - b.x || a.y - b.y));
    expect(boxes).toHaveLength(3);
    expect(boxes[1]!.x).toBeCloseTo(boxes[2]!.x, 0);
    expect(boxes[1]!.height + boxes[2]!.height).toBeCloseTo(boxes[0]!.height, -1);

    const changes = page.locator('.strip-tools button[aria-label="Changes"]');
    expect(await changes.getAttribute("aria-pressed")).toBe("false");
    await changes.click();
    await until(async () => (await changes.getAttribute("aria-pressed")) === "true", 5_000, "the button pressed");
    // Pressed, it is drawn apart from its neighbours (once its colour's short transition has run).
    const background = (css: string) => page.locator(css).evaluate((element) => getComputedStyle(element).backgroundColor);
    const apart = async () =>
      (await background('.strip-tools button[aria-label="Changes"]')) !== (await background('.strip-tools button[aria-label="Split down"]'));
    await until(apart, 5_000, "the pressed button drawn apart from its neighbours");
    await keepScreenshot(page, "desk-strip-tools");
    await changes.click();
    await until(async () => (await changes.getAttribute("aria-pressed")) === "false", 5_000, "the button released");

    // A second tab, moved out through its menu: asked for as a window of that tab alone, then gone here.
    await page.click('.tab-strip button[aria-label="New tab"]');
    await until(async () => (await page.locator(".tab-strip [data-tab]").count()) === 2, 5_000, "the second tab");
    const moved = (await page.locator(".tab-strip [data-tab]").nth(1).getAttribute("data-tab"))!;
    await page.locator(".tab-strip [data-tab]").nth(1).click({ button: "right" });
    await page.click('.popup-menu button:has-text("Move to new window")');
    await until(async () => (await page.locator(".tab-strip [data-tab]").count()) === 1, 5_000, "the tab gone");
    const asked = server!.callsOf("new_window").map((args) => (args["view"] as { tabs: { id: string }[] }).tabs.map((tab) => tab.id));
    expect(asked).toEqual([[moved]]);
  });
});

describe("a long tab name", () => {
  it("is cut with an ellipsis: its key hint and close button stay inside its tab, left of the new-tab button", async () => {
    const name = "a-terminal-with-a-name-far-too-long-for-its-tab";
    const client = await ComputerClient.connectLocal(wrapPipe(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
    let id = "";
    try {
      id = await client.create("shell", daemon.root, 80, 24);
      await client.rename(id, name);
      const page = await open();
      await page.click(`.side-row[data-term="${id}"]:not(.placeholder):has-text("${name}")`);
      await page.waitForSelector(`.tab-strip [data-tab] .tab-title:has-text("${name}")`);
      const shown = await page.evaluate(() => {
        const tab = document.querySelector(".tab-strip [data-tab]")!;
        const box = (css: string, within: ParentNode = tab) => within.querySelector(css)!.getBoundingClientRect().toJSON() as DOMRect;
        const title = tab.querySelector<HTMLElement>(".tab-title")!;
        return {
          tab: tab.getBoundingClientRect().toJSON() as DOMRect,
          keys: box(".keys"),
          close: box(".tab-close"),
          add: box('button[aria-label="New tab"]', document),
          cut: title.scrollWidth > title.clientWidth,
          ellipsis: getComputedStyle(title).textOverflow,
        };
      });
      expect(shown.cut).toBe(true);
      expect(shown.ellipsis).toBe("ellipsis");
      expect(shown.keys.right).toBeLessThanOrEqual(shown.close.left);
      expect(shown.close.right).toBeLessThanOrEqual(shown.tab.right);
      expect(shown.add.left).toBeGreaterThanOrEqual(shown.tab.right);
      await keepScreenshot(page, "desk-long-tab-name");
    } finally {
      if (id !== "") await client.kill(id).catch(() => {});
      client.close();
    }
  });
});

describe("the launcher's folder dialog", () => {
  it("sets the folder field to the folder chosen, keeps it when the dialog is closed, shows a refusal, and the shell starts there", async () => {
    const picked = path.join(daemon.root, "picked folder");
    mkdirSync(picked, { recursive: true });
    const answers: (() => unknown)[] = [
      () => picked,
      () => null,
      () => {
        throw new Refusal("The folder's name is not UTF-8 text.");
      },
    ];
    const page = await open(undefined, { pick_folder: () => answers.shift()!() });
    await page.click('.tab-strip button[aria-label="New tab"]');
    const field = page.locator(".pane.focused .launcher-folder input");
    await page.click(".pane.focused .launcher .choose-folder");
    await until(async () => (await field.inputValue()) === picked, 5_000, "the chosen folder in the field");
    await page.click(".pane.focused .launcher .choose-folder");
    await until(() => answers.length === 1, 5_000, "the closed dialog");
    expect(await field.inputValue()).toBe(picked);
    await page.click(".pane.focused .launcher .choose-folder");
    await page.waitForSelector('.pane.focused .launcher .why:has-text("not UTF-8")');
    expect(await field.inputValue()).toBe(picked);

    const term = await launchShell(page);
    const where = () => daemon.tmux("display", "-p", "-t", `=${sessionOf(term)}:`, "#{pane_current_path}").trim();
    await until(() => where() === picked, 10_000, "the shell in the chosen folder").catch((error: unknown) => {
      throw new Error(`${String(error)}: ${where()}`);
    });
  });
});

describe("the launcher's folder browser", () => {
  it("lists the field's folder without its hidden folders, goes in and up, and its folder is taken into the field; no start while it is open", async () => {
    const top = path.join(daemon.root, "browse here");
    for (const name of ["inner", ".hidden", "other"]) mkdirSync(path.join(top, name), { recursive: true });
    const page = await open();
    await page.click('.tab-strip button[aria-label="New tab"]');
    const field = page.locator(".pane.focused .launcher-folder input");
    await field.fill(top);
    // The completion list floats over the buttons until the field is left.
    await field.press("Escape");
    await page.click(".pane.focused .launcher button.browse");
    const names = () => page.locator(".pane.focused .folder-browser .folder-list button").allTextContents();
    const shownPath = () => page.locator(".pane.focused .browser-bar .mono").textContent();
    await until(async () => (await shownPath()) === top && (await names()).length > 0, 10_000, "the listing");
    expect(await names()).toEqual(["inner", "other"]);
    expect(await page.locator('.pane.focused .launcher button[data-agent="shell"]').isDisabled()).toBe(true);

    await page.click('.pane.focused .folder-browser button[data-folder="inner"]');
    await until(async () => (await shownPath()) === path.join(top, "inner"), 10_000, "the subfolder");
    await page.waitForSelector('.pane.focused .folder-browser .faint:has-text("No folders here.")');
    await page.click('.pane.focused .folder-browser button:has-text("Up")');
    await until(async () => (await shownPath()) === top, 10_000, "back up");
    await page.click('.pane.focused .folder-browser button[data-folder="other"]');
    await until(async () => (await shownPath()) === path.join(top, "other"), 10_000, "the other subfolder");
    await page.click(".pane.focused .folder-browser .use-folder");
    expect(await field.inputValue()).toBe(path.join(top, "other"));
    expect(await page.locator(".pane.focused .folder-browser").count()).toBe(0);
    expect(await page.locator('.pane.focused .launcher button[data-agent="shell"]').isDisabled()).toBe(false);
  });
});

describe("a newer emoji", () => {
  it("U+1FA77 and U+1F6DC in a line take two cells each: the emulator's cursor stands four cells after them", async () => {
    const page = await open();
    await page.keyboard.press("Control+Shift+T");
    await page.waitForSelector(".pane.focused .launcher");
    await launchShell(page);
    // tmux drops a code point its width table lacks from its own grid, but the pane's output carries it to the page as written.
    await page.keyboard.type("printf 'ab\\360\\237\\251\\267\\360\\237\\233\\234'; cat\n");
    // The drawn row of the cursor: each cell as wide as the emulator's buffer says, so the cursor's place is its column.
    const cursor = () =>
      page.evaluate(() => {
        const pane = document.querySelector(".pane.focused .term-pane")!;
        const cols = Number(pane.querySelector<HTMLElement>(".term-screen")!.dataset["size"]!.split("x")[0]);
        const cell = pane.querySelector(".xterm-screen")!.getBoundingClientRect().width / cols;
        const shown = pane.querySelector(".xterm-rows .xterm-cursor");
        const row = shown?.parentElement;
        if (!shown || !row) return undefined;
        return { row: row.textContent ?? "", column: (shown.getBoundingClientRect().left - row.getBoundingClientRect().left) / cell };
      });
    await until(async () => (await cursor())?.row.startsWith("ab\u{1FA77}\u{1F6DC}") === true, 10_000, "the printed line under the cursor").catch(
      async (error: unknown) => {
        throw new Error(`${String(error)}: ${JSON.stringify(await cursor())}`);
      },
    );
    expect(Math.round((await cursor())!.column)).toBe(6);
    await page.keyboard.press("Control+C");
  });
});
