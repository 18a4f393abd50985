// The bridge stand-in's local pipe against a real daemon: local_open
// reaches attach.sock, local_send's raw body reaches the daemon, and the
// pipe's end comes back on its channel as an empty message, then the end.
import { afterAll, beforeAll, expect, it } from "vitest";

import { openBrowser } from "../support/browser.js";
import { Daemon } from "../support/daemon.js";
import { PageServer, bridgeInitScript, servedAssets } from "../support/page-server.js";

let daemon: Daemon;
beforeAll(async () => {
  daemon = await Daemon.start();
});
afterAll(async () => {
  await daemon.stop();
});

it("carries a local pipe to attach.sock and back", async () => {
  const server = await PageServer.start({ assets: servedAssets(), attachSock: daemon.attachSocket });
  const browser = await openBrowser();
  try {
    const page = browser.page;
    await page.addInitScript({ content: bridgeInitScript });
    await page.goto(`${server.origin}/index.html`);
    await page.waitForSelector("#root > *");
    const outcome = await page.evaluate(async () => {
      // index.html defines no receiver of its own: this one records.
      const got: string[][] = [];
      let ended: () => void = () => {};
      const end = new Promise<void>((resolve) => (ended = resolve));
      window.__corvanel = {
        deliver: (channel: number, index: number, kind: string, data: string) => {
          got.push([String(channel), String(index), kind, data]);
          if (kind === "end") ended();
        },
        event: () => {},
      };
      const handler = window.webkit!.messageHandlers!.corvanel!;
      const pipe = await handler.postMessage({ cmd: "local_open", args: { bytes: "__CHANNEL__:7" } });
      // A frame far longer than any message: the daemon hangs up.
      const sent = await fetch("/__ipc/local_send", {
        method: "POST",
        headers: { pipe: String(pipe) },
        body: new Uint8Array([0xff, 0xff, 0xff, 0xff, 1, 2, 3]),
      }).then((r) => r.json());
      await end;
      return { pipe, sent, got };
    });
    expect(outcome.pipe).toBe(1);
    expect(outcome.sent).toBeNull();
    expect(outcome.got.slice(-2)).toEqual([
      ["7", String(outcome.got.length - 2), "bytes", ""],
      ["7", String(outcome.got.length - 1), "end", ""],
    ]);
  } finally {
    await browser.close();
    await server.close();
  }
});

it("answers local_open with the not-running text without a daemon", async () => {
  const server = await PageServer.start({ assets: servedAssets() });
  const browser = await openBrowser();
  try {
    await browser.page.addInitScript({ content: bridgeInitScript });
    await browser.page.goto(`${server.origin}/index.html`);
    const reply = await browser.page.evaluate(() =>
      window.webkit!.messageHandlers!.corvanel!.postMessage({ cmd: "local_open", args: { bytes: "__CHANNEL__:1" } }),
    );
    expect(reply).toEqual({ __err: "Corvanel is not running" });
  } finally {
    await browser.close();
    await server.close();
  }
});
