// @vitest-environment jsdom
// The first screen and the host set-up: which screen a shell state starts
// on, what a failed set-up shows, and the screen and the service banner
// against a fake shell on fake timers.
import { act } from "react";
import { type Root, createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ShellState } from "../src/bridge/calls.js";
import type { ComputerStatus } from "../src/core/records.js";
import { enableFailure, needsSignIn } from "../src/first/enable-failure.js";
import { type FirstRequest, FirstRun, setupProgress } from "../src/first/first-run.js";
import { firstScreen } from "../src/first/first-screen.js";
import { ServiceBanner } from "../src/first/service-banner.js";
import type { LocalStatus } from "../src/pair/pairing.js";
import { FakeBridge, Refusal } from "./support/fake-bridge.js";

const fresh: ShellState = {
  place: "ok",
  signedIn: null,
  configured: false,
  team: false,
  linked: false,
  service: "none",
  skipped: false,
  bundled: "0.1.4",
  update: "leave",
};

describe("firstScreen", () => {
  it.each([
    ["the disk image, signed out: the notice", { place: "diskImage" }, "diskImage"],
    ["the disk image with a service running: the desk", { place: "diskImage", service: "ours" }, "desk"],
    ["a service elsewhere, not set up, signed out: the desk", { service: "elsewhere" }, "desk"],
    ["configured: the desk", { configured: true }, "desk"],
    ["sign-in skipped: the desk", { skipped: true }, "desk"],
    ["signed out: the sign-in", {}, "signIn"],
    ["signed in, not set up: the set-up", { signedIn: "a@b.c" }, "enable"],
  ] as const)("%s", (_, change, screen) => {
    expect(firstScreen({ ...fresh, ...change })).toBe(screen);
  });
});

describe("enableFailure", () => {
  it.each([
    ["needSignIn", { kind: "needSignIn" }, { say: "needSignIn", detail: undefined, retry: false, accountPage: false }],
    [
      "no answer",
      { kind: "service", said: { code: "unreachable", status: 0, message: "" } },
      { say: "unreachable", detail: undefined, retry: true, accountPage: false },
    ],
    [
      "an expired sign-in",
      { kind: "service", said: { code: "x", status: 401, message: "no" } },
      { say: "needSignIn", detail: undefined, retry: false, accountPage: false },
    ],
    [
      "a refusal with a message",
      { kind: "service", said: { code: "LIMIT", status: 403, message: "Too many computers" } },
      { say: "serviceNo", detail: "Too many computers", retry: false, accountPage: true },
    ],
    [
      "a refusal without one",
      { kind: "service", said: { code: "LIMIT", status: 403, message: "" } },
      { say: "serviceNo", detail: "LIMIT", retry: false, accountPage: true },
    ],
    ["copy", { kind: "copy", why: "disk full" }, { say: "copyFailed", detail: "disk full", retry: false, accountPage: false }],
    ["start without a log", { kind: "start", why: "exit 1" }, { say: "startFailed", detail: "exit 1", retry: true, accountPage: false }],
    ["start with a log", { kind: "start", why: "exit 1", log: "a\nb" }, { say: "startFailed", detail: "exit 1\nLog: a\nb", retry: true, accountPage: false }],
    ["relay", { kind: "relay", why: "timed out" }, { say: "relayFailed", detail: "timed out", retry: true, accountPage: false }],
    ["busy", { kind: "busy" }, { say: "busy", detail: undefined, retry: false, accountPage: false }],
    ["a text", "the pool is gone", { say: "failed", detail: "the pool is gone", retry: true, accountPage: false }],
    ["an unknown kind", { kind: "odd" }, { say: "failed", detail: '{"kind":"odd"}', retry: true, accountPage: false }],
  ])("%s", (_, rejected, shown) => {
    expect(enableFailure(rejected)).toEqual(shown);
  });

  it.each([
    [{ kind: "needSignIn" }, true],
    [{ kind: "service", said: { code: "x", status: 401, message: "" } }, true],
    [{ kind: "service", said: { code: "x", status: 403, message: "" } }, false],
    [{ kind: "start", why: "" }, false],
    ["needSignIn", false],
  ])("needsSignIn(%j) is %s", (rejected, needs) => {
    expect(needsSignIn(rejected)).toBe(needs);
  });

  it.each([
    [0, 0],
    [10_000, 47],
    [20_000, 94],
    [60_000, 94],
  ])("the set-up bar at %i ms is at %i", (elapsed, share) => {
    expect(setupProgress(elapsed)).toBe(share);
  });
});

const status = (devices: { key: string; name: string }[], relay: Partial<ComputerStatus["relay"]> = {}): ComputerStatus => ({
  version: "0.1.4",
  relay: { configured: true, connected: true, removed: false, error: "", ...relay },
  devices: devices.map((device) => ({ ...device, until: 0, here: true })),
  awake: "off",
  holding: false,
});

describe("the screens", () => {
  let root: HTMLElement;
  let react: Root;
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.replaceChildren();
    root = document.createElement("div");
    document.body.append(root);
    react = createRoot(root);
  });
  afterEach(() => {
    act(() => react.unmount());
    vi.useRealTimers();
  });

  // Each fake-shell answer comes a timer turn later: a few turns let a chain of calls through.
  const settle = async (ms = 0) => {
    await act(() => vi.advanceTimersByTimeAsync(ms));
    for (let turn = 0; turn < 5; turn++) await act(() => vi.advanceTimersByTimeAsync(1));
  };
  const q = <E extends Element = HTMLElement>(selector: string) => root.querySelector<E & HTMLElement>(selector);
  const click = (selector: string) => act(async () => q<HTMLButtonElement>(selector)!.click());
  const draw = (request: FirstRequest, shell: ShellState, local: LocalStatus = undefined, close = () => {}) =>
    act(async () => react.render(<FirstRun request={request} shell={shell} local={local} close={close} />));

  it("shows the address with the box ticked, grows the bar to 94 % and stops there while enable is held", async () => {
    let finish: (value: null) => void = () => {};
    const bridge = new FakeBridge({ agents_here: () => ["shell", "claude", "mystery"], enable: () => new Promise((resolve) => (finish = resolve)) });
    await draw({ first: "enable" }, { ...fresh, signedIn: "a@b.c" });
    await settle();
    expect(q(".account-line .mono")?.textContent).toBe("a@b.c");
    expect(q<HTMLInputElement>(".check input")!.checked).toBe(true);
    expect(q(".agents-here ul")?.textContent).toBe(" Claude Code mystery");
    await click(".enable-go");
    await settle();
    expect(bridge.callsOf("enable")).toEqual([{ linked: true }]);
    const bar = () => Number(q(".setup-bar")?.getAttribute("aria-valuenow"));
    expect(bar()).toBe(0);
    expect(q(".enable-go")?.textContent).toBe("Enabling… this can take a little while");
    expect(q<HTMLInputElement>(".check input")!.disabled).toBe(true);
    await settle(10_000);
    expect(bar()).toBeGreaterThan(40);
    expect(bar()).toBeLessThan(94);
    await settle(10_000);
    expect(bar()).toBe(94);
    await settle(30_000);
    expect(bar()).toBe(94);
    finish(null);
    await settle();
    expect(q(".first-run")?.getAttribute("data-step")).toBe("done");
  });

  it("a second enable while the first runs shows the busy text, and the first goes on", async () => {
    let running = false;
    new FakeBridge({
      agents_here: () => [],
      enable: () => {
        if (running) throw new Refusal({ kind: "busy" });
        running = true;
        return new Promise(() => {});
      },
    });
    const shell = { ...fresh, signedIn: "a@b.c" };
    // Two windows' set-up steps, as the native side sees them.
    await act(async () =>
      react.render(
        <>
          <div className="one">
            <FirstRun request={{ first: "enable" }} shell={shell} local={undefined} close={() => {}} />
          </div>
          <div className="two">
            <FirstRun request={{ first: "enable" }} shell={shell} local={undefined} close={() => {}} />
          </div>
        </>,
      ),
    );
    await click(".one .enable-go");
    await settle();
    await click(".two .enable-go");
    await settle();
    expect(q(".two .failure")?.textContent).toBe("This is already in progress. Wait for it to finish.");
    expect(q(".two .enable-go")?.textContent).toBe("Enable");
    expect(q(".one .enable-go")?.textContent).toBe("Enabling… this can take a little while");
  });

  it.each([
    ["a 401 from the service goes back to the sign-in", { kind: "service", said: { code: "x", status: 401, message: "" } }, "signIn", "", ""],
    [
      "a start failure with its log offers to try again",
      { kind: "start", why: "exit 3", log: "line 1\nline 2" },
      "enable",
      "The service did not startexit 3\nLog: line 1\nline 2",
      "Try again",
    ],
    [
      "a refusal offers the account page",
      { kind: "service", said: { code: "LIMIT", status: 403, message: "" } },
      "enable",
      "This computer could not be added to your accountLIMIT",
      "Enable",
    ],
  ])("%s", async (_, rejected, step, shown, label) => {
    const bridge = new FakeBridge({
      agents_here: () => {
        throw new Refusal("no");
      },
      enable: () => {
        throw new Refusal(rejected);
      },
      open_account_page: () => null,
    });
    await draw({ first: "enable" }, { ...fresh, signedIn: "a@b.c" });
    await settle();
    expect(q(".agents-here p")?.textContent).toMatch(/^No agent was found/);
    await click(".enable-go");
    await settle();
    expect(q(".first-run")?.getAttribute("data-step")).toBe(step);
    if (step === "signIn") return expect(q(".sign-in h1")?.textContent).toBe("Sign in to Corvanel");
    expect(q(".failure")?.textContent).toBe(shown);
    expect(q(".enable-go")?.textContent).toBe(label);
    const page = Array.from(root.querySelectorAll<HTMLButtonElement>(".actions button")).find((b) => b.textContent === "Open account page");
    expect(page !== undefined).toBe(label === "Enable");
    if (page) {
      await act(async () => page.click());
      await settle();
      expect(bridge.callsOf("open_account_page")).toHaveLength(1);
    }
  });

  it("after a failure, and only then, Not now skips the sign-in (its failure ignored) and closes", async () => {
    const bridge = new FakeBridge({
      agents_here: () => [],
      enable: () => {
        throw new Refusal({ kind: "start", why: "systemctl --user is not usable here: no bus" });
      },
      skip_sign_in: () => {
        throw new Refusal("read-only");
      },
    });
    const close = vi.fn();
    await draw({ first: "enable" }, { ...fresh, signedIn: "a@b.c" }, undefined, close);
    await settle();
    expect(q(".enable-not-now")).toBeNull();
    await click(".enable-go");
    await settle();
    expect(q(".failure")?.textContent).toBe("The service did not startsystemctl --user is not usable here: no bus");
    expect(q(".enable-not-now")?.textContent).toBe("Not now");
    await click(".enable-not-now");
    await settle();
    expect(bridge.callsOf("skip_sign_in")).toHaveLength(1);
    expect(close).toHaveBeenCalledOnce();
  });

  it("without an address it starts the service with take_over and closes; the disk image keeps it from starting", async () => {
    const bridge = new FakeBridge({
      agents_here: () => [],
      take_over: () => null,
      skip_sign_in: () => {
        throw new Refusal("ignored");
      },
    });
    const close = vi.fn();
    await draw({ first: "signIn" }, fresh, undefined, close);
    await click(".sign-in-foot .link");
    await settle();
    expect(bridge.callsOf("skip_sign_in")).toHaveLength(1);
    expect(q(".enable-go")?.textContent).toBe("Start");
    await click(".enable-go");
    await settle();
    expect(bridge.callsOf("take_over")).toHaveLength(1);
    expect(close).toHaveBeenCalledOnce();
    act(() => react.unmount());
    react = createRoot(root);
    await draw({ first: "enable" }, { ...fresh, place: "diskImage" });
    expect(q<HTMLButtonElement>(".enable-go")!.disabled).toBe(true);
    expect(q(".actions .faint")?.textContent).toBe("Drag Corvanel into the Applications folder, then open it from there.");
  });

  it("the done step turns to the added line once a new device shows up, and stays so", async () => {
    new FakeBridge({
      agents_here: () => [],
      enable: () => null,
      pair_begin: () => ({ url: "corvanel://pair?x", svg: "<svg/>", until: Date.now() + 60_000 }),
      pair_current: () => "corvanel://pair?x",
      pair_end: () => null,
    });
    const shell = { ...fresh, signedIn: "a@b.c" };
    const request = { first: "enable" as const };
    await draw(request, shell, status([{ key: "k-old", name: "Old phone" }]));
    await click(".enable-go");
    await settle();
    expect(q(".done-step .lead")?.textContent).toBe("Sign in to this account on your other device.");
    await draw(request, shell, status([{ key: "k-old", name: "Old phone" }]));
    await settle(1_000);
    expect(q(".added")).toBeNull();
    await draw(
      request,
      shell,
      status([
        { key: "k-old", name: "Old phone" },
        { key: "0123456789abcdef", name: "" },
      ]),
    );
    expect(q(".added")?.textContent).toBe(" Added: 0123456789ab");
    await draw(request, shell, status([]));
    expect(q(".added")?.textContent).toBe(" Added: 0123456789ab");
    expect(q(".pairing")).toBeNull();
  });

  it("with a then action a sign-in closes the screen and runs it, and Cancel stands in for Not now", async () => {
    new FakeBridge({ send_code: () => null, sign_in: () => "a@b.c" });
    const order: string[] = [];
    await draw({ first: "signIn", then: () => order.push("then") }, fresh, undefined, () => order.push("close"));
    expect(q(".sign-in-foot")?.textContent).toBe("Cancel");
    const field = q<HTMLInputElement>("input[type=email]")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, "a@b.c");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => q("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    await settle();
    const code = q<HTMLInputElement>("input[name=code]")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(code, "123456");
      code.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => q("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    await settle();
    expect(order).toEqual(["close", "then"]);
  });

  describe("the service banner", () => {
    it("after a relay failure the next press enables afresh, not linked, instead of registering again", async () => {
      let reregistered = 0;
      const bridge = new FakeBridge({
        account_state: () => "a@b.c",
        reregister: () => {
          reregistered++;
          throw new Refusal({ kind: "relay", why: "no route" });
        },
        enable: () => null,
      });
      await act(async () => react.render(<ServiceBanner kind="removed" shell={{ ...fresh, configured: true }} signInThen={() => {}} />));
      expect(q(".banner-line b")?.textContent).toBe("This computer was removed from your account");
      await click(".banner-line button");
      await settle();
      expect(reregistered).toBe(1);
      expect(q(".banner-failure")?.textContent).toBe("Devices cannot connect yet.no route");
      expect(q(".banner-line button")?.textContent).toBe("Try again");
      await click(".banner-line button");
      await settle();
      expect(reregistered).toBe(1);
      expect(bridge.callsOf("enable")).toEqual([{ linked: false }]);
      expect(q(".banner-failure")).toBeNull();
    });

    it("signed out, or told to sign in, it opens the sign-in with its own action as then", async () => {
      let signedIn = false;
      const bridge = new FakeBridge({
        account_state: () => (signedIn ? "a@b.c" : null),
        reregister: () => {
          throw new Refusal({ kind: "needSignIn" });
        },
      });
      const thens: (() => void)[] = [];
      await act(async () => react.render(<ServiceBanner kind="removed" shell={{ ...fresh, configured: true }} signInThen={(then) => thens.push(then)} />));
      await click(".banner-line button");
      await settle();
      expect(thens).toHaveLength(1);
      expect(bridge.callsOf("reregister")).toHaveLength(0);
      signedIn = true;
      await act(async () => thens[0]!());
      await settle();
      expect(bridge.callsOf("reregister")).toHaveLength(1);
      expect(thens).toHaveLength(2);
      expect(q(".banner-failure")).toBeNull();
    });

    it("the old kind updates with take_over; a press while it runs does nothing", async () => {
      const bridge = new FakeBridge({ take_over: () => new Promise(() => {}) });
      await act(async () => react.render(<ServiceBanner kind="old" shell={fresh} signInThen={() => {}} />));
      const button = q<HTMLButtonElement>(".banner-line button")!;
      await act(async () => button.click());
      await settle();
      expect(button.textContent).toBe("Updating…");
      await act(async () => button.click());
      await settle();
      expect(bridge.callsOf("take_over")).toHaveLength(1);
    });
  });
});
