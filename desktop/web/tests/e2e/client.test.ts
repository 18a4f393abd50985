// The browser client end to end: the relay stand-in on a fixed port, a real
// `corvaneld run` set up with `corvaneld init --relay`, the built pages from
// loopback over plain http: with the release policy plus the stand-in's
// origin in connect-src (as a host of the client serves them), and Debian's
// chromium at a phone's size with touch or a desktop's.
import { writeFileSync } from "node:fs";
import { createServer } from "node:net";
import path from "node:path";

import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import { type Browser, type BrowserOptions, coloursIn, keepScreenshot, openBrowser, phone, pixelOf } from "../support/browser.js";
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

/** The daemon's relay connection waits up to 30 s between tries while the relay is away. */
async function registered(): Promise<void> {
  await until(async () => (await relay.state()).registrations.includes(HOST_ID), 60_000, "the daemon's registration");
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
  return (
    (await page
      .locator(".link-state")
      .textContent()
      .catch(() => "")) ?? ""
  );
}

/** A dial held by a relay that has no computer yet ends after its 15 s limit, and the next is 3 s later. */
async function connectedList(page: Page): Promise<void> {
  await until(async () => LINKED.test(await linkState(page)), 45_000, "a connected list");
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
  await until(
    async () => {
      made = (await rowIds(page)).find((id) => !before.includes(id)) ?? "";
      return made !== "";
    },
    30_000,
    "the new shell's row",
  );
  return made;
}

async function openTerminal(page: Page, id: string): Promise<void> {
  await page.locator(`[data-term="${id}"]`).click();
  await page.waitForFunction(() => window.__spike?.readyMs !== undefined, undefined, { timeout: 30_000 });
}

const pane = (id: string): string => daemon.tmux("capture-pane", "-p", "-t", `=p-${id}:`);
const paneSize = (id: string): string => daemon.tmux("display-message", "-p", "-t", `=p-${id}:`, "#{window_width}x#{window_height}").trim();

async function rendererSize(page: Page): Promise<string> {
  const figures = await page.evaluate(() => window.__spike!);
  return `${figures.cols}x${figures.rows}`;
}

/** The pane shows the command line and, on the next line, exactly this output. */
async function ran(id: string, command: string, output: string): Promise<void> {
  await until(
    () => {
      const lines = pane(id).split("\n");
      const at = lines.findIndex((line) => line.endsWith(command));
      return at >= 0 && lines[at + 1] === output;
    },
    20_000,
    `${command} in the pane`,
  );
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
    // The pane takes the size the renderer fitted itself to (wterm's from its own report).
    await until(async () => paneSize(id) === (await rendererSize(page)), 20_000, "the pane at the renderer's size");
    expect(await rendererSize(page)).not.toBe("80x24");
    await page.keyboard.type("echo hi");
    await page.keyboard.press("Enter");
    await ran(id, "echo hi", "hi");
    const copied = await copyTop(page);
    expect(copied).toMatch(/echo hi\s*\n\s*hi\s*\n/);
    // The page's own copy, not only the renderer's copy on selection.
    await page.waitForFunction((length) => window.__spike?.copied === length, copied.length);
  });
});

/** Whether a colour is dark: every channel below 0x40. */
const dark = (colour: string): boolean => /^#[0-3][0-9a-f][0-3][0-9a-f][0-3][0-9a-f]$/.test(colour);

async function openedShell(page: Page): Promise<string> {
  const id = await newShell(page);
  await openTerminal(page, id);
  return id;
}

describe("the renderer choice", () => {
  it.each([
    ["xterm", "xterm"],
    ["wterm", "wterm"],
    ["wterm-ghostty", "wterm-ghostty"],
    ["wterm-webgl", "wterm-ghostty"],
    ["bogus", "wterm-ghostty"],
  ])("r=%s starts %s, dark and drawn", async (asked, started) => {
    const page = await open();
    await pair(page, `?r=${asked}`);
    const id = await openedShell(page);
    await page.keyboard.type("echo drawn");
    await page.keyboard.press("Enter");
    await ran(id, "echo drawn", "drawn");
    const chooser = page.getByRole("combobox");
    expect(await chooser.inputValue()).toBe(started);
    expect(await chooser.locator("option").allTextContents()).toEqual(["wterm-ghostty", "wterm", "xterm"]);
    const host = page.locator(".screen > .host");
    expect(await host.count()).toBe(1);
    const made = { xterm: ".xterm", wterm: ".term-grid", "wterm-ghostty": "canvas" }[started]!;
    expect(await host.locator(made).count()).toBeGreaterThan(0);

    const box = (await page.locator(".screen").boundingBox())!;
    const file = await keepScreenshot(page, `client-renderer-${asked}`);
    expect(dark(pixelOf(file, Math.round(box.x + box.width - 6), Math.round(box.y + box.height - 6)))).toBe(true);
    // Text is drawn: the top rows hold more than the background.
    expect(coloursIn(file, box.x, box.y, box.width, 60)).toBeGreaterThan(2);
  });

  it.each(["xterm", "wterm", "wterm-ghostty"])("%s refits to a smaller window and the pane follows", async (renderer) => {
    const page = await open();
    await pair(page, `?r=${renderer}`);
    const id = await openedShell(page);
    await until(async () => paneSize(id) === (await rendererSize(page)), 20_000, "the pane at the renderer's size");
    const before = await rendererSize(page);
    await page.setViewportSize({ width: 700, height: 500 });
    await until(async () => (await rendererSize(page)) !== before && paneSize(id) === (await rendererSize(page)), 20_000, "the pane at the new size");
    const [cols, rows] = (await rendererSize(page)).split("x").map(Number);
    const [oldCols, oldRows] = before.split("x").map(Number);
    expect(cols).toBeLessThan(oldCols!);
    expect(rows).toBeLessThan(oldRows!);
  });

  it("swaps the renderer in place when another is chosen", async () => {
    const page = await open();
    await pair(page, "?r=wterm");
    await openedShell(page);
    await page.getByRole("combobox").selectOption("xterm");
    await page.waitForFunction(() => document.querySelector(".screen > .host .xterm") !== null);
    await page.waitForFunction(() => window.__spike?.readyMs !== undefined);
    expect(await page.locator(".screen > .host").count()).toBe(1);
    expect(await page.locator(".screen .term-grid").count()).toBe(0);
  });
});

describe("the list and the extra keys", () => {
  it("files a new shell under Idle and an ended one under Exited, where it cannot be opened", async () => {
    const page = await open();
    await pair(page);
    const id = await openedShell(page);
    await page.keyboard.type("exit");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Back" }).click();
    await page.waitForSelector(`[data-section="exited"] [data-term="${id}"]`, { timeout: 30_000 });
    await page.locator(`[data-term="${id}"]`).click();
    expect(await page.locator(".terminal-page").count()).toBe(0);
    expect(await page.locator(`[data-section="exited"] [data-term="${id}"] .dot`).count()).toBe(0);
  });

  it("forgets the computer: its link ends, an empty list is sealed in its place, and a reload dials nothing", async () => {
    // Only this page's link is carried: the earlier tests' browsers are closed.
    const carried = async (): Promise<number> => (await relay.state()).pairs;
    await until(async () => (await carried()) === 0, 20_000, "the earlier links closed");
    const page = await open();
    await pair(page);
    // The pairing's own link may still be ending.
    await until(async () => (await carried()) === 1, 20_000, "the page's one link");
    await page.getByRole("link", { name: "Forget this computer" }).click();
    await page.getByRole("button", { name: "Pair" }).waitFor();
    expect(await page.getByRole("textbox").inputValue()).toBe("");
    await until(async () => (await carried()) === 0, 20_000, "the forgotten computer's link closed");
    // "[]" sealed: two bytes and the 16-byte tag.
    const [, data] = (await page.evaluate(withVault, { profiles: true })) as [number[], number[]];
    expect(data.length).toBe(2 + 16);
    const dials = (await relay.state()).dials.length;
    await page.reload();
    await page.getByRole("button", { name: "Pair" }).waitFor();
    expect((await relay.state()).dials.length).toBe(dials);
  });

  it("sends ^C, the arrows and ⏎ to the pane without taking the focus from the terminal", async () => {
    const page = await open({ ...phone });
    await pair(page, "?r=xterm");
    const id = await newShell(page);
    await page.locator(`[data-term="${id}"]`).tap();
    await page.waitForFunction(() => window.__spike?.readyMs !== undefined);
    const key = (label: string) => page.locator(".keys").getByRole("button", { name: label, exact: true }).tap();
    await page.keyboard.type("echo ab");
    await key("←");
    await page.keyboard.type("X");
    await key("→");
    await page.keyboard.type("Y");
    await key("⏎");
    await ran(id, "echo aXbY", "aXbY");
    await page.keyboard.type("echo two");
    await key("⏎");
    await ran(id, "echo two", "two");
    // Back through the history past "echo two", forward to it again.
    await key("↑");
    await key("↑");
    await key("↓");
    await key("⏎");
    await until(
      () =>
        pane(id)
          .split("\n")
          .filter((line) => line === "two").length === 2,
      20_000,
      "echo two a second time",
    );
    await page.keyboard.type("sleep 30");
    await key("⏎");
    await key("^C");
    // The interrupt shows under the command, and the shell prompts again.
    await until(() => /sleep 30\n\^C\n[^\n]*# ?$/.test(pane(id).trimEnd()), 20_000, "the interrupted sleep");
  });
});

describe("reconnection", () => {
  it("shows connecting… when the relay goes, dials at once when the page shows again, and reconnects when the relay is back on its port", async () => {
    const page = await open();
    await pair(page);
    await relay.quit();
    await until(async () => (await linkState(page)) === "connecting…", 20_000, "connecting…");

    // In the page: once a dial has failed (a retry 3 s away), the page is
    // made visible; the next dial must start at once.
    const waited = await page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          let failedAt: number | undefined;
          const look = (): void => {
            const state = document.querySelector(".link-state")?.textContent ?? "";
            if (failedAt === undefined && document.querySelector(".list-page .error") && state === "") {
              failedAt = performance.now();
              Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
              document.dispatchEvent(new Event("visibilitychange"));
            } else if (failedAt !== undefined && state === "connecting…") {
              observer.disconnect();
              resolve(performance.now() - failedAt);
            }
          };
          const observer = new MutationObserver(look);
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
          look();
        }),
    );
    expect(waited).toBeLessThan(1_500);

    relay = await RelayProgram.start(HOST_TOKEN, DIAL_TOKEN, port);
    await registered();
    await connectedList(page);
  }, 180_000);

  it("ends a removed device at the next device check, and the next dial is refused with no retry after it", async () => {
    const page = await open();
    const key = await pair(page);
    expect(daemon.logged("device access ended")).toBe(false);
    daemon.cli("device", "remove", key);
    // The list is read every 2 s: later than a few reads, the reads did not cut it.
    await until(() => daemon.logged("device access ended"), 8_000, "the end of the device's access");
    const refusal = page.locator(".list-page .error");
    await until(async () => (await refusal.textContent().catch(() => "")) === "The computer did not accept this device.", 20_000, "the refusal");
    const dials = (await relay.state()).dials.length;
    // A retry would come 3 s after the refusal: look for a while longer.
    await new Promise((resolve) => setTimeout(resolve, 4_500));
    expect((await relay.state()).dials.length).toBe(dials);
    expect(await linkState(page)).toBe("");
    expect(await refusal.textContent()).toBe("The computer did not accept this device.");
  });
});

/** Runs in the page: seals or opens a text with the stored vault key, or reads the records' keys. */
function withVault(job: { seal?: string; open?: number[]; keys?: boolean; profiles?: boolean; drop?: string }): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open("corvanel", 1);
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const store = db.transaction("vault", job.drop ? "readwrite" : "readonly").objectStore("vault");
      const done = (value: unknown): void => {
        db.close();
        resolve(value);
      };
      const iv = new Uint8Array(12);
      if (job.keys) store.getAllKeys().onsuccess = (event) => done((event.target as IDBRequest).result);
      else if (job.drop) store.delete(job.drop).onsuccess = () => done(null);
      else if (job.profiles) {
        store.get("profiles").onsuccess = (event) => {
          const record = (event.target as IDBRequest).result as { iv: Uint8Array; data: ArrayBuffer };
          done([Array.from(record.iv), Array.from(new Uint8Array(record.data))]);
        };
      } else {
        store.get("key").onsuccess = (event) => {
          const key = (event.target as IDBRequest).result as CryptoKey;
          const work = job.seal
            ? crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(job.seal)).then((data) => Array.from(new Uint8Array(data)))
            : crypto.subtle.decrypt({ name: "AES-GCM", iv }, key, new Uint8Array(job.open ?? [])).then((data) => new TextDecoder().decode(data));
          work.then(done, reject);
        };
      }
    };
  });
}

describe("the vault in the browser", () => {
  it("leaves two tabs opened together on a fresh browser with one key", async () => {
    const page = await open();
    const second = await browser!.context.newPage();
    await Promise.all([page.goto(address()), second.goto(address())]);
    await page.getByRole("textbox").waitFor();
    await second.getByRole("textbox").waitFor();
    expect(await page.evaluate(withVault, { keys: true })).toEqual(["key"]);
    const sealed = (await page.evaluate(withVault, { seal: "one key" })) as number[];
    expect(await second.evaluate(withVault, { open: sealed })).toBe("one key");
  });

  it("shows the cannot-be-read state when the key record went, and leaves the profile record as it was", async () => {
    const page = await open();
    await pair(page);
    const before = await page.evaluate(withVault, { profiles: true });
    await page.evaluate(withVault, { drop: "key" });
    await page.reload();
    const error = page.locator(".list-page .error");
    await error.waitFor();
    expect(await error.textContent()).toMatch(/^The saved computers cannot be read \(OperationError.*\)\.$/);
    expect(await page.getByRole("button", { name: "Pair" }).count()).toBe(0);
    expect(await page.evaluate(withVault, { profiles: true })).toEqual(before);
  });
});

describe("fresh opens", () => {
  // A page opens at a guessed size and sends its own right after: the picture
  // it draws must be of its own size, the prompt on its last row.
  it.each(["xterm", "wterm", "wterm-ghostty"])("of %s fill the box 8 times in a row", async (renderer) => {
    const page = await open();
    await pair(page, `?r=${renderer}`);
    const id = await openedShell(page);
    await page.keyboard.type("seq 1 150");
    await page.keyboard.press("Enter");
    await until(() => pane(id).split("\n").includes("150"), 20_000, "the lines in the pane");
    for (let round = 0; round < 8; round++) {
      await page.getByRole("button", { name: "Back" }).click();
      await page.evaluate(() => delete window.__spike);
      await openTerminal(page, id);
      await until(
        async () => {
          const figures = await page.evaluate(() => window.__spike!);
          return paneSize(id) === `${figures.cols}x${figures.rows}` && figures.cursorRow === figures.rows - 1;
        },
        15_000,
        `round ${round}: the prompt on the box's last row`,
        200,
      );
    }
  });
});

describe("the scrollback", () => {
  const kept: Record<string, number> = {};
  afterAll(() => console.log("lines each renderer keeps after 6,000 printed:", JSON.stringify(kept)));

  // wterm's core takes no scrollback setting: it keeps what it keeps, logged.
  it.each(["xterm", "wterm", "wterm-ghostty"])(
    "of %s after 6,000 lines keeps 5,000, and after a resize the pane's whole history (wterm: logged)",
    async (renderer) => {
      const page = await open();
      await pair(page, `?r=${renderer}`);
      const id = await openedShell(page);
      await page.keyboard.type("seq 1 6000; echo seq-done");
      await page.keyboard.press("Enter");
      await until(() => pane(id).split("\n").includes("seq-done"), 30_000, "the end of the lines");
      const settled = async (what: string): Promise<number> => {
        const seen: number[] = [];
        await until(
          async () => {
            seen.push(await page.evaluate(() => window.__spike?.lines ?? 0));
            const [a, b, c] = seen.slice(-3);
            return c !== undefined && a === b && b === c && c > 0;
          },
          30_000,
          what,
          600,
        );
        return seen.at(-1)!;
      };
      kept[renderer] = await settled("the kept lines to settle");
      // A new size brings a new picture, whose history is what tmux keeps of the
      // pane (the daemon's replay is at most 2,000 lines): all of it stays.
      const before = await rendererSize(page);
      await page.setViewportSize({ width: 900, height: 600 });
      await until(async () => (await rendererSize(page)) !== before && paneSize(id) === (await rendererSize(page)), 20_000, "the pane at the new size");
      kept[`${renderer} resized`] = await settled("the kept lines after the resize");
      const history = Number(daemon.tmux("display-message", "-p", "-t", `=p-${id}:`, "#{history_size}").trim());
      const rows = Number((await rendererSize(page)).split("x")[1]);
      if (renderer !== "wterm") {
        expect(kept[renderer]).toBeGreaterThanOrEqual(5_000);
        expect(kept[`${renderer} resized`]).toBeGreaterThanOrEqual(Math.min(history, 2_000) + rows);
      }
    },
  );
});

/** What the page notes of one key's echo, for the test's in-page watcher. */
interface EchoTrace {
  keyAt: number;
  /** Messages reaching the page's sockets after the key. */
  arrivals: number[];
  /** Frames begun after the key, up to the one that drew the echo. */
  frames: number[];
  drawnAt: number;
}

declare global {
  interface Window {
    __echo?: { arm(renderer: string): void; trace(): EchoTrace | undefined };
  }
}

/**
 * Runs in the page before its scripts: notes the key, every socket message
 * and every frame; after each frame's drawing (a task the frame posts) it
 * looks whether the terminal's picture changed, the rows' text for the DOM
 * renderers, the cursor's rows of pixels for a canvas.
 */
function watchEcho(): void {
  let armed: { keyAt: number; arrivals: number[]; frames: number[]; drawnAt: number; baseline: string; read: () => string } | undefined;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      this.addEventListener("message", () => {
        if (armed && armed.keyAt > 0 && armed.drawnAt === 0) armed.arrivals.push(performance.now());
      });
    }
  };
  window.addEventListener(
    "keydown",
    (event) => {
      if (armed && armed.keyAt === 0) armed.keyAt = event.timeStamp;
    },
    true,
  );
  const picture = (renderer: string): (() => string) => {
    const host = document.querySelector(".screen > .host")!;
    if (renderer !== "wterm-ghostty") return () => host.textContent ?? "";
    const canvas = host.querySelector("canvas")!;
    const context = canvas.getContext("2d")!;
    const { rows, cursorRow } = window.__spike!;
    const height = canvas.height / rows;
    const top = Math.max(0, Math.floor((cursorRow - 1) * height));
    return () => context.getImageData(0, top, canvas.width, Math.ceil(height * 3)).data.join(",");
  };
  requestAnimationFrame(function each() {
    if (armed && armed.keyAt > 0 && armed.drawnAt === 0) {
      armed.frames.push(performance.now());
      const seen = armed;
      setTimeout(() => {
        if (seen.drawnAt === 0 && seen.read() !== seen.baseline) seen.drawnAt = performance.now();
      });
    }
    requestAnimationFrame(each);
  });
  window.__echo = {
    arm(renderer) {
      const read = picture(renderer);
      armed = { keyAt: 0, arrivals: [], frames: [], drawnAt: 0, baseline: read(), read };
    },
    trace: () => (armed && armed.drawnAt > 0 ? { keyAt: armed.keyAt, arrivals: armed.arrivals, frames: armed.frames, drawnAt: armed.drawnAt } : undefined),
  };
}

const median = (values: number[]): number => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
};

describe("a key's echo", () => {
  const timed: Record<string, unknown> = {};
  afterAll(() =>
    console.log("a key's echo, medians of 9 keys (frames begun from its bytes' arrival to the drawn row; ms from the key):", JSON.stringify(timed)),
  );

  it.each(["xterm", "wterm", "wterm-ghostty"])("through %s is timed from the key to its drawn row", async (renderer) => {
    const page = await open();
    await page.addInitScript(watchEcho);
    await pair(page, `?r=${renderer}`);
    const id = await openedShell(page);
    await until(async () => paneSize(id) === (await rendererSize(page)), 20_000, "the pane at the renderer's size");
    await page.keyboard.type("echo ");
    await ran(id, "echo", "");
    const traces: EchoTrace[] = [];
    for (const key of "abcdefghi") {
      // The picture settles before the key: no output pending.
      await new Promise((resolve) => setTimeout(resolve, 300));
      await page.evaluate((name) => window.__echo!.arm(name), renderer);
      await page.keyboard.press(key);
      const trace = await page.waitForFunction(() => window.__echo!.trace(), undefined, { timeout: 10_000 });
      traces.push((await trace.jsonValue())!);
    }
    // The echo's bytes are the first message after the key; frames from it to the draw.
    const frames = traces.map((t) => t.frames.filter((at) => at > t.arrivals[0]!).length);
    timed[renderer] = {
      frames: median(frames),
      framesEach: frames.join(" "),
      keyToDrawnMs: Math.round(median(traces.map((t) => t.drawnAt - t.keyAt)) * 10) / 10,
      keyToArrivalMs: Math.round(median(traces.map((t) => t.arrivals[0]! - t.keyAt)) * 10) / 10,
      arrivalToDrawnMs: Math.round(median(traces.map((t) => t.drawnAt - t.arrivals[0]!)) * 10) / 10,
    };
    expect(traces.every((t) => t.arrivals.length > 0)).toBe(true);
  });
});

/**
 * Runs in the page before its scripts: keeps the length of every frame that
 * held the page's event loop over 50 ms (its tasks, callbacks and drawing).
 */
function watchLongFrames(): void {
  const held: number[] = [];
  new PerformanceObserver((list) => held.push(...list.getEntries().map((entry) => entry.duration))).observe({ type: "long-animation-frame", buffered: true });
  (window as { __longFrames?: number[] }).__longFrames = held;
}

describe("a burst of output", () => {
  const worst: Record<string, unknown> = {};
  afterAll(() => {
    const dir = process.env["CORVANEL_ARTEFACT_DIR"];
    if (dir) writeFileSync(path.join(dir, "client-flood.json"), `${JSON.stringify(worst, null, 2)}\n`);
    console.log("frame gaps, and the frames that held the page over 50 ms, during a burst:", JSON.stringify(worst));
  });

  const bursts = {
    "4 MB of long lines": ["yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c 4194304; echo", 4096],
    "2 MB of short lines": ["seq 1 300000", 2000],
  } as const;
  it.each(["xterm", "wterm", "wterm-ghostty"].flatMap((renderer) => Object.keys(bursts).map((burst) => [renderer, burst] as [string, keyof typeof bursts])))(
    "through %s, %s, is measured in __spike",
    async (renderer, burst) => {
      const [command, kb] = bursts[burst];
      const page = await open();
      await page.addInitScript(watchLongFrames);
      await pair(page, `?r=${renderer}`);
      const id = await openedShell(page);
      await page.evaluate(() => (window as { __longFrames?: number[] }).__longFrames!.splice(0));
      await page.keyboard.type(`${command}; echo flood-done`);
      await page.keyboard.press("Enter");
      await until(() => pane(id).includes("\nflood-done"), 90_000, "the end of the burst");
      // A page that falls behind on a loaded machine is sent a snapshot in place
      // of the output it missed, so its count may stop short: wait until it has
      // all of it or has stopped growing.
      const seen: number[] = [];
      await until(
        async () => {
          seen.push(await page.evaluate(() => window.__spike?.kb ?? 0));
          const [a, b, c] = seen.slice(-3);
          return seen.at(-1)! >= kb || (c !== undefined && a === b && b === c);
        },
        90_000,
        "the page's output to settle",
        1000,
      );
      expect(await page.locator(".terminal-page .error").count()).toBe(0);
      const figures = await page.evaluate(() => window.__spike!);
      // The stream still carries output after the burst.
      await page.keyboard.type("head -c 3072 /dev/zero | tr '\\0' x; echo");
      await page.keyboard.press("Enter");
      await page.waitForFunction((before) => (window.__spike?.kb ?? 0) >= before + 3, figures.kb, { timeout: 60_000 });
      const held = await page.evaluate(() => (window as { __longFrames?: number[] }).__longFrames!);
      worst[`${renderer}, ${burst}`] = {
        worstMs: figures.worstMs,
        frames: figures.frames,
        over50: figures.over50,
        kb: figures.kb,
        worstHeldMs: Math.round(Math.max(0, ...held)),
        heldOver50: held.length,
        heldOver100: held.filter((ms) => ms > 100).length,
      };
      expect(figures.frames).toBeGreaterThan(0);
    },
  );
});

describe("the pages at a phone's size", () => {
  it.each([
    ["light", "#f6f6f8"],
    ["dark", "#0f1115"],
  ] as const)("in the %s scheme show the pairing page and the list on its background, and the terminal page dark", async (scheme, bg) => {
    const page = await open({ ...phone, colorScheme: scheme });
    await page.goto(address());
    await page.getByRole("textbox").waitFor();
    const pairing = await keepScreenshot(page, `client-pairing-${scheme}`);
    expect(pixelOf(pairing, 2, 2)).toBe(bg);
    expect(pixelOf(pairing, 388, 842)).toBe(bg);

    const code = await daemon.pairingCode();
    await page.getByRole("textbox").fill(code.code);
    await page.getByRole("button", { name: "Pair" }).tap();
    await connectedList(page);
    const id = await newShell(page);
    const list = await keepScreenshot(page, `client-list-${scheme}`);
    expect(pixelOf(list, 2, 2)).toBe(bg);
    expect(pixelOf(list, 388, 842)).toBe(bg);

    await page.locator(`[data-term="${id}"]`).tap();
    await page.waitForFunction(() => window.__spike?.readyMs !== undefined);
    const terminal = await keepScreenshot(page, `client-terminal-${scheme}`);
    expect(pixelOf(terminal, 2, 2)).toBe("#0f1115");
    expect(dark(pixelOf(terminal, 195, 400))).toBe(true);
  });
});
