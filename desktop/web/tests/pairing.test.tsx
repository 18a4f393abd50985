// @vitest-environment jsdom
// Pairing: whether devices can reach this computer, the time a code is good
// for, noticing a new device, and the pairing panel and Pair device sheet
// against a fake shell on fake timers.
import { act } from "react";
import { type Root, createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { PairOffer } from "../src/bridge/calls.js";
import type { ComputerStatus } from "../src/core/records.js";
import { PairSheet } from "../src/pair/pair-sheet.js";
import { PairingPanel } from "../src/pair/pairing-panel.js";
import { type LocalStatus, NewDevice, relayStatus, timeLeft } from "../src/pair/pairing.js";
import { FakeBridge, Refusal } from "./support/fake-bridge.js";

const status = (devices: { key: string; name: string }[], relay: Partial<ComputerStatus["relay"]> = {}): ComputerStatus => ({
  version: "0.1.4",
  relay: { configured: true, connected: true, removed: false, error: "", ...relay },
  devices: devices.map((device) => ({ ...device, until: 0, here: true })),
  awake: "off",
  holding: false,
});

describe("relayStatus", () => {
  it.each([
    ["an old service", true, "old", { tone: "bad", say: "oldService" }],
    ["an old service, not set up", false, "old", { tone: "bad", say: "oldService" }],
    ["no status yet", true, undefined, { tone: "off", say: "off" }],
    ["removed", true, status([], { removed: true, connected: true }), { tone: "bad", say: "removed" }],
    ["connected", true, status([]), { tone: "ok", say: "connected" }],
    ["connecting", true, status([], { connected: false }), { tone: "wait", say: "connecting" }],
    ["a relay error", true, status([], { connected: false, error: "tls: bad certificate" }), { tone: "bad", say: "notConnected", why: "tls: bad certificate" }],
    ["not set up", false, status([]), { tone: "off", say: "notSetUp" }],
  ] as const)("%s", (_, configured, local, shown) => {
    expect(relayStatus(configured, local)).toEqual(shown);
  });
});

it.each([
  [61_000, "1:01"],
  [9_000, "0:09"],
  [9_999, "0:09"],
  [600_000, "10:00"],
  [-5_000, "0:00"],
])("%i ms left shows %s", (left, shown) => {
  expect(timeLeft(1_000_000 + left, 1_000_000)).toBe(shown);
});

it("a new device is one not in the first status seen; its name, else its key's start, stays", () => {
  const watch = new NewDevice();
  expect(watch.see(undefined)).toBeUndefined();
  expect(watch.see("old")).toBeUndefined();
  expect(watch.see(status([{ key: "a", name: "Phone" }]))).toBeUndefined();
  expect(watch.see(status([{ key: "a", name: "Phone" }]))).toBeUndefined();
  expect(
    watch.see(
      status([
        { key: "a", name: "Phone" },
        { key: "b", name: "Tablet" },
        { key: "c", name: "Other" },
      ]),
    ),
  ).toBe("Tablet");
  expect(watch.see(status([]))).toBe("Tablet");
  const unnamed = new NewDevice();
  unnamed.see(status([]));
  expect(unnamed.see(status([{ key: "0123456789abcdef", name: "" }]))).toBe("0123456789ab");
});

// jsdom's Blob has no text(): read it as the page's FileReader would.
const blobText = (blob: Blob): Promise<string> =>
  new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });

describe("the pairing panel", () => {
  let root: HTMLElement;
  let react: Root;
  let written: string[];
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.replaceChildren();
    root = document.createElement("div");
    document.body.append(root);
    react = createRoot(root);
    written = [];
    // The clipboard with typed items, reading each item's text when written.
    class Item {
      constructor(readonly items: Record<string, Promise<Blob>>) {}
    }
    vi.stubGlobal("ClipboardItem", Item);
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { write: async (items: Item[]) => void written.push(await blobText(await items[0]!.items["text/plain"]!)) },
    });
  });
  afterEach(() => {
    act(() => react.unmount());
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const settle = async (ms = 0) => {
    await act(() => vi.advanceTimersByTimeAsync(ms));
    for (let turn = 0; turn < 5; turn++) await act(() => vi.advanceTimersByTimeAsync(1));
  };
  const q = (selector: string) => root.querySelector<HTMLElement>(selector);
  const click = (selector: string) => act(async () => q(selector)!.click());
  const offer = (url: string, left = 120_000): PairOffer => ({
    url,
    svg: `<svg xmlns="http://www.w3.org/2000/svg"><text>${url}</text></svg>`,
    until: Date.now() + left,
  });

  it("shows the QR as an image of a data address, counts down, and turns expired within a second of its end", async () => {
    const bridge = new FakeBridge({
      pair_begin: () => offer("corvanel://pair?one", 61_500),
      pair_current: () => "corvanel://pair?one",
      pair_end: () => null,
      pair_renew: () => offer("corvanel://pair?two"),
    });
    await act(async () => react.render(<PairingPanel local={status([])} instruction="Scan it" />));
    expect(q("[role=status]")?.textContent).toBe("Opening…");
    await settle();
    const img = q("img.qr") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe(`data:image/svg+xml,${encodeURIComponent(offer("corvanel://pair?one").svg)}`);
    expect(img.alt).toBe("Pairing QR code");
    expect(img.draggable).toBe(false);
    expect(q("svg text")).toBeNull();
    expect(q(".pair-timer .mono")?.textContent).toBe("1:01");
    await settle(60_000);
    expect(q(".pairing.over")).toBeNull();
    expect(q(".pair-timer .mono")?.textContent).toBe("0:01");
    // It ends at 61.5 s; the look at 62 s shows it.
    await settle(1_000);
    expect(q(".pairing.over")).toBeNull();
    await settle(1_000);
    expect(q(".pairing.over [role=status]")?.textContent).toBe("This code has expired or is no longer valid.");
    await click(".pairing.over button");
    await settle();
    expect(bridge.callsOf("pair_renew")).toHaveLength(1);
    expect(q("img.qr")?.getAttribute("src")).toContain("two");
  });

  it("polls once a second, skips while hidden, fetches another window's offer, and ends on close", async () => {
    let current = "corvanel://pair?one";
    const bridge = new FakeBridge({
      pair_begin: () => offer(current),
      pair_current: () => current,
      pair_end: () => {
        throw new Refusal("ignored");
      },
    });
    await act(async () => react.render(<PairingPanel local={undefined} />));
    await settle();
    const polls = () => bridge.callsOf("pair_current").length;
    await settle(3_000);
    expect(polls()).toBeGreaterThanOrEqual(3);
    expect(polls()).toBeLessThanOrEqual(4);
    Object.defineProperty(document, "visibilityState", { configurable: true, value: "hidden" });
    const hiddenAt = polls();
    await settle(5_000);
    expect(polls()).toBe(hiddenAt);
    Object.defineProperty(document, "visibilityState", { configurable: true, value: "visible" });
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    await settle();
    expect(polls()).toBe(hiddenAt + 1);
    current = "corvanel://pair?other";
    await settle(1_000);
    expect(bridge.callsOf("pair_begin")).toHaveLength(2);
    expect(q("img.qr")?.getAttribute("src")).toContain("other");
    current = "";
    await settle(1_000);
    expect(q(".pairing.over [role=status]")?.textContent).toBe("This code has expired or is no longer valid.");
    act(() => react.unmount());
    await settle();
    expect(bridge.callsOf("pair_end")).toHaveLength(1);
    react = createRoot(root);
  });

  it("an answer a newer call replaced is ignored: a slow pair_begin does not overwrite a renew", async () => {
    let slow: (value: PairOffer) => void = () => {};
    let current = "corvanel://pair?first";
    let begun = 0;
    const bridge = new FakeBridge({
      pair_begin: () => (++begun === 1 ? offer("corvanel://pair?first") : new Promise<PairOffer>((resolve) => (slow = resolve))),
      pair_renew: () => offer((current = "corvanel://pair?renewed")),
      pair_current: () => current,
    });
    await act(async () => react.render(<PairingPanel local={undefined} />));
    await settle();
    // Another window's offer: the panel fetches it, slowly.
    current = "corvanel://pair?elsewhere";
    await settle(1_000);
    expect(bridge.callsOf("pair_begin")).toHaveLength(2);
    await click(".pair-timer .link");
    await settle();
    expect(q("img.qr")?.getAttribute("src")).toContain("renewed");
    slow(offer("corvanel://pair?elsewhere"));
    await settle();
    expect(q("img.qr")?.getAttribute("src")).toContain("renewed");
  });

  it("copies the link read at the moment of writing, and refuses once it was used", async () => {
    let current = "corvanel://pair?one";
    const bridge = new FakeBridge({ pair_begin: () => offer("corvanel://pair?one"), pair_current: () => current, pair_revoke: () => null });
    await act(async () => react.render(<PairingPanel local={status([], { connected: false, error: "no route to relay" })} />));
    await settle();
    const warning = q(".pair-warning")!;
    expect(warning.textContent).toBe("Not connected · Devices cannot connect yet.");
    expect(warning.title).toBe("no route to relay");
    await click(".pair-copy");
    await settle();
    expect(written).toEqual(["corvanel://pair?one"]);
    expect(q(".pair-copy")?.textContent).toBe(" Copied");
    current = "";
    await click(".pair-copy");
    await settle();
    expect(written).toEqual(["corvanel://pair?one"]);
    // The poll may have seen the code go first; either way no link is copied.
    const shown = q("[role=alert]")?.textContent ?? q("[role=status]")?.textContent;
    expect(["Could not copy. Check clipboard permissions.", "This code has expired or is no longer valid."]).toContain(shown);
    expect(bridge.callsOf("pair_revoke")).toEqual([]);
  });

  it("copy without typed clipboard items fails at once; revoke sends the shown link and shows the expired state", async () => {
    vi.stubGlobal("ClipboardItem", undefined);
    const bridge = new FakeBridge({ pair_begin: () => offer("corvanel://pair?one"), pair_current: () => "corvanel://pair?one", pair_revoke: () => null });
    await act(async () => react.render(<PairingPanel local={undefined} />));
    await settle();
    await click(".pair-copy");
    expect(q("[role=alert]")?.textContent).toBe("Could not copy. Check clipboard permissions.");
    expect(bridge.callsOf("pair_current").length).toBeLessThanOrEqual(1);
    const revoke = Array.from(root.querySelectorAll<HTMLButtonElement>(".pairing > button.link")).find((b) => b.textContent === "Revoke code")!;
    await act(async () => revoke.click());
    await settle();
    expect(bridge.callsOf("pair_revoke")).toEqual([{ url: "corvanel://pair?one" }]);
    expect(q(".pairing.over [role=status]")?.textContent).toBe("This code has expired or is no longer valid.");
    expect(q(".pairing.over button")?.textContent).toBe(" New code");
  });

  it("a failed pair_begin shows its text in place of the code, with New code, and the set-up when offered", async () => {
    new FakeBridge({
      pair_begin: () => {
        throw new Refusal("the service is not running");
      },
    });
    await act(async () => react.render(<PairingPanel local={undefined} />));
    await settle();
    expect(q(".pairing.over [role=alert]")?.textContent).toBe("the service is not running");
    expect(Array.from(root.querySelectorAll(".pairing.over button"), (b) => b.textContent)).toEqual([" New code"]);
    const setUp = vi.fn();
    await act(async () => react.render(<PairingPanel local={undefined} setUp={setUp} />));
    expect(Array.from(root.querySelectorAll(".pairing.over button"), (b) => b.textContent)).toEqual(["Set up this computer", " New code"]);
    await click(".pair-set-up");
    expect(setUp).toHaveBeenCalledOnce();
  });

  it("the sheet shows the added line for a new device and closes 2 s later; a press on the backdrop closes it", async () => {
    new FakeBridge({ pair_begin: () => offer("corvanel://pair?one"), pair_current: () => "corvanel://pair?one", pair_end: () => null });
    const close = vi.fn();
    const draw = (local: LocalStatus) => act(async () => react.render(<PairSheet local={local} close={close} />));
    await draw(status([{ key: "a", name: "Phone" }]));
    await settle();
    expect(q(".pairing .instruction")?.textContent).toBe("Scan with your phone or copy the code to another computer or browser.");
    await draw(
      status([
        { key: "a", name: "Phone" },
        { key: "b", name: "Pixel" },
      ]),
    );
    expect(q(".added")?.textContent).toBe(" Added: Pixel");
    await settle(1_900);
    expect(close).not.toHaveBeenCalled();
    await settle(100);
    expect(close).toHaveBeenCalledOnce();
    act(() => react.unmount());
    react = createRoot(root);
    const other = vi.fn();
    await act(async () => react.render(<PairSheet local={undefined} close={other} />));
    await act(async () => q(".sheet")!.dispatchEvent(new Event("pointerdown", { bubbles: true })));
    expect(other).not.toHaveBeenCalled();
    await act(async () => q(".sheet-backdrop")!.dispatchEvent(new Event("pointerdown", { bubbles: true })));
    expect(other).toHaveBeenCalledOnce();
  });
});
