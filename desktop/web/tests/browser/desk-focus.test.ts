// Keys and handles of the desk in chromium against a real daemon running a
// shell and the Claude Code stand-in: the keys follow the focused pane into
// the composer and never reach the shell behind it, and the sidebar's edge
// follows a quick drag and lets go at the release.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";

import { wrapPipe } from "../../src/core/carriers.js";
import { ComputerClient } from "../../src/core/client.js";
import type { Browser } from "../support/browser.js";
import { startClaudeDaemon } from "../support/claude-daemon.js";
import type { Daemon } from "../support/daemon.js";
import { deskPages } from "../support/desk-page.js";
import { type ServedAssets, servedAssets } from "../support/page-server.js";
import { UnixPipe } from "../support/unix-pipe.js";
import { until } from "../support/until.js";

let daemon: Daemon;
let assets: ServedAssets;
let shell: string;
let agent: string;

beforeAll(async () => {
  daemon = await startClaudeDaemon();
  const client = await ComputerClient.connectLocal(wrapPipe(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
  try {
    shell = await client.create("shell", daemon.root, 80, 24);
    agent = await client.create("claude", daemon.root, 100, 30);
  } finally {
    client.close();
  }
  assets = servedAssets();
}, 90_000);
afterAll(async () => {
  await daemon?.stop();
});

const openDesk = deskPages();
let browser: Browser | undefined;

async function open(): Promise<Page> {
  ({ browser } = await openDesk({ daemon, assets, viewport: { width: 1280, height: 820 } }));
  return browser.page;
}

/** The text of every tmux pane of the daemon. */
const screens = (): string =>
  daemon
    .tmux("list-panes", "-a", "-F", "#{pane_id}")
    .split("\n")
    .filter((id) => id !== "")
    .map((id) => daemon.tmux("capture-pane", "-p", "-t", id))
    .join("\n");

/** The shell shown and focused in its own pane, its screen drawn. */
async function shellFocused(page: Page): Promise<void> {
  await page.click(`.side-row[data-term="${shell}"]:not(.placeholder)`);
  await page.waitForSelector(`.pane.focused .term-pane[data-term="${shell}"] .xterm-rows`);
  await until(async () => (await page.locator(".pane.focused .pane-notice").count()) === 0, 20_000, "the shell's first output");
  await until(async () => page.evaluate(() => document.activeElement?.closest(".term-pane") !== null), 10_000, "the shell's keys");
}

it.each([
  ["a Ctrl+click on its row", "ctrl-click"],
  ["the focus-right action", "focus-right"],
])(
  "the keys follow the focus to a conversation pane reached by %s",
  async (_how, how) => {
    const page = await open();
    await shellFocused(page);
    if (how === "ctrl-click") {
      await page.click(`.side-row[data-term="${agent}"]:not(.placeholder)`, { modifiers: ["Control"] });
    } else {
      // The conversation opens beside, then the shell takes the focus back before the action moves it right.
      await page.click(`.side-row[data-term="${agent}"]:not(.placeholder)`, { modifiers: ["Control"] });
      await page.waitForSelector(`.pane.focused .chat[data-term="${agent}"]`);
      await page.click(`.pane .term-pane[data-term="${shell}"] .xterm-screen`);
      await until(async () => page.evaluate(() => document.activeElement?.closest(".term-pane") !== null), 10_000, "the shell's keys again");
      await page.keyboard.press("Control+Alt+ArrowRight");
    }
    await page.waitForSelector(`.pane.focused .chat[data-term="${agent}"] .composer-field`);
    await until(async () => page.evaluate(() => document.activeElement?.classList.contains("composer-field") === true), 10_000, "the composer's focus");
    const words = `typedhere${how.replace("-", "")}`;
    await page.keyboard.type(words);
    expect(await page.inputValue(`.pane.focused .composer-field`)).toBe(words);
    // A marker typed into the shell's tmux pane behind the page's keys: once it shows, a stray key would have too.
    const shellPanes = daemon
      .tmux("list-panes", "-a", "-F", "#{pane_id} #{pane_current_command}")
      .split("\n")
      .filter((line) => /sh$/.test(line))
      .map((line) => line.split(" ")[0]!);
    for (const id of shellPanes) daemon.tmux("send-keys", "-t", id, "-l", "markershown");
    await until(() => screens().includes("markershown"), 10_000, "the marker in the shell");
    expect(screens()).not.toContain(words);
  },
  120_000,
);

it("the sidebar's edge follows a quick 120 px drag and lets go at the release outside", async () => {
  const page = await open();
  const edge = page.locator(".sidebar .side-edge");
  const box = (await edge.boundingBox())!;
  const width = async () => (await page.locator(".sidebar").boundingBox())!.width;
  const before = await width();
  const x = box.x + box.width / 2;
  const y = box.y + 200;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 120, y, { steps: 1 });
  await until(async () => (await width()) === before + 120, 5_000, "the wider sidebar");
  // Released outside the window, then moved over the sidebar with no button held.
  await page.mouse.move(x + 120, 2_000, { steps: 1 });
  await page.mouse.up();
  await page.mouse.move(60, y, { steps: 4 });
  await page.mouse.move(30, y + 40, { steps: 4 });
  expect(await width()).toBe(before + 120);
}, 60_000);
