// The launcher's launch options and past conversations in chromium against a
// real daemon running the Claude Code stand-in of tests/support/claude: a
// start with a chosen model and permission mode reaches the agent's command
// line, and a conversation written beforehand as a transcript is listed and
// resumed.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { type Browser, keepScreenshot } from "../support/browser.js";
import { deskPages } from "../support/desk-page.js";
import { Daemon } from "../support/daemon.js";
import { startClaudeDaemon } from "../support/claude-daemon.js";
import { type ServedAssets, servedAssets } from "../support/page-server.js";
import { until } from "../support/until.js";

const pastId = "7c2d4e6f-1a3b-4c5d-8e9f-0a1b2c3d4e5f";

let daemon: Daemon;
let assets: ServedAssets;
let project: string;
let argsFile: string;

beforeAll(async () => {
  daemon = await startClaudeDaemon({ env: { FAKE_CLAUDE_ARGS: "ROOT/claude-args" } });
  project = path.join(daemon.root, "project");
  argsFile = path.join(daemon.root, "claude-args");
  const config = path.join(daemon.root, "claude-config");
  // One model of the person's own picker list besides the agent's built-in ones.
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, "settings.json"), JSON.stringify({ modelPicker: { options: [{ model: "claude-opus-4-6", label: "Deep" }] } }));
  const folder = path.join(config, "projects", project.replaceAll(/[/.]/g, "-"));
  mkdirSync(folder, { recursive: true });
  const rows = [
    { type: "user", uuid: "u-1", cwd: project, message: { role: "user", content: "the old question about parsing" } },
    { type: "assistant", uuid: "a-1", cwd: project, message: { role: "assistant", content: [{ type: "text", text: "the old answer" }] } },
  ];
  writeFileSync(path.join(folder, `${pastId}.jsonl`), rows.map((row) => `${JSON.stringify(row)}\n`).join(""));
  assets = servedAssets();
}, 90_000);
afterAll(async () => {
  await daemon?.stop();
});

const openDesk = deskPages();
let browser: Browser | undefined;

async function open(): Promise<Page> {
  ({ browser } = await openDesk({ daemon, assets, viewport: { width: 1280, height: 820 } }));
  await browser.page.keyboard.press("Control+Shift+T");
  await browser.page.waitForSelector('.pane.focused .launcher button[data-agent="claude"]');
  return browser.page;
}

/** The arguments the stand-in was last started with, once a start has written them. */
async function argsAfter(before: string): Promise<string[]> {
  let now = before;
  await until(
    () => {
      try {
        now = readFileSync(argsFile, "utf8");
      } catch {
        return false;
      }
      return now !== before;
    },
    20_000,
    "the stand-in's arguments",
  );
  return now.trim().split("\n");
}

const readArgs = (): string => {
  try {
    return readFileSync(argsFile, "utf8");
  } catch {
    return "";
  }
};

it("gives the first agent the keys, and the arrow keys step round its start and entry buttons", async () => {
  const page = await open();
  const focusedAgent = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset["agent"] ?? "");
  await until(async () => (await focusedAgent()) === "shell", 10_000, "the first agent focused").catch(async (error: unknown) => {
    throw new Error(`${String(error)}: ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 300) ?? "")}`);
  });
  const agents = await page.locator(".pane.focused .launcher button[data-agent]").evaluateAll((all) => all.map((b) => (b as HTMLElement).dataset["agent"]!));
  expect(agents.length).toBeGreaterThan(1);
  await page.keyboard.press("ArrowDown");
  expect(await focusedAgent()).toBe(agents[1]);
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  // Round the start: the last start or entry button, which is no agent when entries follow.
  const last = await page
    .locator(`.pane.focused .launcher :is(button[data-agent], .launcher-running button[data-term], button.past-entry):not(:disabled)`)
    .last();
  expect(await last.evaluate((b) => b === document.activeElement)).toBe(true);
  await page.keyboard.press("ArrowDown");
  expect(await focusedAgent()).toBe("shell");
});

describe("the launcher's launch options", () => {
  it("start Claude Code with the model, effort and permission mode chosen, in the folder of the field", async () => {
    const page = await open();
    await page.locator(".pane.focused .launcher-folder input").fill(project);
    await page.click('.pane.focused .launcher button[data-options="claude"]');
    const options = page.locator('.pane.focused .launch-options[data-agent="claude"]');
    await options.locator('label:has-text("Deep") input').waitFor();
    expect(await options.locator("h3").textContent()).toBe("Claude Code · This conversation");
    const start = options.locator(".launch-start");
    expect(await start.textContent()).toBe("Start Claude Code");

    await options.locator('label:has-text("Deep") input').check();
    await options.locator('input[name="permission-claude"][value="plan"]').check();
    await options.locator('input[name="effort-claude"][value="high"]').check();
    await keepScreenshot(page, "launcher-options");
    const before = readArgs();
    await start.click();
    await page.waitForSelector(".pane.focused :is(.term-pane, .chat)[data-term]");
    const args = await argsAfter(before);
    const after = (flag: string) => args[args.indexOf(flag) + 1];
    expect(after("--model")).toBe("claude-opus-4-6");
    expect(after("--effort")).toBe("high");
    expect(after("--permission-mode")).toBe("plan");
    expect(args).not.toContain("--resume");
    const term = (await page.locator(".pane.focused :is(.term-pane, .chat)[data-term]").getAttribute("data-term"))!;
    const started = daemon
      .tmux("list-panes", "-a", "-F", "#{session_name} #{pane_current_path}")
      .split("\n")
      .find((line) => line.includes(term));
    expect(started?.endsWith(project)).toBe(true);
  });

  it("a plain press of the agent sends no options", async () => {
    const page = await open();
    await page.locator(".pane.focused .launcher-folder input").fill(project);
    const before = readArgs();
    await page.click('.pane.focused .launcher button[data-agent="claude"]');
    const args = await argsAfter(before);
    expect(args.filter((arg) => ["--model", "--effort", "--permission-mode", "--resume"].includes(arg))).toEqual([]);
  });
});

describe("the launcher's past conversations", () => {
  it("lists the transcript written beforehand, filters it, and a press resumes it in its folder", async () => {
    const page = await open();
    const past = page.locator(".pane.focused .launcher-past");
    const entry = past.locator(`button[data-conversation="${pastId}"]`);
    await entry.waitFor();
    expect(await entry.locator(".name").textContent()).toBe("the old question about parsing");
    expect(await entry.locator(".place").textContent()).toMatch(/^Claude Code · .*project · /);
    await past.locator("input.past-search").fill("nothing like it");
    await past.locator('.faint:has-text("Nothing matches.")').waitFor();
    await past.locator("input.past-search").fill("PARSING");
    const before = readArgs();
    await entry.click();
    await page.waitForSelector(".pane.focused :is(.term-pane, .chat)[data-term]");
    const args = await argsAfter(before);
    expect(args[args.indexOf("--resume") + 1]).toBe(pastId);
    const term = (await page.locator(".pane.focused :is(.term-pane, .chat)[data-term]").getAttribute("data-term"))!;
    const started = daemon
      .tmux("list-panes", "-a", "-F", "#{session_name} #{pane_current_path}")
      .split("\n")
      .find((line) => line.includes(term));
    expect(started?.endsWith(project)).toBe(true);
  });
});
