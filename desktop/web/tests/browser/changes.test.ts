// The changes panel and the web preview sheet in chromium with the bridge
// stand-in against real daemons, each with its own home and tmux server:
// a git repository the test makes in the terminal's folder, its changes
// showing within a poll, a diff, a file view, a commit that starts the list
// over; a loopback web server started in a terminal, opened with open_link
// for this computer and with preview_open over the window's own pipe for a
// remote one; screenshots of the panel with a diff in a light and a dark theme.
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createConnection, createServer } from "node:net";
import path from "node:path";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { wrapPipe } from "../../src/core/carriers.js";
import { ComputerClient } from "../../src/core/client.js";
import { type Browser, keepScreenshot, pixelOf } from "../support/browser.js";
import { deskPages } from "../support/desk-page.js";
import { Daemon } from "../support/daemon.js";
import { PageServer, type ServedAssets, servedAssets } from "../support/page-server.js";
import { UnixPipe } from "../support/unix-pipe.js";
import { until } from "../support/until.js";

let near: Daemon;
let far: Daemon;
let assets: ServedAssets;
let repo: string;
let nearTerm: string;
let farTerm: string;

function git(...args: string[]): void {
  const run = spawnSync("git", ["-c", "user.name=Test", "-c", "user.email=test@example.com", ...args], { cwd: repo, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`git ${args.join(" ")} failed: ${run.stderr}`);
}

async function makeTerminal(daemon: Daemon, folder: string): Promise<string> {
  const client = await ComputerClient.connectLocal(wrapPipe(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
  try {
    return await client.create("shell", folder, 100, 30);
  } finally {
    client.close();
  }
}

beforeAll(async () => {
  [near, far] = await Promise.all([Daemon.start(), Daemon.start()]);
  repo = path.join(near.root, "repo");
  mkdirSync(repo);
  git("init", "-q", "-b", "main");
  writeFileSync(path.join(repo, "app.ts"), "export const a = 1;\n");
  git("add", ".");
  git("commit", "-q", "-m", "first");
  [nearTerm, farTerm] = await Promise.all([makeTerminal(near, repo), makeTerminal(far, far.root)]);
  assets = servedAssets();
}, 90_000);
afterAll(async () => {
  await Promise.all([near?.stop(), far?.stop()]);
});

const openDesk = deskPages();
let server: PageServer | undefined;
let browser: Browser | undefined;

/** A view of one tab whose pane shows the terminal, with the changes panel open. */
const viewShowing = (term: string) => ({
  tabs: [{ id: "tab-1", root: { t: "pane", id: "pane-1", term }, focus: "pane-1", zoom: false }],
  active: "tab-1",
  closed: [],
  left: { open: true, width: 256, by: "folder" },
  right: { open: true, width: 480 },
});

async function open(term: string, options: { theme?: string; machines?: { id: string; name: string }[] } = {}): Promise<Page> {
  ({ server, browser } = await openDesk({
    daemon: near,
    assets,
    remotes: { far: { attachSock: far.attachSocket, hostKey: far.publicKey } },
    answers: {
      window_state: () => ({ view: viewShowing(term), lang: "en", pending: null }),
      remote_list: () => options.machines ?? [],
      open_link: () => null,
      preview_open: () => null,
    },
    ...(options.theme !== undefined ? { theme: options.theme } : {}),
  }));
  return browser.page;
}

const notice = (page: Page, says: string) => page.waitForSelector(`.changes-panel .panel-notice:text-is("${says}")`, { timeout: 15_000 });

describe("the changes panel", () => {
  it("shows a changed file within one poll, its diff and its text, and starts over after a commit", async () => {
    const page = await open(nearTerm);
    await notice(page, "No changes.");
    expect(await page.textContent(".changes-panel .panel-head .branch")).toBe("main");
    writeFileSync(path.join(repo, "app.ts"), "export const a = 1;\nexport const b = 2;\n");
    // One poll is 3 s; the answer's own time on a loaded machine (git run by
    // the daemon, its reply) gets up to 4.5 s more.
    await page.waitForSelector('.change[data-path="app.ts"]', { timeout: 7_500 });
    expect(await page.textContent('.change[data-path="app.ts"] .change-row')).toBe("Mapp.ts+1 \u22120");
    expect(await page.textContent(".changes-panel .panel-head .counts")).toBe("+1 \u22120");
    await page.click('.change[data-path="app.ts"] .change-row');
    await page.waitForSelector('.diff-line.added:text-is("+export const b = 2;")');
    expect(await page.locator(".diff-line.hunk").first().textContent()).toMatch(/^⋯ /);
    await page.click(".open-file");
    await page.waitForSelector(".file-body code.language-typescript .hljs-keyword");
    expect(await page.getAttribute(".changes-panel .panel-head .title", "title")).toBe(path.join(repo, "app.ts"));
    expect(await page.textContent(".file-body code")).toBe("export const a = 1;\nexport const b = 2;\n");
    await page.click(".changes-panel .back");
    await page.waitForSelector('.change[data-path="app.ts"]');
    // A commit moves the revision: the list is replaced, not merged.
    git("commit", "-q", "-am", "second");
    await notice(page, "No changes.");
    writeFileSync(path.join(repo, "notes.md"), "# Notes\n");
    await page.waitForSelector('.change[data-path="notes.md"] .letter:text-is("A")', { timeout: 15_000 });
    expect(await page.locator(".change").count()).toBe(1);
  });

  it.each([
    ["Paper", "#ffffff", "rgb(11, 98, 201)"],
    ["Ink", "#19191c", "rgb(134, 197, 255)"],
  ])("with a diff open in %s: the marked lines, the panel's background and the file's highlighting", async (theme, panel, keyword) => {
    writeFileSync(path.join(repo, "app.ts"), `export const a = 1;\nexport const b = 2;\nexport const theme = "${theme}";\n`);
    const page = await open(nearTerm, { theme });
    await page.click('.change[data-path="app.ts"] .change-row', { timeout: 15_000 });
    await page.waitForSelector(`.diff-line.added:has-text("${theme}")`);
    const lines = await page.locator(".diff-line").evaluateAll((found) => found.map((line) => line.className));
    expect(lines).toContain("diff-line hunk");
    expect(lines).toContain("diff-line added");
    await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== "running"));
    const shot = await keepScreenshot(page, `changes-panel-${theme.toLowerCase()}`);
    const body = (await page.locator(".changes-panel .panel-body").boundingBox())!;
    expect(pixelOf(shot, Math.round(body.x + 12), Math.round(body.y + body.height - 12))).toBe(panel);
    // The added line's wash: the panel's colour mixed with the theme's green.
    const added = (await page.locator(`.diff-line.added:has-text("${theme}")`).boundingBox())!;
    const wash = pixelOf(shot, Math.round(added.x + added.width - 6), Math.round(added.y + added.height / 2));
    expect(wash).not.toBe(panel);
    const [r, g, b] = [1, 3, 5].map((at) => parseInt(wash.slice(at, at + 2), 16)) as [number, number, number];
    expect(g).toBeGreaterThan(Math.max(r, b));
    // The file's keywords in the theme's own colour, on the same background.
    await page.click(".open-file");
    await page.waitForSelector(".file-body code.language-typescript .hljs-keyword");
    const classes = await page.locator(".file-body code span").evaluateAll((found) => [...new Set(found.map((span) => span.className))].sort());
    expect(classes).toEqual(expect.arrayContaining(["hljs-keyword", "hljs-string"]));
    expect(
      await page
        .locator(".file-body .hljs-keyword")
        .first()
        .evaluate((span) => getComputedStyle(span).color),
    ).toBe(keyword);
    const file = await keepScreenshot(page, `changes-file-${theme.toLowerCase()}`);
    const fileBody = (await page.locator(".changes-panel .panel-body").boundingBox())!;
    expect(pixelOf(file, Math.round(fileBody.x + fileBody.width - 12), Math.round(fileBody.y + fileBody.height - 12))).toBe(panel);
  });
});

async function freePort(): Promise<number> {
  const probe = createServer();
  await new Promise<void>((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address() as { port: number };
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

const listening = (port: number) =>
  new Promise<boolean>((resolve) => {
    const socket = createConnection({ host: "127.0.0.1", port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });

/** Starts a web server on a free loopback port in the daemon's one terminal; gives the port. */
async function serveIn(daemon: Daemon): Promise<number> {
  const port = await freePort();
  const pane = daemon.tmux("list-panes", "-a", "-F", "#{pane_id}").trim().split("\n")[0]!;
  daemon.tmux("send-keys", "-t", pane, `python3 -m http.server ${port} --bind 127.0.0.1`, "Enter");
  await until(() => listening(port), 15_000, `a web server on ${port}`);
  return port;
}

describe("the web preview sheet", () => {
  it("finds this computer's terminal's web server and opens it with open_link at localhost", async () => {
    const port = await serveIn(near);
    const page = await open(nearTerm);
    await page.click('.pane.focused .pane-head button[aria-label="Web preview"]', { timeout: 15_000 });
    await page.waitForSelector('.preview-sheet .preview-where:has-text("This computer")');
    await page.click(`.preview-port[data-port="${port}"]`, { timeout: 15_000 });
    await until(() => server!.callsOf("open_link").length === 1, 10_000, "open_link");
    expect(server!.callsOf("open_link")).toEqual([{ url: `http://localhost:${port}/` }]);
    expect(server!.callsOf("preview_open")).toEqual([]);
    await page.waitForSelector(".preview-sheet", { state: "detached" });
  });

  it("opens a remote terminal's web server with preview_open over that window's own pipe", async () => {
    const port = await serveIn(far);
    const page = await open(`remote:far:${farTerm}`, { machines: [{ id: "far", name: "Far box" }] });
    await page.click('.pane.focused .pane-head button[aria-label="Web preview"]', { timeout: 20_000 });
    await page.waitForSelector('.preview-sheet .preview-where:has-text("Far box")');
    await page.click(`.preview-port[data-port="${port}"]`, { timeout: 15_000 });
    await until(() => server!.callsOf("preview_open").length === 1, 10_000, "preview_open");
    const pipes = server!.pipesOf("far");
    expect(server!.callsOf("preview_open")).toEqual([{ pipe: pipes.at(-1), host: "far", url: `http://localhost:${port}/` }]);
    expect(pipes.at(-1)).toBeGreaterThan(0);
    expect(server!.callsOf("open_link")).toEqual([]);
  });
});
