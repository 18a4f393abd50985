// The Watch view and the asking bar in chromium with the bridge stand-in,
// against a real daemon running the fake Claude in two terminals: a
// permission prompt typed in tmux shows as a blocked tile and in the bar,
// next-asking opens its terminal, and Allow pressed on the tile (open,
// read, allow, each after the dwell) lets the agent go on in tmux; two
// waiting tiles and the tile's prompt kept as screenshots in two themes,
// their screen background sampled; and the allow action answering the
// asking bar's first asker in the same stages.
import path from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { themes } from "../../src/looks/themes.js";
import { type Browser, keepScreenshot, pixelOf } from "../support/browser.js";
import { deskPages } from "../support/desk-page.js";
import { claudeTerminalsPerFile } from "../support/claude-daemon.js";
import type { PageServer } from "../support/page-server.js";
import { until } from "../support/until.js";

// Under bash, tmux's `sh -c` gives way to the agent, so the pane is named after it.
const claude = claudeTerminalsPerFile(2);
const { screenOf, type } = claude;

const openDesk = deskPages();
let server: PageServer | undefined;
let browser: Browser | undefined;

async function open(): Promise<Page> {
  ({ server, browser } = await openDesk({ daemon: claude.daemon, assets: claude.assets }));
  return browser.page;
}

const blockedTile = (term: string) => `.tile[data-term="${term}"][data-state="blocked"]`;

describe("a permission prompt on the Watch view", () => {
  it("shows as a tile and in the bar; next-asking opens it; Allow on the tile lets the agent go on", async () => {
    const [term] = claude.terms as [string];
    const page = await open();
    type(term, "perm first");
    await page.waitForSelector(blockedTile(term), { timeout: 30_000 });
    await page.waitForSelector(`.asking-bar[data-term="${term}"]`);
    expect(await page.locator(`.tab-strip .badge`).textContent()).toBe("1");

    server!.event("menu", "next-asking");
    // An agent with a conversation opens on it, else on its terminal.
    await page.waitForSelector(`.pane.focused :is(.term-pane, .chat)[data-term="${term}"]`);
    await page.click(".tab-strip button.tab");
    await page.waitForSelector(blockedTile(term));

    // The told prompt comes with the screen's text; each press counts only
    // after the dwell, so Allow is pressed until the agent goes on.
    await until(
      async () => ((await page.locator(`${blockedTile(term)} .prompt-line`).textContent()) ?? "").includes("Do you want to create hello.py?"),
      20_000,
      "the told prompt",
    );
    const allow = page.locator(`${blockedTile(term)} button:has-text("Allow")`);
    // The first counted press opens the full text; the agent still waits.
    await until(
      async () => {
        if ((await page.locator(`${blockedTile(term)} .prompt-full`).count()) > 0) return true;
        await allow.click({ timeout: 2_000 }).catch(() => {});
        return false;
      },
      20_000,
      "the full text",
    );
    expect(screenOf(term)).not.toContain("Permitted: perm first");
    expect(await page.locator(`${blockedTile(term)} .prompt-full`).textContent()).toContain("def hello():");
    await until(
      async () => {
        if (screenOf(term).includes("Permitted: perm first")) return true;
        await allow.click({ timeout: 2_000 }).catch(() => {});
        return false;
      },
      30_000,
      "the agent past its prompt",
    ).catch(async (error: unknown) => {
      const focused = await page.evaluate(() => document.hasFocus());
      throw new Error(`${String(error)}: focused ${focused}, the tile: ${await page.locator(blockedTile(term)).textContent()}; tmux: ${screenOf(term)}`);
    });
    expect(screenOf(term)).toContain("Permitted: perm first");
    await until(async () => (await page.locator(blockedTile(term)).count()) === 0, 20_000, "the tile no longer asking");
  });

  it("two waiting tiles and the tile's permission prompt in two themes", async () => {
    for (const term of claude.terms) type(term, "perm shown");
    const page = await open();
    for (const theme of [themes[0]!, themes[1]!]) {
      if (theme !== themes[0]) {
        await page.evaluate((name) => localStorage.setItem("desk.theme", name), theme.name);
        await page.reload();
        await page.waitForSelector(".desk:not([inert])");
      }
      for (const term of claude.terms) await page.waitForSelector(blockedTile(term), { timeout: 30_000 });
      for (const term of claude.terms)
        await until(
          async () => ((await page.locator(`${blockedTile(term)} .tile-screen`).textContent()) ?? "").includes("Do you want to create"),
          20_000,
          "the tile's screen",
        );
      expect(await page.locator(".tile.wide").count()).toBe(0);
      const file = await keepScreenshot(page, `watch-two-waiting-${theme.name.toLowerCase()}`);
      const screen = (await page.locator(`${blockedTile(claude.terms[0]!)} .tile-screen`).boundingBox())!;
      // The excerpt sits on the theme's terminal background.
      expect(pixelOf(file, Math.round(screen.x + screen.width - 3), Math.round(screen.y + screen.height - 3))).toBe(theme.bg);
      const card = page.locator(`${blockedTile(claude.terms[0]!)} .tile-foot`);
      await card.locator(".prompt-line").click();
      await page.waitForSelector(`${blockedTile(claude.terms[0]!)} .prompt-full`);
      const cardFile = path.join(path.dirname(file), `permission-card-${theme.name.toLowerCase()}.png`);
      await card.screenshot({ path: cardFile });
      const box = (await page.locator(`${blockedTile(claude.terms[0]!)} .prompt-full`).boundingBox())!;
      const full = await keepScreenshot(page, `watch-permission-open-${theme.name.toLowerCase()}`);
      expect(pixelOf(full, Math.round(box.x + box.width - 4), Math.round(box.y + 3))).not.toBe(pixelOf(full, Math.round(box.x - 3), Math.round(box.y + 3)));
    }
  });

  it("the allow action answers the asking bar's first asker by the same stages, and the bar shows the next", async () => {
    // Both terminals still wait from the screenshots; the older one asks first.
    const page = await open();
    for (const term of claude.terms) await page.waitForSelector(blockedTile(term), { timeout: 30_000 });
    const first = (await page.locator(".asking-bar").getAttribute("data-term"))!;
    const other = claude.terms.find((term) => term !== first)!;
    await until(
      async () => ((await page.locator(".asking-bar .prompt-line").textContent()) ?? "").includes("Do you want to create hello.py?"),
      20_000,
      "the bar's told prompt",
    );
    // The first counted allow opens the bar's full text; the agent still waits.
    await until(
      async () => {
        if ((await page.locator(".asking-bar .prompt-full").count()) > 0) return true;
        server!.event("menu", "allow");
        return false;
      },
      20_000,
      "the bar's full text",
    );
    expect(screenOf(first)).not.toContain("Permitted: perm shown");
    // Pressed only while the bar shows the first asker: once it has moved
    // on, a press would start on the next one, and on a loaded machine tmux
    // shows the first's answer well after the bar moved on.
    await until(
      async () => {
        if (screenOf(first).includes("Permitted: perm shown")) return true;
        if ((await page.locator(`.asking-bar[data-term="${first}"]`).count()) > 0) server!.event("menu", "allow");
        return false;
      },
      30_000,
      "the first asker past its prompt",
    );
    expect(screenOf(other)).not.toContain("Permitted: perm shown");
    await page.waitForSelector(`.asking-bar[data-term="${other}"]`, { timeout: 20_000 });
  });
});
