// The browser client end to end: the relay stand-in on a fixed port, a real
// `corvaneld run` set up with `corvaneld init --relay`, the built pages from
// loopback over plain http: with the release policy plus the stand-in's
// origin in connect-src (as a host of the client serves them), and Debian's
// chromium at a phone's size with touch or a desktop's.
import { createServer } from "node:net";

import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import { type Browser, type BrowserOptions, keepScreenshot, openBrowser, phone, pixelOf } from "../support/browser.js";
import { Daemon } from "../support/daemon.js";
import { PageServer, servedAssets } from "../support/page-server.js";
import { RelayProgram } from "../support/relay-program.js";
import { until } from "../support/until.js";

const HOST_TOKEN = "host-token-e2e";
const DIAL_TOKEN = "dial-token-e2e";
const HOST_ID = "browser-e2e-host";

let port = 0;
let relay: RelayProgram;
let daemon: Daemon;
let server: PageServer;

async function freePort(): Promise<number> {
  const probe = createServer();
  await new Promise<void>((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port: free } = probe.address() as { port: number };
  await new Promise((resolve) => probe.close(resolve));
  return free;
}

async function registered(): Promise<void> {
  await until(async () => (await relay.state()).registrations.includes(HOST_ID), 30_000, "the daemon's registration");
}

beforeAll(async () => {
  port = await freePort();
  relay = await RelayProgram.start(HOST_TOKEN, DIAL_TOKEN, port);
  daemon = await Daemon.start({
    init: ["--relay", `ws://127.0.0.1:${port}`, "--token", HOST_TOKEN, "--dial-token", DIAL_TOKEN, "--host-id", HOST_ID],
  });
  await registered();
  server = await PageServer.start({ assets: servedAssets(), connectSources: [`ws://127.0.0.1:${port}`] });
});

afterAll(async () => {
  await server?.close();
  await daemon?.stop();
  await relay?.quit();
});

let browser: Browser | undefined;
afterEach(async () => {
  await browser?.close();
  browser = undefined;
});

const desktop = { width: 1280, height: 820 };

async function open(options: BrowserOptions & { viewport?: { width: number; height: number } } = {}): Promise<Page> {
  const { viewport = desktop, ...rest } = options;
  browser = await openBrowser(viewport, { permissions: ["clipboard-read", "clipboard-write"], ...rest });
  return browser.page;
}

const address = (query = ""): string => `${server.origin}/index.html${query}`;
const LINKED = /^(connected|\d+ ms)$/;

async function linkState(page: Page): Promise<string> {
  return (await page.locator(".link-state").textContent().catch(() => "")) ?? "";
}

async function connectedList(page: Page): Promise<void> {
  await until(async () => LINKED.test(await linkState(page)), 30_000, "a connected list");
}

/** Pairs the page through the address fragment; gives the device's key. */
async function pair(page: Page, query = ""): Promise<string> {
  const pairing = await daemon.pairingCode();
  await page.goto(`${address(query)}#${encodeURIComponent(pairing.code)}`);
  await page.getByRole("button", { name: "Pair" }).click();
  await connectedList(page);
  expect(await pairing.ended).toBe(0);
  return /\(key ([0-9a-f]{64})\)/.exec(pairing.output())![1]!;
}

async function rowIds(page: Page): Promise<string[]> {
  return page.locator("[data-term]").evaluateAll((rows) => rows.map((row) => (row as HTMLElement).dataset["term"] ?? ""));
}

/** "New shell"; gives the new terminal's id once its row is listed. */
async function newShell(page: Page): Promise<string> {
  const before = await rowIds(page);
  await page.getByRole("button", { name: "New shell" }).click();
  let made = "";
  await until(async () => {
    made = (await rowIds(page)).find((id) => !before.includes(id)) ?? "";
    return made !== "";
  }, 30_000, "the new shell's row");
  return made;
}

async function openTerminal(page: Page, id: string): Promise<void> {
  await page.locator(`[data-term="${id}"]`).click();
  await page.waitForFunction(() => window.__spike?.readyMs !== undefined, undefined, { timeout: 30_000 });
}

const pane = (id: string): string => daemon.tmux("capture-pane", "-p", "-t", `=p-${id}:`);

/** The pane shows the command line and, on the next line, exactly this output. */
async function ran(id: string, command: string, output: string): Promise<void> {
  await until(() => {
    const lines = pane(id).split("\n");
    const at = lines.findIndex((line) => line.endsWith(command));
    return at >= 0 && lines[at + 1] === output;
  }, 20_000, `${command} in the pane`);
}

/** Drags across the top of the terminal box and presses copy; gives the clipboard. */
async function copyTop(page: Page): Promise<string> {
  const box = (await page.locator(".screen").boundingBox())!;
  await page.mouse.move(box.x + 6, box.y + 6);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + 60, { steps: 8 });
  await page.mouse.move(box.x + box.width - 4, box.y + 90, { steps: 8 });
  await page.mouse.up();
  await page.getByRole("button", { name: "copy" }).click();
  return page.evaluate(() => navigator.clipboard.readText());
}

describe("pairing", () => {
  it.each(["the address fragment", "the field"])("pairs by a code from corvanel pair through %s and connects after a reload with no pairing", async (how) => {
    const page = await open({ ...phone });
    const pairing = await daemon.pairingCode();
    if (how === "the field") {
      await page.goto(address());
      await page.getByRole("textbox").fill(pairing.code);
    } else {
      await page.goto(`${address()}#${encodeURIComponent(pairing.code)}`);
      expect(await page.getByRole("textbox").inputValue()).toBe(pairing.code);
    }
    // Gone from the address, and no history entry holds it.
    expect(await page.evaluate(() => [location.hash, history.length])).toEqual(["", 2]);
    await page.getByRole("button", { name: "Pair" }).click();
    await connectedList(page);
    expect(await pairing.ended).toBe(0);
    expect(await page.evaluate(() => localStorage.length)).toBe(0);
    const dials = (await relay.state()).dials.length;

    await page.reload();
    await connectedList(page);
    expect(await page.getByRole("button", { name: "Pair" }).count()).toBe(0);
    expect((await relay.state()).dials.length).toBe(dials + 1);
    await page.goBack();
    expect(page.url()).toBe("about:blank");
  });
});

describe("the terminal page", () => {
  it.each(["xterm", "wterm", "wterm-ghostty"])("with %s sends exactly what is typed, shows the output and copies the selection", async (renderer) => {
    const page = await open();
    await pair(page, `?r=${renderer}`);
    const id = await newShell(page);
    expect(await page.locator(`[data-section="idle"] [data-term="${id}"]`).count()).toBe(1);
    await openTerminal(page, id);
    expect(await page.getByRole("combobox").inputValue()).toBe(renderer);
    await page.keyboard.type("echo hi");
    await page.keyboard.press("Enter");
    await ran(id, "echo hi", "hi");
    const copied = await copyTop(page);
    expect(copied).toMatch(/echo hi\s*\n\s*hi\s*\n/);
    // The page's own copy, not only the renderer's copy on selection.
    await page.waitForFunction((length) => window.__spike?.copied === length, copied.length);

    const box = (await page.locator(".screen").boundingBox())!;
    const file = await keepScreenshot(page, `client-terminal-${renderer}`);
    expect(pixelOf(file, Math.round(box.x + box.width - 6), Math.round(box.y + box.height - 6))).toMatch(/^#[0-3][0-9a-f][0-3][0-9a-f][0-3][0-9a-f]$/);
  });
});
