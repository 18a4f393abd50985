// The composer in chromium with the bridge stand-in against a real daemon
// running the Claude Code stand-in in a terminal: a message typed in the
// conversation pane reaches the agent's input and is matched to its user
// row with nothing left pending; an attached file lands at the computer's
// path with its bytes; and an upload held on the way shows its chip in
// progress until the chip is removed, which closes its stream; and a
// command from the controls that the agent's half-typed field holds back
// says so in the composer.
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";

import { wrapPipe } from "../../src/core/carriers.js";
import { ComputerClient } from "../../src/core/client.js";
import { type Browser, keepScreenshot } from "../support/browser.js";
import { deskPages } from "../support/desk-page.js";
import { Daemon } from "../support/daemon.js";
import { startClaudeDaemon, tmuxViews } from "../support/claude-daemon.js";
import { PageServer, type ServedAssets, servedAssets } from "../support/page-server.js";
import { UnixPipe } from "../support/unix-pipe.js";
import { until } from "../support/until.js";

let daemon: Daemon;
let assets: ServedAssets;
let term: string;

/** Every tmux pane of the daemon, as text. */
const screen = (): string =>
  daemon
    .tmux("list-panes", "-a", "-F", "#{pane_id}")
    .split("\n")
    .filter((id) => id !== "")
    .map((id) => daemon.tmux("capture-pane", "-p", "-J", "-t", id))
    .join("\n");

beforeAll(async () => {
  daemon = await startClaudeDaemon();
  const client = await ComputerClient.connectLocal(wrapPipe(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
  try {
    term = await client.create("claude", path.join(daemon.root, "project"), 100, 30);
    await until(() => screen().includes("Claude Code"), 20_000, "the stand-in's screen");
    // A first turn, so the conversation has a transcript to show.
    await client.say(term, "hello agent", "first-message");
  } finally {
    client.close();
  }
  assets = servedAssets();
}, 120_000);

afterAll(async () => {
  await daemon?.stop();
});

const openDesk = deskPages();
let server: PageServer | undefined;
let browser: Browser | undefined;

async function open(): Promise<Page> {
  ({ server, browser } = await openDesk({ daemon, assets, viewport: { width: 1100, height: 700 } }));
  await browser.page.click(`.side-row[data-term="${term}"]:not(.placeholder)`);
  await browser.page.waitForSelector(`.pane.focused .chat[data-term="${term}"] .composer-field`);
  return browser.page;
}

it("sends from the composer to the agent, matches the user row, and carries attached files", async () => {
  const page = await open();
  const chat = page.locator(".pane.focused .chat");
  const field = chat.locator(".composer-field");
  await until(
    async () => (await chat.locator(".chat-entry.agent").allTextContents()).some((text) => text.includes("Answered: hello agent")),
    20_000,
    "the first turn",
  );

  await field.fill("from the composer");
  await field.press("Enter");
  await until(() => screen().includes("working on: from the composer"), 20_000, "the message in the agent's input");
  await until(
    async () => (await chat.locator(".chat-entry.user").allTextContents()).some((text) => text.includes("from the composer")),
    20_000,
    "its user row",
  );
  await until(async () => (await chat.locator(".pending").count()) === 0, 10_000, "nothing pending");

  // An attached file: its path goes before the text, and the computer holds its bytes there.
  const bytes = Buffer.from(Array.from({ length: 60_000 }, (_, i) => (i * 13) % 256));
  await chat.locator(".composer input[type=file]").setInputFiles({ name: "data.bin", mimeType: "application/octet-stream", buffer: bytes });
  await chat.locator(".attach-chip:not(.uploading) .attach-chip-name", { hasText: "data.bin" }).waitFor({ timeout: 20_000 });
  await field.fill("read it");
  await field.press("Enter");
  const sent = (): string | undefined => /working on: (\S+-data\.bin) read it/.exec(screen())?.[1];
  await until(() => sent() !== undefined, 20_000, "the message with the file's path");
  expect(Buffer.compare(readFileSync(sent()!), bytes)).toBe(0);
  await until(async () => (await chat.locator(".pending").count()) === 0, 20_000, "the second message matched");
  await keepScreenshot(page, "messages-sent");

  // Held on the way, an upload stays in progress; removing its chip closes its stream, and the computer keeps no part of it.
  server!.holdWrites();
  await chat
    .locator(".composer input[type=file]")
    .setInputFiles({ name: "held.bin", mimeType: "application/octet-stream", buffer: Buffer.alloc(20 * 1024 * 1024, 7) });
  const held = chat.locator(".attach-chip.uploading", { hasText: "held.bin" });
  await held.waitFor();
  expect(await chat.locator(".composer-send").isDisabled()).toBe(true);
  await keepScreenshot(page, "messages-upload-held");
  await chat.getByRole("button", { name: "Remove held.bin" }).click();
  await until(async () => (await chat.locator(".attach-chip").count()) === 0, 10_000, "the chip gone");
  server!.releaseWrites();
  const uploads = path.dirname(sent()!);
  await field.fill("still here");
  await field.press("Enter");
  await until(() => screen().includes("working on: still here"), 20_000, "a message after the held upload");
  expect(readdirSync(uploads).filter((name) => name.endsWith("-held.bin"))).toEqual([]);
}, 120_000);

it("files dropped on the conversation become chips and are uploaded, and the message carries their paths", async () => {
  const page = await open();
  const chat = page.locator(".pane.focused .chat");
  const bytes = Array.from({ length: 30_000 }, (_, i) => (i * 7) % 256);
  // A drag from the file manager, built in the page: entering shows the drop zone, the drop attaches.
  await chat.locator(".chat-list").evaluate((list, carried) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(carried)], "dropped.bin", { type: "application/octet-stream" }));
    data.items.add(new File(["the second file"], "second.md", { type: "text/markdown" }));
    (window as unknown as { dropped: DataTransfer }).dropped = data;
    for (const type of ["dragenter", "dragover"]) list.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
  }, bytes);
  expect(await chat.locator(".chat-drop").textContent()).toBe("Drop files to attach them");
  await chat.locator(".chat-list").evaluate((list) => {
    list.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: (window as unknown as { dropped: DataTransfer }).dropped }));
  });
  expect(await chat.locator(".chat-drop").count()).toBe(0);
  for (const name of ["dropped.bin", "second.md"])
    await chat.locator(".attach-chip:not(.uploading) .attach-chip-name", { hasText: name }).waitFor({ timeout: 20_000 });
  expect(await chat.locator(".attach-chip-name").allTextContents()).toEqual(["dropped.bin", "second.md"]);
  const field = chat.locator(".composer-field");
  await field.fill("read these");
  await field.press("Enter");
  const sent = (): RegExpExecArray | null => /working on: (\S+-dropped\.bin) (\S+-second\.md) read these/.exec(screen());
  await until(() => sent() !== null, 20_000, "the message with both paths");
  expect(Buffer.compare(readFileSync(sent()![1]!), Buffer.from(bytes))).toBe(0);
  expect(readFileSync(sent()![2]!, "utf8")).toBe("the second file");
}, 120_000);

it("Status ↗ pressed while the agent's field holds a draft shows the composer's notice", async () => {
  const page = await open();
  const chat = page.locator(".pane.focused .chat");
  const { sessionOf } = tmuxViews(() => daemon);
  daemon.tmux("send-keys", "-t", sessionOf(term), "-l", "half typed");
  await until(() => screen().includes("\u276f half typed"), 10_000, "the draft in the agent's field");
  try {
    await chat.locator(".controls-context").click();
    await page.locator('.controls-sheet[data-card="details"] button', { hasText: "Status ↗" }).click();
    await chat.locator(".composer-notice", { hasText: "The agent's field already holds text. Clear it in the terminal first." }).waitFor({ timeout: 40_000 });
    expect(screen()).not.toContain("/status");
  } finally {
    // The stand-in reads whole lines: Ctrl+U drops the half-typed one.
    daemon.tmux("send-keys", "-t", sessionOf(term), "C-u");
  }
}, 120_000);
