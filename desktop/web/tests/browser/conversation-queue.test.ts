// The composer with the queue and the question above it, in chromium with
// the bridge stand-in against a real daemon running the Claude Code
// stand-in: while the agent is held working, a message sent from the
// composer goes to the computer's queue, shows in the queue panel, and is
// typed into the agent once its turn ends; a question's own-words choice
// focuses the composer, whose text then reaches the agent as the answer.

import { expect, it } from "vitest";

import type { Browser } from "../support/browser.js";
import { deskPages } from "../support/desk-page.js";
import { claudeTerminalsPerFile } from "../support/claude-daemon.js";
import { until } from "../support/until.js";

const claude = claudeTerminalsPerFile();
const { screenOf, type } = claude;

const openDesk = deskPages();
let browser: Browser | undefined;

async function openChat() {
  ({ browser } = await openDesk({ daemon: claude.daemon, assets: claude.assets, viewport: { width: 1100, height: 760 } }));
  const page = browser.page;
  await page.click(`.side-row[data-term="${claude.term}"]:not(.placeholder)`);
  const chat = page.locator(`.pane.focused .chat[data-term="${claude.term}"]`);
  await chat.locator(".composer-field").waitFor({ timeout: 30_000 });
  return { page, chat, field: chat.locator(".composer-field") };
}

it("a message sent while the agent is held working waits in the queue panel and is typed when the turn ends", async () => {
  const { chat, field } = await openChat();
  type(claude.term, "hold on");
  await until(() => screenOf(claude.term).includes("working on: hold on"), 20_000, "the agent held working");
  await chat.locator(".chat-turn").waitFor({ timeout: 20_000 });

  await field.fill("after the hold");
  await until(async () => !(await chat.locator(".composer-send").isDisabled()), 20_000, "the composer free to send");
  await field.press("Enter");
  const queued = chat.locator(".queue-panel .queue-items li", { hasText: "after the hold" });
  await queued.waitFor({ timeout: 20_000 }).catch(async (error: unknown) => {
    throw new Error(
      `${String(error)}; the foot: ${await chat
        .locator(".chat-foot")
        .textContent({ timeout: 1_000 })
        .catch(() => "gone")}`,
    );
  });
  expect(await field.inputValue()).toBe("");
  // Still held: the agent has not been given it.
  expect(screenOf(claude.term)).not.toContain("working on: after the hold");

  // The next line ends the held turn; the computer then types the queued
  // message, even when the agent's screen comes back well after its hook.
  type(claude.term, "go");
  await until(() => screenOf(claude.term).includes("working on: after the hold"), 30_000, "the queued message typed into the agent").catch(
    async (error: unknown) => {
      throw new Error(
        `${String(error)}; the foot: ${await chat
          .locator(".chat-foot")
          .textContent({ timeout: 1_000 })
          .catch(() => "gone")}; tmux: ${screenOf(claude.term)}`,
      );
    },
  );
  await queued.waitFor({ state: "detached", timeout: 20_000 });
  await until(async () => (await chat.locator(".chat-entry.user").allTextContents()).some((text) => text.includes("after the hold")), 20_000, "its user row");
});

it("an own-words choice of a question focuses the composer, and the composer's text reaches the agent as the answer", async () => {
  const { page, chat, field } = await openChat();
  type(claude.term, "ask which");
  const card = chat.locator('.prompt-card[data-kind="choices"]');
  const own = card.locator(".prompt-choices button.own-words");
  await own.waitFor({ timeout: 30_000 });
  // The computer moves the mark only once the question has settled on its screen; a press before says it changed.
  await until(
    async () => {
      if (screenOf(claude.term).includes("\u276f 3. Type something.")) return true;
      await own.click({ timeout: 2_000 }).catch(() => {});
      return false;
    },
    30_000,
    "the mark on the own-words row",
  );
  expect(await page.evaluate(() => document.activeElement?.classList.contains("composer-field"))).toBe(true);
  await until(async () => (await field.getAttribute("placeholder")) === "Answer in your own words", 20_000, "the composer answering in own words");
  await field.fill("a flat file");
  // A press that was still on its way holds the composer until it is answered, as it does the person's.
  await until(async () => !(await chat.locator(".composer-send").isDisabled()), 20_000, "the composer free to send");
  await field.press("Enter");
  await until(() => screenOf(claude.term).includes("Using my words: a flat file"), 30_000, "the answer in the agent").catch(async (error: unknown) => {
    throw new Error(
      `${String(error)}; the foot: ${await chat
        .locator(".chat-foot")
        .textContent({ timeout: 1_000 })
        .catch(() => "gone")}; tmux: ${screenOf(claude.term)}`,
    );
  });
  await card.waitFor({ state: "detached", timeout: 20_000 });
});
