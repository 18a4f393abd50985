// The built pages in chromium, served as the shell serves them from the
// generated asset table with each page's policy; desktop.html talks to the
// bridge stand-in.
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";

import type { Page } from "playwright-core";
import { afterEach, beforeAll, describe, expect, it } from "vitest";

import type { ShellState } from "../../src/bridge/calls.js";
import { type Browser, keepScreenshot, openBrowser, pixelOf } from "../support/browser.js";
import { PageServer, type PageServerOptions, type ServedAssets, type StandInAnswers, bridgeInitScript, servedAssets } from "../support/page-server.js";
import { until } from "../support/until.js";
import { deskShell } from "../support/shell-state.js";

const desk = deskShell();
const firstRun: ShellState = { ...desk, configured: false, service: "none", signedIn: null };

let assets: ServedAssets;
let clientScript: string;
beforeAll(() => {
  assets = servedAssets();
  clientScript = /src="(\/assets\/index-[^"]+\.js)"/.exec(assets.files.get("/index.html")!.toString())![1]!;
});

let browser: Browser | undefined;
let server: PageServer | undefined;
afterEach(async () => {
  await browser?.close();
  await server?.close();
  browser = server = undefined;
});

async function open(pagePath: string, options: Omit<PageServerOptions, "assets"> = {}, viewport?: { width: number; height: number }): Promise<Page> {
  server = await PageServer.start({ assets, ...options });
  browser = await openBrowser(viewport);
  await browser.page.addInitScript({ content: bridgeInitScript });
  await browser.page.goto(`${server.origin}${pagePath}`);
  return browser.page;
}

const standIn = (shell: ShellState, pending: unknown = null): StandInAnswers => ({
  window_state: () => ({ view: null, lang: "en", pending }),
  shell_state: () => shell,
  update_state: () => ({ state: { is: "Idle" }, version: "0.1.4" }),
  save_view: () => null,
});

const refusals = (page: Page): string[] => {
  const seen: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error" && /Content Security Policy/.test(message.text())) seen.push(message.text());
  });
  return seen;
};

describe("the policy served with the pages", () => {
  it("refuses an inline script and eval in desktop.html, lets wasm compile and style attributes apply", async () => {
    const page = await open("/desktop.html", { answers: standIn(desk) });
    const seen = refusals(page);
    await page.waitForSelector(".desk:not([inert])");
    const inline = await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.inlineRan = true";
      document.head.append(script);
      return (window as { inlineRan?: boolean }).inlineRan === true;
    });
    expect(inline).toBe(false);
    await until(() => seen.some((text) => text.includes("inline script")));
    // The debugger's own evaluation may evaluate text: the tries run in a
    // later task of the page's own.
    const evaluated = await page.evaluate(
      () =>
        new Promise((resolve) =>
          setTimeout(() => {
            const tries = [() => eval("1 + 1"), () => new Function("return 2")()];
            resolve(
              tries.map((attempt) => {
                try {
                  attempt();
                  return "ran";
                } catch (e) {
                  return (e as Error).name;
                }
              }),
            );
          }, 0),
        ),
    );
    expect(evaluated).toEqual(["EvalError", "EvalError"]);

    const link = [...assets.files.keys()].find((key) => key.startsWith("/assets/corvanel_wasm_bg-"))!;
    // Compiled in a task of the page's own too, under its policy.
    const compiled = await page.evaluate(
      (address) =>
        new Promise((resolve) =>
          setTimeout(() => {
            fetch(address)
              .then((answer) => answer.arrayBuffer())
              .then((bytes) => WebAssembly.compile(bytes))
              .then(
                (module) => resolve(WebAssembly.Module.exports(module).length),
                (e: Error) => resolve(e.name),
              );
          }, 0),
        ),
      link,
    );
    expect(compiled).toBeGreaterThan(0);

    const colours = await page.evaluate(() => {
      const element = document.createElement("p");
      element.setAttribute("style", "color: rgb(1, 2, 3)");
      const sheet = document.createElement("style");
      sheet.textContent = "p.styled { background-color: rgb(4, 5, 6) }";
      element.className = "styled";
      document.body.append(element, sheet);
      const style = getComputedStyle(element);
      return [style.color, style.backgroundColor];
    });
    expect(colours).toEqual(["rgb(1, 2, 3)", "rgb(4, 5, 6)"]);
  });

  it("refuses a fetch, a socket and an image from another host, which sees no request, and shows data: and blob: images", async () => {
    let requests = 0;
    const other = createServer((_, response) => {
      requests++;
      response.end("no");
    });
    await new Promise<void>((resolve) => other.listen(0, "127.0.0.1", resolve));
    try {
      const port = (other.address() as AddressInfo).port;
      const page = await open("/desktop.html", { answers: standIn(desk) });
      const seen = refusals(page);
      const outcome = await page.evaluate(async (address) => {
        const fetched = await fetch(`http://${address}/x`).then(
          () => "fetched",
          (e: Error) => e.name,
        );
        let socket = "opened";
        try {
          const ws = new WebSocket(`ws://${address}/x`);
          socket = await new Promise((resolve) => {
            ws.onopen = () => resolve("opened");
            ws.onerror = () => resolve("refused");
          });
        } catch (e) {
          socket = (e as Error).name;
        }
        return [fetched, socket];
      }, `localhost:${port}`);
      expect(outcome).toEqual(["TypeError", "refused"]);
      expect(seen.filter((text) => text.includes("connect-src")).length).toBeGreaterThanOrEqual(2);

      // Images: data: and blob: show, another host's does not.
      const images = await page.evaluate(async (address) => {
        const pixel = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
        const blob = new Blob([Uint8Array.from(atob(pixel), (c) => c.charCodeAt(0))], { type: "image/png" });
        const load = (src: string) =>
          new Promise<string>((resolve) => {
            const image = new Image();
            image.onload = () => resolve(`shown ${image.naturalWidth}`);
            image.onerror = () => resolve("refused");
            image.src = src;
          });
        return [await load(`data:image/png;base64,${pixel}`), await load(URL.createObjectURL(blob)), await load(`http://${address}/a.png`)];
      }, `localhost:${port}`);
      expect(images).toEqual(["shown 1", "shown 1", "refused"]);
      expect(requests).toBe(0);
    } finally {
      await new Promise((resolve) => other.close(resolve));
    }
  });

  it("runs index.html's reporter by its hash: a missing client script is reported with its address", async () => {
    const page = await open("/index.html", { change: (key, bytes) => (key === clientScript ? null : bytes) });
    const line = await page.waitForSelector("pre");
    expect(await line.textContent()).toBe(`Could not start: ${server!.origin}${clientScript}`);
    expect(await page.evaluate(() => document.querySelector("pre")!.getAttribute("style"))).toContain("white-space:pre-wrap");
  });

  it("refuses the reporter once one character of it changed", async () => {
    const page = await open("/index.html", {
      change: (key, bytes) =>
        key === clientScript ? null : key === "/index.html" ? Buffer.from(bytes.toString().replace("Could not start: ", "Could not start! ")) : bytes,
    });
    const seen = refusals(page);
    await page.reload();
    await until(() => seen.some((text) => text.includes("inline script")));
    await page.waitForLoadState("load");
    expect(await page.locator("pre").count()).toBe(0);
  });

  it("adds nothing for errors once the client has rendered", async () => {
    const page = await open("/index.html");
    await page.waitForSelector("#root > *");
    await page.evaluate(() => {
      window.dispatchEvent(new ErrorEvent("error", { message: "late" }));
      void Promise.reject(new Error("late rejection"));
    });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(await page.locator("pre").count()).toBe(0);
  });
});

describe("desktop.html with the bridge stand-in", () => {
  it("replays a pending go once after shell_state", async () => {
    let answer: (shell: ShellState) => void = () => {};
    const shellAnswer = new Promise<ShellState>((resolve) => (answer = resolve));
    await open("/desktop.html", { answers: { ...standIn(desk, { event: "go", payload: "t7" }), shell_state: () => shellAnswer } });
    await until(() => server!.callsOf("save_view").length >= 1 && server!.callsOf("shell_state").length === 2);
    const views = () => server!.callsOf("save_view").map((args) => args["view"] as { tabs: { root: { term: string } }[] });
    expect(views()[0]!.tabs).toEqual([]);
    answer(desk);
    await until(() => views().some((view) => view.tabs.length > 0));
    expect(
      views()
        .at(-1)!
        .tabs.map((tab) => tab.root.term),
    ).toEqual(["t7"]);
  });

  it("ignores a pending go on the first-run screen", async () => {
    const page = await open("/desktop.html", { answers: standIn(firstRun, { event: "go", payload: "t7" }) });
    await page.waitForSelector(".first-run[data-screen='signIn']");
    server!.event("go", "t8");
    server!.event("account-changed");
    await until(() => server!.callsOf("shell_state").length === 3);
    expect(server!.callsOf("save_view").every((args) => (args["view"] as { tabs: unknown[] }).tabs.length === 0)).toBe(true);
  });

  it("hears machines-changed, account-changed and menu pushed to its window", async () => {
    const page = await open("/desktop.html", { answers: standIn(desk) });
    await page.waitForSelector(".desk:not([inert])");
    await until(() => server!.callsOf("shell_state").length === 2);
    server!.event("machines-changed");
    await until(() => server!.callsOf("shell_state").length === 3);
    server!.event("account-changed", { any: 1 });
    await until(() => server!.callsOf("shell_state").length === 4);
    server!.event("menu", "new-window");
    await until(() => server!.callsOf("new_window").length === 1);
    expect(server!.callsOf("new_window")).toEqual([{ view: null }]);
  });

  it("keeps the browser from opening files dragged over or dropped on the window", async () => {
    const page = await open("/desktop.html", { answers: standIn(desk) });
    await page.waitForSelector(".desk:not([inert])");
    const prevented = await page.evaluate(() =>
      ["dragover", "drop"].flatMap((type) => {
        const withFile = new DataTransfer();
        withFile.items.add(new File(["x"], "a.txt"));
        const withText = new DataTransfer();
        withText.setData("text/plain", "x");
        return [withFile, withText].map((dataTransfer) => {
          const event = new DragEvent(type, { dataTransfer, bubbles: true, cancelable: true });
          document.querySelector(".desk")!.dispatchEvent(event);
          return event.defaultPrevented;
        });
      }),
    );
    expect(prevented).toEqual([true, false, true, false]);
  });

  it("stands still under reduced motion", async () => {
    const page = await open("/desktop.html", { answers: standIn(desk) });
    await page.waitForSelector(".desk");
    const motion = () =>
      page.evaluate(() => {
        const tool = document.createElement("button");
        tool.className = "tool";
        const dot = document.createElement("span");
        dot.className = "dot working";
        document.body.append(tool, dot);
        const result = [getComputedStyle(tool).transitionDuration, getComputedStyle(dot).animationDuration];
        tool.remove();
        dot.remove();
        return result;
      });
    expect(await motion()).toEqual(["0.12s, 0.12s", "1.4s"]);
    await page.emulateMedia({ reducedMotion: "reduce" });
    expect(await motion()).toEqual(["0s", "0s"]);
  });
});

describe("the built chunks", () => {
  it("carry ghostty's WebAssembly core only as its own file, not again inline in the renderer's chunk", () => {
    const scripts = [...assets.files].filter(([name]) => name.endsWith(".js"));
    const inline = scripts.filter(([, body]) => body.toString().includes("data:application/wasm;base64,AGFzbQ")).map(([name]) => name);
    expect(inline).toEqual([]);
    // The file the loader is handed is still served.
    expect([...assets.files.keys()].some((name) => /ghostty-vt-[\w-]+\.wasm$/.test(name))).toBe(true);
  });
});

describe("the sizes of the regions", () => {
  const qr = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><path d="M0 0h2v2H0zM2 2h2v2H2z" fill="#000"/></svg>`;
  const answers = (shell: ShellState): StandInAnswers => ({
    ...standIn(shell),
    local_host: () => ({ running: false, hostKey: "" }),
    remote_list: () => [],
    remote_account: () => [],
    account_state: () => null,
    login_item: () => false,
    pair_begin: () => ({ url: "corvanel://pair?one", svg: qr, until: Date.now() + 300_000 }),
    pair_current: () => "corvanel://pair?one",
    pair_end: () => null,
  });
  type Sizes = Record<string, string>;
  // The computed values of the named properties of the first element the selector finds.
  const sizesOf = (page: Page, selector: string, names: string[]): Promise<Sizes> =>
    page.$eval(
      selector,
      (element, names) => {
        const style = getComputedStyle(element);
        return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name)]));
      },
      names,
    );
  const desk1280 = async (): Promise<Page> => {
    const page = await open("/desktop.html", { answers: answers(desk) }, { width: 1280, height: 800 });
    await page.waitForSelector(".desk:not([inert])");
    return page;
  };

  it.each<[string, (page: Page) => Promise<void>, string, Sizes]>([
    ["the palette", (page) => page.keyboard.press("Control+Shift+K"), ".palette", { width: "600px", "border-radius": "12px" }],
    [
      "the palette's veil",
      (page) => page.keyboard.press("Control+Shift+K"),
      ".palette-layer",
      { "z-index": "40", "background-color": "rgba(0, 0, 0, 0.267)", "padding-top": "96px" },
    ],
    ["the palette's field", (page) => page.keyboard.press("Control+Shift+K"), ".palette-field", { height: "48px", "font-size": "15px" }],
    ["the palette's list", (page) => page.keyboard.press("Control+Shift+K"), ".palette-list", { "max-height": "368px" }],
    ["a palette row", (page) => page.keyboard.press("Control+Shift+K"), ".palette-entry", { height: "34px" }],
    [
      "a pop-up menu",
      async (page) => {
        await page.keyboard.press("Control+Shift+T");
        await page.click(".tab-strip [data-tab]", { button: "right" });
        await page.waitForSelector(".popup-menu:not([style*='hidden'])");
      },
      ".popup-menu",
      { "min-width": "190px", "border-radius": "10px", "z-index": "30" },
    ],
    [
      "Settings",
      async () => server!.event("menu", "settings"),
      ".settings-page > .settings-section",
      { width: "560px", "border-radius": "12px", "padding-top": "16px", "padding-left": "18px" },
    ],
    ["Settings' top bar", async () => server!.event("menu", "settings"), ".settings-top", { height: "44px", position: "sticky" }],
    ["Pair device", async () => server!.event("menu", "add-phone"), ".pair-sheet", { width: "396px", "border-radius": "16px" }],
    [
      "the QR code",
      async (page) => {
        server!.event("menu", "add-phone");
        await page.waitForSelector(".pair-sheet .qr");
      },
      ".pair-sheet .qr",
      { width: "216px", "padding-top": "6px", "border-radius": "14px", "border-top-width": "1px", "background-color": "rgb(255, 255, 255)" },
    ],
    ["a sheet's backdrop", async () => server!.event("menu", "add-phone"), ".sheet-backdrop", { "z-index": "35" }],
  ])("%s", async (_, show, selector, expected) => {
    const page = await desk1280();
    await show(page);
    await page.waitForSelector(selector);
    expect(await sizesOf(page, selector, Object.keys(expected))).toEqual(expected);
  });

  it.each<[string, string, Sizes]>([
    ["the sign-in card", ".first-run-body", { width: "440px", "border-top-left-radius": "15px" }],
    ["its title", ".first-run-body h1", { "font-size": "25px" }],
    ["its field", ".first-run-body .field", { height: "44px" }],
    ["its main button", ".first-run-body .button.primary", { "min-height": "42px" }],
    ["the screen's layer", ".first-run", { "z-index": "40" }],
  ])("%s on the first-run screen", async (_, selector, expected) => {
    const page = await open("/desktop.html", { answers: answers(firstRun) }, { width: 1280, height: 800 });
    await page.waitForSelector(".first-run[data-screen] .first-run-body .field");
    expect(await sizesOf(page, selector, Object.keys(expected))).toEqual(expected);
  });

  it("a window 600 high packs Pair device and its QR code to 204", async () => {
    const page = await open("/desktop.html", { answers: answers(desk) }, { width: 1280, height: 600 });
    await page.waitForSelector(".desk:not([inert])");
    server!.event("menu", "add-phone");
    await page.waitForSelector(".pair-sheet .qr");
    expect(await sizesOf(page, ".pair-sheet .qr", ["width"])).toEqual({ width: "204px" });
  });
});

describe("screenshots", () => {
  it.each([
    [1280, 820, "light", "#fafafa"],
    [1280, 820, "dark", "#101012"],
    [900, 600, "light", "#fafafa"],
    [900, 600, "dark", "#101012"],
  ])("of desktop.html at %ix%i in a %s theme show its background", async (width, height, name, bg) => {
    const page = await open("/desktop.html", { answers: standIn(desk) }, { width, height });
    await page.waitForSelector(".desk:not([inert])");
    // The theme's variables, as the page sets them from the chosen theme.
    await page.evaluate((colour) => document.documentElement.style.setProperty("--bg", colour), bg);
    const file = await keepScreenshot(page, `desktop-${width}x${height}-${name}`);
    for (const [x, y] of [
      [2, 2],
      [width / 2, height / 2],
      [width - 3, height - 3],
    ] as const)
      expect(pixelOf(file, x, y)).toBe(bg);
  });

  it.each([
    ["light", "#f6f6f8"],
    ["dark", "#0f1115"],
  ] as const)("of index.html in the %s scheme show its background", async (scheme, bg) => {
    const page = await open("/index.html");
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForSelector("#root > *");
    const file = await keepScreenshot(page, `index-${scheme}`);
    expect(pixelOf(file, 2, 2)).toBe(bg);
    expect(pixelOf(file, 1279, 819)).toBe(bg);
  });
});
