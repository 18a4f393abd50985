// @vitest-environment jsdom
// The window's start and frame against a fake shell: the start record, the
// saved view, the pending event, events, the page mode and the frame guard.
import { type ReactNode, act } from "react";
import { type Root, createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ShellState } from "../src/bridge/calls.js";
import { type FrameState, FrameGuard, pageMode } from "../src/window/frame.js";
import { keepsMouseDown } from "../src/window/mouse.js";
import { startWindow } from "../src/window/start.js";
import { pageLanguage } from "../src/texts/texts.js";
import { type ViewRecord, emptyView } from "../src/view/view.js";
import { type Answers, FakeBridge, Refusal } from "./support/fake-bridge.js";
import { until } from "./support/until.js";
import { deskShell } from "./support/shell-state.js";

const desk = deskShell();
const firstRun: ShellState = { ...desk, configured: false, service: "none", signedIn: null };

const shellAnswers = (shell: () => ShellState): Answers => ({
  shell_state: shell,
  update_state: () => ({ state: { is: "Idle" }, version: "0.1.4" }),
  save_view: () => null,
});

let root: HTMLElement;
let started: Root | undefined;
beforeEach(() => {
  document.body.replaceChildren();
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  started?.unmount();
  started = undefined;
  vi.restoreAllMocks();
});

const savedViews = (bridge: FakeBridge) => bridge.callsOf("save_view").map((args) => args["view"] as ViewRecord);

describe("the window start", () => {
  it("with a failing window_state starts an empty window in English and saves it at once", async () => {
    document.documentElement.lang = "de";
    const bridge = new FakeBridge({
      ...shellAnswers(() => desk),
      window_state: () => {
        throw new Refusal("no book");
      },
    });
    started = await startWindow(root);
    await until(() => savedViews(bridge).length > 0);
    expect(savedViews(bridge)[0]).toEqual(emptyView());
    expect(pageLanguage()).toBe("en");
    expect(document.documentElement.lang).toBe("en");
  });

  it("takes the language and reads the stored view", async () => {
    const stored = { tabs: [{ id: "a", root: { t: "pane", id: "p", term: "t1" } }], active: "a", left: { width: 9999 } };
    const bridge = new FakeBridge({ ...shellAnswers(() => desk), window_state: () => ({ view: stored, lang: "pt_BR", pending: null }) });
    started = await startWindow(root);
    await until(() => savedViews(bridge).length > 0);
    expect(pageLanguage()).toBe("pt-BR");
    const saved = savedViews(bridge)[0]!;
    expect(saved.tabs.map((t) => [t.id, t.focus])).toEqual([["a", "p"]]);
    expect(saved.left.width).toBe(420);
  });

  it("replays a pending go once, after shell_state, and saves the view it opened", async () => {
    const answers: ((shell: ShellState) => void)[] = [];
    const bridge = new FakeBridge({
      ...shellAnswers(() => desk),
      window_state: () => ({ view: null, lang: "en", pending: { event: "go", payload: "t9" } }),
    });
    bridge.answers.shell_state = () => new Promise<ShellState>((resolve) => answers.push(resolve));
    started = await startWindow(root);
    await until(() => savedViews(bridge).length === 1);
    await until(() => answers.length === 2);
    expect(savedViews(bridge)[0]!.tabs).toEqual([]);
    bridge.answers.shell_state = () => desk;
    // The change handler's answer first: the start's own answer decides.
    answers[1]!(desk);
    answers[0]!(desk);
    await until(() => savedViews(bridge).length === 2);
    const opened = savedViews(bridge)[1]!;
    expect(opened.tabs).toHaveLength(1);
    expect(opened.tabs[0]!.root).toMatchObject({ t: "pane", term: "t9" });
    bridge.event("account-changed");
    await until(() => bridge.callsOf("shell_state").length === 3);
    expect(savedViews(bridge)).toHaveLength(2);
  });

  it("drops a pending go when the first screen is not the desk, and later go events too", async () => {
    const bridge = new FakeBridge({
      ...shellAnswers(() => firstRun),
      window_state: () => ({ view: null, lang: "en", pending: { event: "go", payload: "t9" } }),
    });
    started = await startWindow(root);
    await until(() => root.querySelector(".first-run[data-screen='signIn']") !== null);
    bridge.event("go", "t9");
    bridge.event("machines-changed");
    await until(() => bridge.callsOf("shell_state").length === 3);
    expect(savedViews(bridge).every((view) => view.tabs.length === 0)).toBe(true);
  });

  it("closing the first-run screen reads the shell state again and tries this computer at once", async () => {
    let shell = firstRun;
    const bridge = new FakeBridge({
      ...shellAnswers(() => shell),
      window_state: () => ({ view: null, lang: "en", pending: null }),
      local_host: () => ({ hostKey: "", running: false }),
      agents_here: () => [],
      skip_sign_in: () => null,
      take_over: () => {
        shell = { ...firstRun, service: "ours", skipped: true };
        return null;
      },
    });
    started = await startWindow(root);
    await until(() => root.querySelector(".first-run[data-screen='signIn'] .sign-in-foot .link") !== null);
    await act(async () => root.querySelector<HTMLButtonElement>(".sign-in-foot .link")!.click());
    await until(() => root.querySelector(".enable-go") !== null);
    // Four looks at a service that is not there: the next one would be 2.4 s away.
    await until(() => bridge.callsOf("local_host").length >= 4, 20_000);
    const looked = bridge.callsOf("local_host").length;
    const asked = bridge.callsOf("shell_state").length;
    await act(async () => root.querySelector<HTMLButtonElement>(".enable-go")!.click());
    await until(() => root.querySelector(".desk:not([inert])") !== null);
    expect(bridge.callsOf("shell_state").length).toBeGreaterThan(asked);
    await until(() => bridge.callsOf("local_host").length > looked, 1_500, "a look at this computer right after the close");
  });

  it("opens a terminal on go at the desk, clearing the sidebar's computer filter", async () => {
    const stored = { ...emptyView(), left: { open: true, width: 256, by: "computer", host: "c1" } };
    const bridge = new FakeBridge({ ...shellAnswers(() => desk), window_state: () => ({ view: stored, lang: "en", pending: null }) });
    started = await startWindow(root);
    await until(() => root.querySelector(".desk:not([inert])") !== null);
    bridge.event("go", "t2");
    await until(() => savedViews(bridge).some((view) => view.tabs.length === 1));
    const opened = savedViews(bridge).at(-1)!;
    expect(opened.left).toEqual({ open: true, width: 256, by: "computer" });
    expect(opened.active).toBe(opened.tabs[0]!.id);
  });

  it("after a failed shell_state, Settings → Sign in shows the sign-in, whose Cancel gives the desk back", async () => {
    new FakeBridge({
      ...shellAnswers(() => {
        throw new Refusal("no shell");
      }),
      window_state: () => ({ view: null, lang: "en", pending: null }),
      account_state: () => null,
      remote_list: () => [],
      login_item: () => false,
    });
    started = await startWindow(root);
    await until(() => root.querySelector(".desk:not([inert])") !== null);
    await act(async () => root.querySelector<HTMLButtonElement>("button[aria-label='Settings']")!.click());
    const signIn = () => Array.from(root.querySelectorAll<HTMLButtonElement>(".account button")).find((b) => b.textContent === "Sign in");
    await until(() => signIn() !== undefined);
    await act(async () => signIn()!.click());
    await until(() => root.querySelector(".first-run[data-screen='signIn'] .sign-in-form input") !== null);
    expect(root.querySelector(".desk")!.hasAttribute("inert")).toBe(true);
    const cancel = Array.from(root.querySelectorAll<HTMLButtonElement>(".first-run button")).find((b) => b.textContent === "Cancel")!;
    await act(async () => cancel.click());
    await until(() => root.querySelector(".first-run") === null);
    expect(root.querySelector(".page-layer[data-page='settings']")).not.toBeNull();
  });

  it.each([
    ["new-window", "new_window", { view: null }],
    ["close-window", "close_window", {}],
  ] as const)("runs the menu %s even on the first-run screen", async (id, command, args) => {
    const bridge = new FakeBridge({ ...shellAnswers(() => firstRun), window_state: () => ({ view: null, lang: "en", pending: null }) });
    bridge.answers[command] = () => {
      throw new Refusal("ignored");
    };
    started = await startWindow(root);
    await until(() => root.querySelector(".first-run[data-screen]") !== null);
    bridge.event("menu", id);
    await until(() => bridge.callsOf(command).length === 1);
    expect(bridge.callsOf(command)).toEqual([args]);
  });
});

describe("pageMode", () => {
  const state = (more: Partial<FrameState>): FrameState => ({
    view: emptyView(),
    shell: desk,
    first: undefined,
    update: undefined,
    updateWhy: "",
    settings: false,
    pair: false,
    activity: undefined,
    palette: false,
    popup: undefined,
    ...more,
  });
  it.each([
    [{}, undefined],
    [{ shell: undefined }, "firstRun"],
    [{ shell: null }, undefined],
    [{ first: { first: "enable" as const } }, "firstRun"],
    [{ activity: { sheet: "preview" as const, term: "t" }, settings: true }, "firstRun"],
    [{ settings: true }, "page"],
    [{ pair: true }, "page"],
  ])("of %j is %s", (more, mode) => {
    expect(pageMode(state(more))).toBe(mode);
  });
});

describe("the mouse-down rule", () => {
  it.each([
    ["<input id=x>", true],
    ["<select><option id=x>a</option></select>", true],
    ["<div class='term'><span id=x>out</span></div>", true],
    ["<div class='chat-content'><button><b id=x>in</b></button></div>", false],
    ["<button><div class='notice'><b id=x>in</b></div></button>", true],
    ["<a href='#'><b id=x>link</b></a>", false],
    ["<div role=button><span id=x></span></div>", false],
    ["<summary id=x>s</summary>", false],
    ["<div><span id=x>chrome</span></div>", false],
  ])("for %s keeps the default: %s", (html, keeps) => {
    const desk = new DOMParser().parseFromString(`<div>${html}</div>`, "text/html").body.firstElementChild!;
    expect(keepsMouseDown(desk.querySelector("#x"), desk)).toBe(keeps);
  });

  it("is what the desk does with a mouse-down", async () => {
    new FakeBridge({ ...shellAnswers(() => desk), window_state: () => ({ view: null, lang: "en", pending: null }) });
    started = await startWindow(root);
    await until(() => root.querySelector(".desk:not([inert])") !== null);
    const event = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    root.querySelector(".desk")!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe("the frame guard", () => {
  // A frame that fails to draw the first `failing` distinct views it is
  // given (every try of one view fails alike), and records what it drew.
  function failingFrame(failing: { count: number }) {
    const seen: ViewRecord[] = [];
    const drawn: ViewRecord[] = [];
    function Failing({ view }: { view: ViewRecord }): ReactNode {
      if (!seen.includes(view)) seen.push(view);
      if (seen.indexOf(view) < failing.count) throw new Error("drawing failed");
      drawn.push(view);
      return <p className="drawn" />;
    }
    return { Failing, drawn, seen };
  }

  it("reloads by itself after a failure, leaves the notice after a second within 10 s, and reloads again later", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_000_000);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = new FakeBridge({ window_state: () => ({ view: { left: { width: 300 } }, lang: "en", pending: null }) });
    const failing = { count: 2 };
    const { Failing, drawn } = failingFrame(failing);
    const reactRoot = createRoot(root);
    await act(async () => reactRoot.render(<FrameGuard view={emptyView()} pending={null} frame={Failing} />));
    // The first failure reloads; the reloaded frame fails at once too.
    await until(() => bridge.callsOf("window_state").length === 1);
    await until(() => root.querySelector("[role=alert]") !== null && drawn.length === 0);
    expect(root.textContent).toContain("This pane ran into a problem");
    expect(root.querySelector(".why")?.textContent).toBe("drawing failed");

    // More than 10 s later: "Load it again" fails once more and reloads by
    // itself (a reload after the second failure would be one call more).
    vi.setSystemTime(1_000_000 + 10_001);
    failing.count = 3;
    await act(async () => root.querySelector<HTMLButtonElement>(".button.primary")!.click());
    await until(() => drawn.length === 1);
    expect(bridge.callsOf("window_state")).toHaveLength(3);
    expect(drawn[0]!.left.width).toBe(300);
    reactRoot.unmount();
    vi.useRealTimers();
  });

  it("starts with an empty window on the plain button", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = new FakeBridge({
      window_state: () => {
        throw new Refusal("no");
      },
    });
    const { Failing, drawn, seen } = failingFrame({ count: 2 });
    const reactRoot = createRoot(root);
    await act(async () => reactRoot.render(<FrameGuard view={{ ...emptyView(), active: "x" }} pending={null} frame={Failing} />));
    // The notice of the reloaded view's failure: a press while the reload
    // was still in flight would be drawn in one go with the reload's view.
    await until(() => seen.length === 2 && root.querySelector("[role=alert]") !== null);
    expect(bridge.callsOf("window_state")).toHaveLength(1);
    await act(async () => root.querySelector<HTMLButtonElement>(".button:not(.primary)")!.click());
    await until(() => drawn.length === 1);
    expect(drawn[0]).toEqual(emptyView());
    reactRoot.unmount();
  });
});
