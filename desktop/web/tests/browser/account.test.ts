// The account screens in chromium with the bridge stand-in: sign-in by
// e-mail and code, the set-up step while enable is held, the done step's
// QR, Settings following pushed update events and the desk's restart chip,
// the Pair device sheet counting down and fitting a window 640 high, and
// the disk-image notice, and the sheet closing 2 s after a real daemon's
// status names a new device; each step kept as a screenshot in a light and a
// dark theme at two sizes, with the theme's background sampled.
import { renameSync, writeFileSync } from "node:fs";
import path from "node:path";

import type { Page } from "playwright-core";
import { afterEach, beforeAll, describe, expect, it } from "vitest";

import type { PairOffer, ShellState, UpdateAnswer } from "../../src/bridge/calls.js";
import { type Browser, keepScreenshot, openBrowser, pixelOf } from "../support/browser.js";
import { Daemon } from "../support/daemon.js";
import { PageServer, type ServedAssets, bridgeInitScript, servedAssets } from "../support/page-server.js";
import { until } from "../support/until.js";

const fresh: ShellState = {
  place: "ok",
  signedIn: null,
  configured: false,
  team: false,
  linked: false,
  service: "none",
  skipped: false,
  bundled: "0.1.4",
  update: "leave",
};

// A small QR-like picture: what matters here is that it arrives as an image.
const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><path d="M0 0h2v2H0zM2 2h2v2H2z" fill="#000"/></svg>`;

let assets: ServedAssets;
beforeAll(() => {
  assets = servedAssets();
});

let browser: Browser | undefined;
let server: PageServer | undefined;
afterEach(async () => {
  await browser?.close();
  await server?.close();
  browser = server = undefined;
});

/** Every animation of the page has run out, so a screenshot shows the end. */
const settled = (page: Page) =>
  page.waitForFunction(() =>
    document.getAnimations().every((animation) => animation.playState !== "running" || animation.effect?.getTiming().iterations === Infinity),
  );

const update = (state: UpdateAnswer["state"]): UpdateAnswer => ({ state, version: "0.1.4" });

describe("the account screens", () => {
  it.each([
    ["Paper", "#fafafa", { width: 1280, height: 820 }],
    ["Ink", "#101012", { width: 1280, height: 820 }],
    ["Paper", "#fafafa", { width: 900, height: 600 }],
    ["Ink", "#101012", { width: 900, height: 600 }],
  ])("sign in, set up, Settings and Pair device in %s (background %s)", async (theme, background, viewport) => {
    let shell = fresh;
    let release: () => void = () => {};
    let offers = 0;
    const offer = (): PairOffer => ({ url: `corvanel://pair?code-${++offers}`, svg, until: Date.now() + 125_000 });
    let current = "";
    server = await PageServer.start({
      assets,
      answers: {
        window_state: () => ({ view: null, lang: "en", pending: null }),
        shell_state: () => shell,
        update_state: () => update({ is: "Idle" }),
        save_view: () => null,
        local_host: () => ({ running: false, hostKey: "" }),
        remote_list: () => [],
        remote_account: () => [],
        send_code: () => null,
        sign_in: (args) => {
          if (args["code"] !== "123456") throw new Error("wrong code");
          shell = { ...shell, signedIn: String(args["email"]) };
          return shell.signedIn;
        },
        agents_here: () => ["shell", "claude", "codex"],
        enable: () =>
          new Promise<null>((resolve) => {
            release = () => {
              shell = { ...shell, configured: true, service: "ours", linked: true };
              resolve(null);
            };
          }),
        pair_begin: () => {
          const made = offer();
          current = made.url;
          return made;
        },
        pair_current: () => current,
        pair_end: () => null,
        login_item: () => false,
        account_state: () => shell.signedIn,
        account_check: () => null,
      },
    });
    browser = await openBrowser(viewport);
    const page = browser.page;
    await page.addInitScript({ content: bridgeInitScript });
    await page.addInitScript({ content: `localStorage.setItem("desk.theme", ${JSON.stringify(theme)})` });
    await page.goto(`${server.origin}/desktop.html`);
    const name = (what: string) => `${what}-${theme.toLowerCase()}-${viewport.width}x${viewport.height}`;
    const corner = (file: string) => pixelOf(file, viewport.width - 4, viewport.height - 4);

    // Sign-in: the e-mail step, then the code step.
    await page.waitForSelector(".first-run[data-step='signIn'] input[type=email]");
    await settled(page);
    expect(corner(await keepScreenshot(page, name("sign-in-email")))).toBe(background);
    await page.fill("input[type=email]", "ann@example.com");
    await page.click(".sign-in-form button[type=submit]");
    await page.waitForSelector("input[name=code]");
    expect(await page.textContent(".resend")).toMatch(/\((50|49)s\)$/);
    await page.locator("input[name=code]").pressSequentially("12a-34 567");
    expect(await page.inputValue("input[name=code]")).toBe("123456");
    await settled(page);
    expect(corner(await keepScreenshot(page, name("sign-in-code")))).toBe(background);
    await page.click(".sign-in-form button[type=submit]");

    // The set-up step, enable held: the bar grows.
    await page.waitForSelector(".first-run[data-step='enable'] .agents-here li");
    expect(await page.textContent(".account-line .mono")).toBe("ann@example.com");
    expect(await page.isChecked(".check input")).toBe(true);
    expect(await page.locator(".agents-here li").allTextContents()).toEqual([" Claude Code", " Codex"]);
    await page.click(".enable-go");
    await page.waitForSelector(".setup-bar");
    await until(async () => Number(await page.getAttribute(".setup-bar", "aria-valuenow")) > 0);
    expect(await page.textContent(".enable-go")).toBe("Enabling… this can take a little while");
    expect(corner(await keepScreenshot(page, name("set-up")))).toBe(background);
    expect(server.callsOf("enable")).toEqual([{ linked: true }]);
    release();

    // Done, with the pairing panel's QR as an image.
    await page.waitForSelector(".first-run[data-step='done'] img.qr");
    expect(await page.getAttribute("img.qr", "src")).toBe(`data:image/svg+xml,${encodeURIComponent(svg)}`);
    expect(await page.evaluate(() => (document.querySelector("img.qr") as HTMLImageElement).naturalWidth > 0)).toBe(true);
    await settled(page);
    expect(corner(await keepScreenshot(page, name("set-up-done")))).toBe(background);
    await page.click(".done-step > button");
    await page.waitForSelector(".desk:not([inert])");
    await until(() => server!.callsOf("pair_end").length === 1);

    // Settings: the version, and pushed update events.
    server.event("menu", "settings");
    await page.waitForSelector(".settings-page .updates");
    expect(await page.textContent(".updates .settings-row .grow")).toContain("Version 0.1.4");
    server.event("update", update({ is: "Downloading", version: "0.2.0", got: 5, of: 10 }));
    await page.waitForSelector(".update-line:has-text('Downloading version 0.2.0… 50%')");
    server.event("update", update({ is: "Ready", version: "0.2.0" }));
    await page.waitForSelector(".updates button:has-text('Restart to Update')");
    await settled(page);
    expect(corner(await keepScreenshot(page, name("settings")))).toBe(background);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".restart-chip");
    server.event("update", update({ is: "Checking" }));
    await page.waitForSelector(".restart-chip", { state: "detached" });

    // Pair device: counts down, fits a window 640 high.
    server.event("menu", "add-phone");
    await page.waitForSelector(".pair-sheet img.qr");
    const left = await page.textContent(".pair-timer .mono");
    await until(async () => (await page.textContent(".pair-timer .mono")) !== left);
    expect(await page.textContent(".pair-timer .mono")).toMatch(/^[12]:\d\d$/);
    await settled(page);
    await keepScreenshot(page, name("pair-device"));
    await page.setViewportSize({ width: viewport.width, height: 640 });
    const sheet = (await page.locator(".pair-sheet").boundingBox())!;
    const revoke = (await page.locator(".pairing > button.link").boundingBox())!;
    expect(sheet.y).toBeGreaterThanOrEqual(0);
    expect(sheet.y + sheet.height).toBeLessThanOrEqual(640);
    expect(revoke.y + revoke.height).toBeLessThanOrEqual(sheet.y + sheet.height);
    expect(
      await page.evaluate(() => {
        const s = document.querySelector(".pair-sheet")!;
        return s.scrollHeight <= s.clientHeight;
      }),
    ).toBe(true);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".pair-sheet", { state: "detached" });
    await until(() => server!.callsOf("pair_end").length === 2);
    await page.setViewportSize(viewport);

    // From the disk image: the notice first.
    shell = { ...fresh, place: "diskImage" };
    await page.reload();
    await page.waitForSelector(".first-run[data-step='diskImage'] h1");
    await settled(page);
    expect(corner(await keepScreenshot(page, name("disk-image")))).toBe(background);
    await page.click(".disk-image-step button");
    await page.waitForSelector(".desk:not([inert])");
  });
});

describe("Pair device over a real daemon", () => {
  let daemon: Daemon | undefined;
  afterEach(async () => {
    await daemon?.stop();
    daemon = undefined;
  });

  it("shows the added device's name once the daemon's status has it, and closes 2 s later", async () => {
    daemon = await Daemon.start();
    const desk: ShellState = { ...fresh, configured: true, service: "ours", signedIn: "ann@example.com" };
    server = await PageServer.start({
      assets,
      attachSock: daemon.attachSocket,
      answers: {
        window_state: () => ({ view: null, lang: "en", pending: null }),
        shell_state: () => desk,
        update_state: () => update({ is: "Idle" }),
        save_view: () => null,
        local_host: () => ({ running: true, hostKey: daemon!.publicKey }),
        remote_list: () => [],
        remote_account: () => [],
        pair_begin: () => ({ url: "corvanel://pair?one", svg, until: Date.now() + 300_000 }),
        pair_current: () => "corvanel://pair?one",
        pair_end: () => null,
        login_item: () => false,
        account_state: () => desk.signedIn,
        account_check: () => null,
      },
    });
    browser = await openBrowser();
    const page = browser.page;
    await page.addInitScript({ content: bridgeInitScript });
    await page.goto(`${server.origin}/desktop.html`);
    await page.waitForSelector(".desk:not([inert])");
    // Settings shows the status has come: the sheet then sees no device first.
    server.event("menu", "settings");
    await page.waitForSelector(".settings-page .devices p:has-text('No devices yet.')");
    server.event("menu", "add-phone");
    await page.waitForSelector(".pair-sheet img.qr");
    const devices = path.join(daemon.home, "devices.json");
    writeFileSync(`${devices}.new`, JSON.stringify([{ name: "Pixel", public: "ab".repeat(32), added: Math.floor(Date.now() / 1000) }]));
    renameSync(`${devices}.new`, devices);
    await page.waitForSelector(".pair-sheet .added:has-text('Added: Pixel')", { timeout: 20_000 });
    const added = Date.now();
    await page.waitForSelector(".pair-sheet", { state: "detached", timeout: 20_000 });
    // The page saw the name a little before the test did: its 2 s are not
    // all after this clock's reading, but most are.
    expect(Date.now() - added).toBeGreaterThanOrEqual(1_500);
    expect(await page.getAttribute(".page-layer", "data-page")).toBe("settings");
    await until(() => server!.callsOf("pair_end").length === 1);
  });
});
