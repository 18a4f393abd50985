// @vitest-environment jsdom
// Which addresses a preview opens and through which call, and the sheet:
// the ports it finds, the typed port, a link's address, the notices and
// the failures.
import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";

import type { WebServer } from "../src/core/client.js";
import { type PreviewPlace, isLoopback, previewAddress, previewCall, typedPort } from "../src/model/preview-address.js";
import { PreviewSheet, type PreviewSheetProps } from "../src/preview/sheet.js";
import { FakeBridge, Refusal } from "./support/fake-bridge.js";
import { until } from "./support/until.js";
import { rootPerTest } from "./support/react-root.js";

describe("the address rules", () => {
  it.each([
    ["http://127.0.0.1:5173/app", "http://localhost:5173/app"],
    ["http://[::1]:3000/a?b=1#c", "http://localhost:3000/a?b=1#c"],
    ["http://0.0.0.0:8080/", "http://localhost:8080/"],
    ["http://[::]:8080/", "http://localhost:8080/"],
    ["http://localhost.:9000/x", "http://localhost:9000/x"],
    ["http://localhost/", "http://localhost/"],
    ["https://127.0.0.1:5173/", undefined],
    ["http://127.0.0.1:0/", undefined],
    ["http://user:pw@localhost:3000/", undefined],
    ["http://example.com:3000/", undefined],
    ["http://127.0.0.2:3000/", undefined],
    ["ftp://localhost:21/", undefined],
    ["not an address", undefined],
  ])("%s opens as %s", (url, opened) => {
    expect(previewAddress(url)).toBe(opened);
  });

  it("an https loopback link is loopback, so the sheet says why it offers no button", () => {
    expect(isLoopback("https://localhost:8443/")).toBe(true);
    expect(isLoopback("https://example.com/")).toBe(false);
  });

  it.each([
    ["5173", "http://localhost:5173/"],
    ["  8080 ", "http://localhost:8080/"],
    ["1", "http://localhost:1/"],
    ["65535", "http://localhost:65535/"],
    ["0", undefined],
    ["70000", undefined],
    ["123456", undefined],
    ["80a", undefined],
    ["", undefined],
  ])("typed port %j gives %s", (typed, url) => {
    expect(typedPort(typed)).toBe(url);
  });

  const here: PreviewPlace = { host: "", readOnly: false };
  const far = (remote: PreviewPlace["remote"], readOnly = false): PreviewPlace => ({ host: "c1", readOnly, ...(remote ? { remote } : {}) });
  it.each([
    ["this computer", here, { cmd: "open_link", args: { url: "http://localhost:5173/app" } }],
    [
      "a remote computer over its own pipe",
      far({ known: true, pipe: 7, ownsClient: true }),
      { cmd: "preview_open", args: { pipe: 7, host: "c1", url: "http://localhost:5173/app" } },
    ],
    ["a remote computer without a pipe", far({ known: true, pipe: undefined, ownsClient: true }), { refused: "Preview unavailable" }],
    ["a pipe of another connection", far({ known: true, pipe: 7, ownsClient: false }), { refused: "Preview unavailable" }],
    ["a remote terminal without its computer", far(undefined), { refused: "Missing remote computer" }],
    ["a read-only client", far({ known: true, pipe: 7, ownsClient: true }, true), { refused: "Preview unavailable" }],
  ])("opening on %s", (_, place, call) => {
    expect(previewCall("http://127.0.0.1:5173/app", place)).toEqual(call);
  });
});

const mount = rootPerTest();
let closed = 0;
beforeEach(() => {
  closed = 0;
});

const client = (ports: () => Promise<WebServer[]>, more: Partial<NonNullable<PreviewSheetProps["client"]>> = {}): PreviewSheetProps["client"] => ({
  ports,
  readOnly: false,
  teamRole: undefined,
  ...more,
});
const servers: WebServer[] = [
  { port: 5173, program: "node", title: "My app", page: true },
  { port: 9229, program: "node", title: "", page: false },
];
async function sheet(props: Partial<PreviewSheetProps>) {
  await act(async () =>
    mount.react.render(
      <PreviewSheet
        ask={{ term: "t1" }}
        client={client(async () => servers)}
        place={{ host: "", readOnly: false }}
        names={["This computer", "web"]}
        close={() => closed++}
        {...props}
      />,
    ),
  );
  await act(async () => {});
}
const $ = (selector: string) => mount.root.querySelector<HTMLElement>(selector);

describe("the sheet", () => {
  it("lists the servers and opens one in the system browser, then closes", async () => {
    const bridge = new FakeBridge({ open_link: () => null });
    await sheet({});
    expect($(".preview-where")!.textContent).toBe("This computer · web");
    expect($(".preview-found .title")!.textContent).toBe("Web servers on this computer");
    expect(Array.from(mount.root.querySelectorAll(".preview-port"), (b) => b.textContent)).toEqual(["My appnode:5173", "nodeNot a web page:9229"]);
    await act(async () => $('.preview-port[data-port="5173"]')!.click());
    await until(() => closed === 1, 2_000, "the sheet's close");
    expect(bridge.callsOf("open_link")).toEqual([{ url: "http://localhost:5173/" }]);
  });

  it.each([
    ["0", true],
    ["70000", true],
    ["8080", false],
  ])("typed port %s keeps Open disabled: %s", async (typed, disabled) => {
    new FakeBridge({});
    await sheet({});
    const field = $(".preview-typed input") as HTMLInputElement;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(field, typed);
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(($(".preview-typed button") as HTMLButtonElement).disabled).toBe(disabled);
  });

  it.each([
    ["a daemon without ports", "unknown op ports", "The service is an older version"],
    ["another failure", "The computer did not answer.", "Could not look for web servers."],
  ])("%s", async (_, message, shown) => {
    new FakeBridge({});
    await sheet({ client: client(() => Promise.reject(new Error(message))) });
    expect($(".why")!.textContent).toBe(shown);
    expect(mount.root.querySelectorAll(".preview-port")).toHaveLength(0);
    expect($(".preview-notice")).toBeNull();
  });

  it("a link's address shows its origin and path and opens it at localhost over the window's pipe", async () => {
    const bridge = new FakeBridge({ preview_open: () => null });
    await sheet({
      ask: { term: "remote:c1:t1", url: "http://127.0.0.1:5173/app?q=1" },
      place: { host: "c1", readOnly: false, remote: { known: true, pipe: 4, ownsClient: true } },
    });
    expect($(".preview-address .mono")!.textContent).toBe("http://localhost:5173/app");
    await act(async () => $(".preview-address button")!.click());
    await until(() => closed === 1, 2_000, "the sheet's close");
    expect(bridge.callsOf("preview_open")).toEqual([{ pipe: 4, host: "c1", url: "http://localhost:5173/app?q=1" }]);
  });

  it.each([
    ["no client", { client: undefined }, "Disconnected. Check the computer and your network."],
    ["a team viewer", { client: client(async () => [], { teamRole: "viewer" }) }, "This team computer is view only."],
    [
      "an https loopback link",
      { ask: { term: "t1", url: "https://localhost:8443/" } },
      "This address uses https on this computer and cannot be previewed here.",
    ],
  ])("%s: a notice and no button", async (_, props: Partial<PreviewSheetProps>, notice) => {
    new FakeBridge({});
    await sheet(props);
    expect($(".preview-notice")!.textContent).toBe(notice);
    expect(mount.root.querySelectorAll(".sheet button:not(.tool)")).toHaveLength(0);
  });

  it("a refused open shows web.failed and the sheet stays", async () => {
    new FakeBridge({
      open_link: () => {
        throw new Refusal("no browser");
      },
    });
    await sheet({});
    await act(async () => $('.preview-port[data-port="5173"]')!.click());
    await until(() => $(".why")?.textContent === "Could not look for web servers.", 2_000, "the failure");
    expect(closed).toBe(0);
  });
});
