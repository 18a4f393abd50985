// The conversation in chromium with the bridge stand-in against a real
// daemon running the Claude Code stand-in of tests/support/claude in a
// terminal, going on with an earlier conversation: the pane shows the
// agent's turn, find over the computer's search pages back to a hit not
// loaded yet and scrolls it into view, earlier entries land above without
// moving what is shown, and screenshots of a reply with a
// table, code and an image in a light and a dark theme, whose image is
// never asked for.
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";

import { wrapPipe } from "../../src/core/carriers.js";
import { ComputerClient } from "../../src/core/client.js";
import { type Browser, keepScreenshot, pixelOf } from "../support/browser.js";
import { deskPages } from "../support/desk-page.js";
import { Daemon } from "../support/daemon.js";
import { startClaudeDaemon } from "../support/claude-daemon.js";
import { PageServer, type ServedAssets, servedAssets } from "../support/page-server.js";
import { UnixPipe } from "../support/unix-pipe.js";
import { until } from "../support/until.js";

let daemon: Daemon;
let assets: ServedAssets;
let term: string;
// Counts every request for the reply's image: none may come.
let images: Server;
let imageRequests = 0;

beforeAll(async () => {
  images = createServer((_, answer) => {
    imageRequests++;
    answer.end();
  });
  await new Promise<void>((resolve) => images.listen(0, "127.0.0.1", resolve));
  const imagePort = (images.address() as AddressInfo).port;
  daemon = await startClaudeDaemon();
  // An earlier conversation of 320 rows in the transcript the stand-in goes on with: more than the
  // computer shows at first, so its first rows come only when asked for.
  const project = path.join(daemon.root, "project");
  const folder = path.join(daemon.root, "claude-config", "projects", project.replaceAll(/[/.]/g, "-"));
  mkdirSync(folder, { recursive: true });
  const old = Array.from({ length: 160 }, (_, i) => [
    { type: "user", uuid: `old-u-${i}`, message: { role: "user", content: i === 2 ? "an ancient question" : `old question ${i}` } },
    { type: "assistant", uuid: `old-a-${i}`, message: { role: "assistant", content: [{ type: "text", text: `old answer ${i}` }] } },
  ]).flat();
  // The last old answers are over the cost rule for Markdown: drawn plainly, they leave the page free.
  const costly = ["*a_".repeat(8000), `${"*".repeat(6000)}a${"*".repeat(6000)}`, "> ".repeat(6000)];
  old.push(...costly.map((text, i) => ({ type: "assistant", uuid: `costly-${i}`, message: { role: "assistant", content: [{ type: "text", text }] } })));
  writeFileSync(path.join(folder, "5b1f0c9e-8a4d-4a43-9d55-2f0e6f1b7c21.jsonl"), old.map((row) => `${JSON.stringify(row)}\n`).join(""));
  const client = await ComputerClient.connectLocal(wrapPipe(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
  try {
    term = await client.create("claude", project, 100, 30);
    let screen = "";
    const typing = client.openTerm(term, 100, 30, (bytes) => {
      screen += new TextDecoder().decode(bytes);
    });
    await until(() => screen.includes("Claude Code"), 20_000, "the stand-in's screen");
    // The stand-in's answer repeats the line, whose \n become line breaks in its transcript.
    const lines = [
      "hello agent",
      `markdown\\n\\n| name | size |\\n|---|---|\\n| a.txt | 3 |\\n\\n\`\`\`js\\nconst answer = 42;\\n\`\`\`\\n\\n![a red square](http://127.0.0.1:${imagePort}/square.png)`,
    ];
    for (const line of lines) {
      const seen = screen.length;
      typing.input(`${line}\r`);
      await until(() => screen.slice(seen).includes("\n\u276f "), 20_000, `the answer to ${line.slice(0, 20)}`);
    }
    typing.close();
  } finally {
    client.close();
  }
  assets = servedAssets();
}, 120_000);

afterAll(async () => {
  await daemon?.stop();
  await new Promise((resolve) => images?.close(resolve));
});

const openDesk = deskPages();
let server: PageServer | undefined;
let browser: Browser | undefined;

async function open(theme: string, viewport = { width: 1100, height: 700 }): Promise<Page> {
  ({ server, browser } = await openDesk({ daemon, assets, viewport, theme }));
  await browser.page.click(`.side-row[data-term="${term}"]:not(.placeholder)`);
  await browser.page.waitForSelector(`.pane.focused .chat[data-term="${term}"] .chat-agent`).catch(async (error: unknown) => {
    throw new Error(`${String(error)}: ${await browser!.page.locator(".pane-canvas").innerHTML()}`);
  });
  return browser.page;
}

it("shows the agent's turn, and find over the computer's search pages back to an old hit and scrolls to it", async () => {
  const page = await open("Paper");
  const chat = page.locator(".pane.focused .chat");
  await until(async () => (await chat.locator(".chat-entry.user").allTextContents()).some((text) => text.includes("hello agent")), 20_000, "the person's row");
  await until(
    async () => (await chat.locator(".chat-entry.agent").allTextContents()).some((text) => text.includes("Answered: hello agent")),
    20_000,
    "the agent's answer",
  );
  // The list follows the bottom: the last reply is in view, the old rows are not loaded.
  expect(await chat.locator('.chat-entry[data-id="old-u-2"]').count()).toBe(0);
  await chat.locator(".chat-earlier").waitFor();

  server!.event("menu", "find");
  const field = chat.locator(".find-field");
  await field.waitFor();
  await field.fill("ancient");
  await until(async () => (await chat.locator(".find-count").textContent()) === "1 / 1", 20_000, "the computer's hit");
  expect(await chat.locator(".find-context mark").textContent()).toBe("ancient");
  const found = chat.locator('.chat-entry.found[data-id="old-u-2"]');
  await found.waitFor({ timeout: 20_000 });
  await until(
    async () => {
      const box = (await found.boundingBox())!;
      const list = (await chat.locator(".chat-list").boundingBox())!;
      return box.y >= list.y && box.y + box.height <= list.y + list.height;
    },
    10_000,
    "the hit in view",
  );
  await keepScreenshot(page, "conversation-find");
});

it("takes a key typed in the composer within 3 s while rows over the cost rule are shown", async () => {
  const page = await open("Paper");
  const chat = page.locator(".pane.focused .chat");
  await until(async () => (await chat.locator(".chat-entry.agent .md-plain").count()) === 3, 20_000, "the costly rows, drawn plainly");
  const field = chat.locator(".composer-field");
  await field.waitFor({ timeout: 30_000 });
  await field.focus();
  // The fault froze chromium for 9 s on the first of these rows (quiet
  // machine); the key takes well under a second, so 6 s tells them apart
  // under load too.
  const start = Date.now();
  await page.keyboard.type("k");
  await until(async () => (await field.inputValue()) === "k", 30_000, "the typed key");
  expect(Date.now() - start).toBeLessThan(6_000);
});

it("keeps the entries in place when earlier ones land on top", async () => {
  const page = await open("Paper");
  const chat = page.locator(".pane.focused .chat");
  const earlier = chat.locator(".chat-earlier");
  await earlier.waitFor();
  // The list draws more entries above each time it nears its top: at the top it stays once all loaded ones are drawn.
  await until(
    () =>
      chat.locator(".chat-list").evaluate(async (list) => {
        list.scrollTop = 0;
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        return list.scrollTop === 0;
      }),
    10_000,
    "the top of the loaded entries",
  );
  const count = await chat.locator(".chat-entry").count();
  const top = chat.locator(".chat-entry").first();
  const id = (await top.getAttribute("data-id"))!;
  const before = (await top.boundingBox())!.y;
  await earlier.click();
  await until(async () => (await chat.locator(".chat-entry").count()) > count, 20_000, "the earlier entries");
  const now = (await chat.locator(`.chat-entry[data-id="${id}"]`).boundingBox())!.y;
  expect(Math.abs(now - before)).toBeLessThan(2);
  expect(await chat.locator(".chat-entry").first().getAttribute("data-id")).not.toBe(id);
});

it.each([
  ["Paper", "#fafafa"],
  ["Ink", "#101012"],
])("a reply with a table, code and an image in %s (background %s)", async (theme, background) => {
  const page = await open(theme);
  const reply = page.locator(".pane.focused .chat-agent", { hasText: "Answered: markdown" });
  await reply.waitFor();
  expect(await reply.locator("table td").allTextContents()).toEqual(["a.txt", "3"]);
  expect(await reply.locator("code.hljs.language-js .hljs-keyword").first().textContent()).toBe("const");
  expect(await reply.locator(".hljs-number").first().textContent()).toBe("42");
  expect(await reply.locator(".md-image").textContent()).toMatch(/^a red square \(http:\/\/127\.0\.0\.1:\d+\/square\.png\)$/);
  expect(await page.locator("img").count()).toBe(0);
  await reply.scrollIntoViewIfNeeded();
  const file = await keepScreenshot(page, `conversation-${theme.toLowerCase()}`);
  const list = (await page.locator(".pane.focused .chat-list").boundingBox())!;
  expect(pixelOf(file, Math.round(list.x + 4), Math.round(list.y + list.height / 2))).toBe(background);
  expect(imageRequests).toBe(0);
});
