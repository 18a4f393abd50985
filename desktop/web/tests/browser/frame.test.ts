// The frame in chromium with the bridge stand-in against two real daemons,
// each with its own home and tmux server: the local store and a kept
// computer with their terminals, the local service stopped and started
// again, a computer added, a relayLost route notice, a silent computer
// (SIGSTOP), real key presses for the palette and the pop-up menu, a theme
// shared by two pages, and screenshots of the Computers section and the
// palette in a light and a dark theme.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { wrapPipe } from "../../src/core/carriers.js";
import { ComputerClient } from "../../src/core/client.js";
import { type Browser, keepScreenshot, pixelOf } from "../support/browser.js";
import { deskPages } from "../support/desk-page.js";
import { Daemon } from "../support/daemon.js";
import { PageServer, type StandInAnswers, type ServedAssets, servedAssets, bridgeInitScript } from "../support/page-server.js";
import { UnixPipe } from "../support/unix-pipe.js";
import { until } from "../support/until.js";

let near: Daemon;
let far: Daemon;
let assets: ServedAssets;

/** Starts a shell terminal on the daemon; gives its name. */
async function makeTerminal(daemon: Daemon): Promise<string> {
  const client = await ComputerClient.connectLocal(wrapPipe(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
  try {
    const id = await client.create("shell", daemon.root, 80, 24);
    const rows = await client.list();
    return rows.find((row) => row.id === id)!.name;
  } finally {
    client.close();
  }
}

let nearName: string;
let farName: string;
beforeAll(async () => {
  [near, far] = await Promise.all([Daemon.start(), Daemon.start()]);
  [nearName, farName] = await Promise.all([makeTerminal(near), makeTerminal(far)]);
  assets = servedAssets();
}, 90_000);
afterAll(async () => {
  await Promise.all([near?.stop(), far?.stop()]);
});

const openDesk = deskPages();
let server: PageServer | undefined;
let browser: Browser | undefined;

interface Setting {
  machines: { id: string; name: string }[];
  nearRunning: boolean;
}

async function open(setting: Setting, more: { answers?: StandInAnswers } = {}, viewport?: { width: number; height: number }, theme?: string): Promise<Page> {
  ({ server, browser } = await openDesk({
    daemon: near,
    assets,
    remotes: { near: { attachSock: near.attachSocket, hostKey: near.publicKey }, far: { attachSock: far.attachSocket, hostKey: far.publicKey } },
    answers: {
      local_host: () => ({ running: setting.nearRunning, hostKey: near.publicKey }),
      remote_list: () => setting.machines,
      remote_remove: () => null,
      ...more.answers,
    },
    ...(viewport ? { viewport } : {}),
    ...(theme !== undefined ? { theme } : {}),
  }));
  return browser.page;
}

const liveRow = (computer: string, name: string) => `.side-row[data-host="${computer}"]:not(.placeholder):has-text("${name}")`;
const statusOf = (page: Page, id: string) => page.locator(`.kept .computer-row[data-id="${id}"] .computer-status`).textContent();

/** Every animation of the page has run out, so a screenshot shows the end. */
const settled = (page: Page) =>
  page.waitForFunction(() =>
    document.getAnimations().every((animation) => animation.playState !== "running" || animation.effect?.getTiming().iterations === Infinity),
  );

async function settings(page: Page): Promise<void> {
  server!.event("menu", "settings");
  await page.waitForSelector(".page-layer .computers");
}

describe("two computers", () => {
  it("holds both computers' terminals, and the Computers section shows both online", async () => {
    const page = await open({
      machines: [
        { id: "near", name: "Near box" },
        { id: "far", name: "Far box" },
      ],
      nearRunning: true,
    });
    await page.waitForSelector(liveRow("", nearName));
    await page.waitForSelector(liveRow("far", farName));
    await page.waitForSelector(liveRow("near", nearName));
    await settings(page);
    await until(async () => /^Online · \d+ ms$/.test((await statusOf(page, "near")) ?? "") && /^Online · \d+ ms$/.test((await statusOf(page, "far")) ?? ""));
    expect(await page.locator(".kept .computer-row .dot.done").count()).toBe(2);
    // The palette lists the other computer's terminal with its name.
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+Shift+K");
    await page.keyboard.type(farName);
    await page.waitForSelector(`.palette-entry.lit:has-text("Far box")`);
  });

  it("keeps the cached local terminals when the service stops, offers to start it after 1.2 s, and Start brings the live list back", async () => {
    const setting = { machines: [], nearRunning: true };
    let started = 0;
    const page = await open(setting, {
      answers: {
        local_start: async () => {
          started++;
          await near.runAgain();
          setting.nearRunning = true;
          return null;
        },
      },
    });
    await page.waitForSelector(liveRow("", nearName));
    setting.nearRunning = false;
    const stoppedAt = Date.now();
    await near.halt();
    await page.waitForSelector(`.side-row[data-host=""].placeholder:has-text("${nearName}")`);
    await page.waitForSelector(".local-notice h1");
    expect(Date.now() - stoppedAt).toBeGreaterThanOrEqual(1_200);
    expect(await page.locator(".local-notice h1").textContent()).toBe("Start Corvanel on this computer");
    await page.click(".local-notice .button.primary");
    await page.waitForSelector(liveRow("", nearName), { timeout: 20_000 });
    expect(started).toBe(1);
    await page.waitForSelector(".local-notice", { state: "detached" });

    // Stopped and started again from outside: the schedule finds it by
    // itself, 4 s apart at most.
    await near.halt();
    await page.waitForSelector(".local-notice b");
    expect(await page.locator(".local-notice b").textContent()).toBe("Connecting to Corvanel on this computer…");
    await near.runAgain();
    const runningAt = Date.now();
    await page.waitForSelector(liveRow("", nearName), { timeout: 20_000 });
    console.log(`the local list was live again ${Date.now() - runningAt} ms after the daemon ran again`);
    await page.waitForSelector(".local-notice", { state: "detached" });
    expect(started).toBe(1);
  });

  it("adds a computer pushed by machines-changed after remote_add", async () => {
    const setting: Setting = { machines: [], nearRunning: true };
    const page = await open(setting, { answers: { remote_add: () => ({ id: "far", name: "Far box" }) } });
    await settings(page);
    await page.fill(".pair-form input", "  corvanel://pair?v=1&x  ");
    await page.click(".pair-form button");
    setting.machines = [{ id: "far", name: "Far box" }];
    server!.event("machines-changed");
    await until(async () => (await statusOf(page, "far"))?.startsWith("Online") === true);
    expect(server!.callsOf("remote_add")).toEqual([{ code: "corvanel://pair?v=1&x" }]);
    expect(await page.locator(".kept .computer-row").count()).toBe(1);
    await page.keyboard.press("Escape");
    await page.waitForSelector(liveRow("far", farName));
  });

  it("keeps the old connection on screen after relayLost while a second attempt takes over", async () => {
    const page = await open({ machines: [{ id: "far", name: "Far box" }], nearRunning: true });
    await settings(page);
    await until(async () => /^Online · \d+ ms$/.test((await statusOf(page, "far")) ?? ""));
    // Whether the far rows ever turn into placeholders or its dot goes out.
    await page.evaluate(() => {
      const seen = { away: false };
      (window as { seen?: typeof seen }).seen = seen;
      new MutationObserver(() => {
        if (document.querySelector('.side-row[data-host="far"].placeholder, .kept [data-id="far"] .dot.idle')) seen.away = true;
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    server!.route("far", { direct: false, relayLost: true });
    await until(() => server!.opensOf("far") === 2);
    await until(async () => /^Online · \d+ ms$/.test((await statusOf(page, "far")) ?? ""));
    // The first connection's pipe was closed once the second took over.
    await until(() => server!.callsOf("local_close").length === 1);
    expect(await page.evaluate(() => (window as { seen?: { away: boolean } }).seen!.away)).toBe(false);
  });
});

describe("keys and menus", () => {
  it("opens the palette on Ctrl+Shift+K, filters as typed, runs on Enter and closes on Escape; a right click opens the pop-up menu", async () => {
    const page = await open({ machines: [], nearRunning: true });
    await page.waitForSelector(liveRow("", nearName));
    await page.keyboard.press("Control+Shift+K");
    await page.waitForSelector(".palette input:focus");
    await page.keyboard.type("new wind");
    await until(async () => (await page.locator(".palette-entry .label").allTextContents())[0] === "New window");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".palette", { state: "detached" });
    await until(() => server!.callsOf("new_window").length === 1);
    expect(server!.callsOf("new_window")[0]).toEqual({ view: null });

    await page.keyboard.press("Control+Shift+K");
    await page.waitForSelector(".palette");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".palette", { state: "detached" });

    await page.click(liveRow("", nearName), { button: "right" });
    await page.waitForSelector(".popup-menu:not([style*='hidden'])");
    await page.click(`.popup-menu .menu-choice:has-text('Open in new window')`);
    await until(() => server!.callsOf("new_window").length === 2);
    const view = server!.callsOf("new_window")[1]!["view"] as { tabs: { root: { term: string } }[] };
    expect(view.tabs[0]!.root.term).not.toBe("");
    expect(await page.locator(".popup-menu").count()).toBe(0);
  });

  it("holds the page while the web preview sheet is open: a shortcut and a menu event do nothing behind it, Escape closes it", async () => {
    const page = await open({ machines: [], nearRunning: true });
    await page.waitForSelector(liveRow("", nearName));
    const tabs = () => page.locator(".tab-strip [data-tab]").count();
    const before = await tabs();
    await page.click(liveRow("", nearName), { button: "right" });
    await page.click(".popup-menu .menu-choice:has-text('Web preview')");
    await page.waitForSelector(".preview-sheet");
    expect(await page.locator(".desk[inert]").count()).toBe(1);
    await page.keyboard.press("Control+Shift+T");
    server!.event("menu", "new-tab");
    server!.event("menu", "palette");
    // new-window always runs: once it has, the events before it were handled.
    const windows = server!.callsOf("new_window").length;
    server!.event("menu", "new-window");
    await until(() => server!.callsOf("new_window").length === windows + 1);
    expect(await tabs()).toBe(before);
    expect(await page.locator(".palette").count()).toBe(0);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".preview-sheet", { state: "detached" });
    await page.waitForSelector(".desk:not([inert])");
    // With the sheet gone the same shortcut runs again.
    await page.keyboard.press("Control+Shift+T");
    await until(async () => (await tabs()) === before + 1);
  });

  it("recolours a second page of the same origin at once when a theme is chosen in the first, and the text size follows", async () => {
    const page = await open({ machines: [], nearRunning: true });
    const other = await browser!.context.newPage();
    await other.addInitScript({ content: bridgeInitScript });
    await other.goto(`${server!.origin}/desktop.html`);
    await other.waitForSelector(".desk:not([inert])");
    const bg = (p: Page) => p.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(await bg(other)).toBe("rgb(16, 16, 18)");
    await page.keyboard.press("Control+Shift+K");
    await page.keyboard.type("paper");
    await page.keyboard.press("Enter");
    await until(async () => (await bg(other)) === "rgb(250, 250, 250)");
    expect(await other.evaluate(() => document.documentElement.style.colorScheme)).toBe("light");
    await other.click("[aria-label='Theme and text size']");
    await other.waitForSelector(".looks-size .mono:text-is('13')");
    await page.keyboard.press("Control+=");
    await other.waitForSelector(".looks-size .mono:text-is('14')");
  });
});

describe("screenshots", () => {
  it.each([
    ["Paper", "#fafafa", { width: 1280, height: 820 }],
    ["Ink", "#101012", { width: 1280, height: 820 }],
    ["Paper", "#fafafa", { width: 900, height: 600 }],
    ["Ink", "#101012", { width: 900, height: 600 }],
  ])("of the Computers section and the palette in %s sample %s", async (theme, background, viewport) => {
    const page = await open({ machines: [{ id: "far", name: "Far box" }], nearRunning: true }, {}, viewport, theme);
    await page.waitForSelector(liveRow("far", farName));
    await settings(page);
    await until(async () => (await statusOf(page, "far"))?.startsWith("Online") === true);
    const name = `${theme.toLowerCase()}-${viewport.width}x${viewport.height}`;
    await settled(page);
    const computers = await keepScreenshot(page, `computers-${name}`);
    expect(pixelOf(computers, viewport.width - 4, viewport.height - 4)).toBe(background);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+Shift+K");
    await page.waitForSelector(".palette");
    await settled(page);
    const palette = await keepScreenshot(page, `palette-${name}`);
    // Over the dimmed layer the palette's field sits on the panel colour.
    const box = (await page.locator(".palette").boundingBox())!;
    expect(pixelOf(palette, Math.round(box.x + box.width / 2), Math.round(box.y + box.height - 4))).toBe(theme === "Paper" ? "#ffffff" : "#19191c");
  });
});

describe("a silent computer", () => {
  it("shows Connection timed out after two pings with no answer, and reconnects after SIGCONT on the kept schedule", async () => {
    const page = await open({ machines: [{ id: "far", name: "Far box" }], nearRunning: true });
    await settings(page);
    await until(async () => /^Online · \d+ ms$/.test((await statusOf(page, "far")) ?? ""));
    const stoppedAt = Date.now();
    far.signal("SIGSTOP");
    try {
      // Two pings 15 s apart, each given 10 s: at most 40 s, and the
      // daemon stays silent for 45 s at least.
      await until(async () => (await statusOf(page, "far")) === "Offline · Connection timed out.", 60_000);
      const noticed = Date.now() - stoppedAt;
      console.log(`the silent computer was noticed ${noticed} ms after SIGSTOP`);
      expect(noticed).toBeGreaterThan(10_000);
      await until(() => Date.now() - stoppedAt >= 45_000, 50_000);
    } finally {
      far.signal("SIGCONT");
    }
    const resumedAt = Date.now();
    await until(async () => /^Online · \d+ ms$/.test((await statusOf(page, "far")) ?? ""), 60_000);
    console.log(`online again ${Date.now() - resumedAt} ms after SIGCONT`);
    await page.keyboard.press("Escape");
    await page.waitForSelector(liveRow("far", farName));
  }, 180_000);
});
