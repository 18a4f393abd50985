// Fork and hand-off in chromium with the bridge stand-in against a real
// daemon running the Claude Code stand-in, with the Codex stand-in
// installed beside it: from a terminal's menu, a fork opens a new Claude
// Code terminal of 100×30 in the desk, and a hand-off opens a Codex
// terminal of 100×30 whose saved draft is the conversation's excerpt.
import { mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";

import { wrapPipe } from "../../src/core/carriers.js";
import { ComputerClient } from "../../src/core/client.js";
import type { Browser } from "../support/browser.js";
import { deskPages } from "../support/desk-page.js";
import { Daemon } from "../support/daemon.js";
import { tmuxViews } from "../support/claude-daemon.js";
import { type ServedAssets, servedAssets } from "../support/page-server.js";
import { UnixPipe } from "../support/unix-pipe.js";
import { until } from "../support/until.js";

const support = fileURLToPath(new URL("../../../../tests/support", import.meta.url));
const fakeClaude = path.join(support, "claude");

let daemon: Daemon;
let assets: ServedAssets;
let bin: string;
let term: string;

const { sessionOf, screenOf, type } = tmuxViews(() => daemon);
const sizeOf = (id: string) => daemon.tmux("display", "-p", "-t", sessionOf(id), "#{window_width}x#{window_height}").trim();

beforeAll(async () => {
  bin = mkdtempSync(path.join(tmpdir(), "corvanel-transfer-bin-"));
  symlinkSync(path.join(support, "fake-codex"), path.join(bin, "codex"));
  const paths = `${bin}:${fakeClaude}:${process.env["PATH"]}`;
  daemon = await Daemon.start({
    env: { PATH: paths, SHELL: "/bin/bash", CLAUDE_CONFIG_DIR: "ROOT/claude-config" },
    files: { ".profile": `PATH='${paths}'\nexport PATH\n`, "project/README": "a project\n" },
  });
  const client = await ComputerClient.connectLocal(wrapPipe(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
  try {
    term = await client.create("claude", path.join(daemon.root, "project"), 120, 40);
    await until(() => screenOf(term).includes("Claude Code"), 30_000, "the stand-in's screen");
    type(term, "make the tests pass");
    await until(() => screenOf(term).includes("Answered: make the tests pass"), 20_000, "the agent's answer");
    // Both agents found on the computer before the page asks.
    await until(async () => (await client.agentsNow()).includes("codex"), 30_000, "the installed agents");
  } finally {
    client.close();
  }
  assets = servedAssets();
}, 120_000);
afterAll(async () => {
  await daemon?.stop();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

const openDesk = deskPages();
let browser: Browser | undefined;

async function openSheet(): Promise<Page> {
  ({ browser } = await openDesk({ daemon, assets, viewport: { width: 1100, height: 760 } }));
  const row = `.side-row[data-term="${term}"]:not(.placeholder)`;
  await browser.page.waitForSelector(row);
  await browser.page.click(row, { button: "right" });
  await browser.page.click(`.popup-menu .menu-choice:has-text('Fork or hand off')`);
  await browser.page.waitForSelector(".transfer-sheet");
  return browser.page;
}

const terms = () =>
  daemon
    .tmux("list-sessions", "-F", "#{session_name}")
    .split("\n")
    .filter((name) => name !== "");

it.each([
  ["a fork", "Fork", "Open fork", "claude"],
  ["a hand-off", "Codex", "Hand off", "codex"],
])("%s opens a new terminal of 100×30 in the desk", async (_, choice, action, agent) => {
  const page = await openSheet();
  const before = new Set(terms());
  const pick = page.locator(`.transfer-sheet button:has-text("${choice}")`);
  await until(async () => !(await pick.isDisabled()), 20_000, "the sheet ready");
  await pick.click();
  if (agent === "codex")
    expect(await page.locator(".transfer-sheet textarea").inputValue()).toBe("User\nmake the tests pass\n\nClaude Code\nAnswered: make the tests pass");
  await page.click(`.transfer-sheet button:has-text("${action}")`);
  await page.waitForSelector(".transfer-sheet", { state: "detached", timeout: 40_000 }).catch(async (error: unknown) => {
    throw new Error(`${String(error)}: ${await page.locator(".transfer-sheet").textContent()}`);
  });
  let made = "";
  await until(() => (made = terms().find((name) => !before.has(name)) ?? "") !== "", 20_000, "the new terminal");
  expect(sizeOf(made)).toBe("100x30");
  const opened = (await page.locator(".pane.focused [data-term]").first().getAttribute("data-term"))!;
  expect(made).toContain(opened);
  if (agent === "codex") {
    const saved = await page.evaluate((id) => localStorage.getItem(`corvanel.chat.${id}`), opened);
    expect(JSON.parse(saved!)).toEqual({
      draft: "User\nmake the tests pass\n\nClaude Code\nAnswered: make the tests pass",
      files: [],
      pending: [],
      staged: [],
    });
  }
});
