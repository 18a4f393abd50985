// The prompt cards in a conversation pane, in chromium with the bridge
// stand-in against a real daemon running the Claude Code stand-in: a
// question typed in tmux shows as the choices card above the composer and
// a choice pressed reaches the agent; a permission prompt shows as the
// permission card, whose staged Allow (open, read, allow, each after the
// dwell) lets the agent go on.

import type { Page } from "playwright-core";
import { expect, it } from "vitest";

import type { Browser } from "../support/browser.js";
import { deskPages } from "../support/desk-page.js";
import { claudeTerminalsPerFile } from "../support/claude-daemon.js";
import { until } from "../support/until.js";

const claude = claudeTerminalsPerFile();
const { screenOf, type } = claude;

const openDesk = deskPages();
let browser: Browser | undefined;

async function open(): Promise<Page> {
  ({ browser } = await openDesk({ daemon: claude.daemon, assets: claude.assets, viewport: { width: 1100, height: 760 } }));
  await browser.page.click(`.side-row[data-term="${claude.term}"]:not(.placeholder)`);
  await browser.page.waitForSelector(`.pane.focused .chat[data-term="${claude.term}"]`);
  return browser.page;
}

/** Presses until the condition holds: a press counts only after the dwell. */
async function pressUntil(press: () => Promise<unknown>, done: () => boolean | Promise<boolean>, what: string): Promise<void> {
  await until(
    async () => {
      if (await done()) return true;
      await press().catch(() => {});
      return false;
    },
    30_000,
    what,
  );
}

it("a question shows as the choices card in the conversation and the chosen answer reaches the agent", async () => {
  const page = await open();
  type(claude.term, "ask which");
  const card = page.locator('.pane.focused .chat .prompt-card[data-kind="choices"]');
  await card.waitFor({ timeout: 30_000 });
  await until(async () => (await card.locator(".prompt-choices button").allTextContents()).some((label) => label.includes("Postgres")), 20_000, "the choices");
  expect(await card.locator(".prompt-about").textContent()).toContain("Which database");
  // The card sits under the entries, where the composer goes.
  const list = (await page.locator(".pane.focused .chat-list").boundingBox())!;
  const shown = (await card.boundingBox())!;
  expect(shown.y).toBeGreaterThanOrEqual(list.y + list.height - 1);
  // The computer takes a choice only once the question has settled on its screen; a press before says it changed.
  await pressUntil(
    () => card.locator('.prompt-choices button:has-text("Postgres")').click({ timeout: 2_000 }),
    () => screenOf(claude.term).includes("Using choice"),
    "the agent's answer",
  ).catch(async (error: unknown) => {
    throw new Error(`${String(error)}; the card: ${await card.textContent({ timeout: 1_000 }).catch(() => "gone")}; tmux: ${screenOf(claude.term)}`);
  });
  expect(screenOf(claude.term)).toContain("Using choice 2");
  await card.waitFor({ state: "detached", timeout: 20_000 }).catch(async (error: unknown) => {
    throw new Error(`${String(error)}; the card: ${await card.innerHTML({ timeout: 1_000 }).catch(() => "gone")}; tmux: ${screenOf(claude.term)}`);
  });
});

it("a permission prompt shows as the permission card, and staged Allow lets the agent go on", async () => {
  const page = await open();
  type(claude.term, "perm here");
  const card = page.locator('.pane.focused .chat .prompt-card[data-kind="permission"]');
  await card.waitFor({ timeout: 30_000 });
  await until(async () => ((await card.locator(".prompt-line").textContent()) ?? "").includes("Do you want to create hello.py?"), 20_000, "the told prompt");
  const allow = card.locator('button:has-text("Allow")');
  // The first counted press opens the full text; the agent still waits.
  await pressUntil(
    () => allow.click({ timeout: 2_000 }),
    async () => (await card.locator(".prompt-full").count()) > 0,
    "the full text",
  );
  expect(screenOf(claude.term)).not.toContain("Permitted: perm here");
  expect(await card.locator(".prompt-full").textContent()).toContain("def hello():");
  await pressUntil(
    () => allow.click({ timeout: 2_000 }),
    () => screenOf(claude.term).includes("Permitted: perm here"),
    "the agent past its prompt",
  );
  await card.waitFor({ state: "detached", timeout: 20_000 });
});
