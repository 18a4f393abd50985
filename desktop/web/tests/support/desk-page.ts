// The desk page in chromium, its bridge stand-in answering as the desktop
// program does for a computer whose daemon runs here. A test file takes one
// `deskPages()`; every page it opens is closed after its test.
import type { Page } from "playwright-core";
import { afterEach } from "vitest";

import { type Browser, openBrowser } from "./browser.js";
import type { Daemon } from "./daemon.js";
import { PageServer, type PageServerOptions, type ServedAssets, type StandInAnswers, bridgeInitScript } from "./page-server.js";
import { deskShell } from "./shell-state.js";

export interface DeskPageOptions {
  /** This computer's daemon. */
  daemon: Daemon;
  assets: ServedAssets;
  remotes?: PageServerOptions["remotes"];
  /** Answers beyond, or in place of, the usual ones. */
  answers?: StandInAnswers;
  viewport?: { width: number; height: number };
  theme?: string;
}

export interface DeskPage {
  page: Page;
  server: PageServer;
  browser: Browser;
}

export function deskPages(): (options: DeskPageOptions) => Promise<DeskPage> {
  let browser: Browser | undefined;
  let server: PageServer | undefined;
  afterEach(async () => {
    await browser?.close();
    await server?.close();
    browser = server = undefined;
  });
  return async (options) => {
    const { daemon } = options;
    server = await PageServer.start({
      assets: options.assets,
      attachSock: daemon.attachSocket,
      remotes: options.remotes ?? {},
      answers: {
        window_state: () => ({ view: null, lang: "en", pending: null }),
        shell_state: () => deskShell({ signedIn: null, skipped: true }),
        update_state: () => ({ state: { is: "Idle" }, version: "0.1.4" }),
        save_view: () => null,
        new_window: () => null,
        local_host: () => ({ running: true, hostKey: daemon.publicKey }),
        remote_list: () => [],
        ...options.answers,
      },
    });
    browser = await openBrowser(options.viewport);
    if (options.theme !== undefined) await browser.page.addInitScript({ content: `localStorage.setItem("desk.theme", ${JSON.stringify(options.theme)})` });
    await browser.page.addInitScript({ content: bridgeInitScript });
    await browser.page.goto(`${server.origin}/desktop.html`);
    await browser.page.waitForSelector(".desk:not([inert])");
    return { page: browser.page, server, browser };
  };
}
