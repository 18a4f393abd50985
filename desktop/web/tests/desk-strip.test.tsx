// @vitest-environment jsdom
// The tab strip and the pane canvas's marks against a fake shell and a
// client the test reports rows through: the strip's right-hand buttons, a
// tab's context menu (a new window asked for before the tab leaves), the
// middle click, the Ctrl+1–Ctrl+9 hints, the tooltips' keys, the looks button, the Watch badge and the asking panes.
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { TermRow } from "../src/core/records.js";
import type { MenuChoice } from "../src/actions/popup-menu.js";
import { ComputersStore } from "../src/computers/computers-store.js";
import { LocalStore } from "../src/computers/local-store.js";
import { Desk } from "../src/desk/desk.js";
import { type DeskOp, applyDesk, viewOfTab } from "../src/model/layout.js";
import { type ViewRecord, emptyView } from "../src/view/view.js";
import { FakeBridge, Refusal } from "./support/fake-bridge.js";
import { FakeClient, clients, row } from "./support/fake-client.js";
import { deskShell } from "./support/shell-state.js";
import { freshPage } from "./support/fresh-page.js";

// A pane's terminal stream never opens here (nor does an ended one come
// back): the marks are the point.
class DeskClient extends FakeClient {
  override readonly openTerm = (() => new Promise(() => {})) as FakeClient["openTerm"];
  override readonly revive = (() => new Promise(() => {})) as FakeClient["revive"];
}

Object.assign(globalThis, { IS_REACT_ACT_ENVIRONMENT: true });

const shell = deskShell({ signedIn: null, skipped: true });

let root: HTMLElement;
let react: Root;
let bridge: FakeBridge;
let local: LocalStore;
let computers: ComputersStore;
let client: DeskClient;
beforeEach(() => {
  vi.useFakeTimers();
  ({ root, react } = freshPage());
  bridge = new FakeBridge({
    local_host: () => ({ running: true, hostKey: "k".repeat(64) }),
    local_open: () => 1,
    local_close: () => null,
    remote_list: () => [],
    new_window: () => null,
  });
  const { connect, queue } = clients();
  client = new DeskClient();
  queue.push(client);
  local = new LocalStore(connect);
  computers = new ComputersStore(connect);
});
afterEach(() => {
  act(() => react.unmount());
  local.end();
  computers.end();
  vi.useRealTimers();
});

interface Drawn {
  ops: DeskOp[];
  acts: string[];
  menus: MenuChoice[][];
}

async function draw(view: ViewRecord, rows: TermRow[] = []): Promise<Drawn> {
  const drawn: Drawn = { ops: [], acts: [], menus: [] };
  await act(async () =>
    react.render(
      <Desk
        local={local}
        computers={computers}
        shell={shell}
        update={undefined}
        restart={() => {}}
        view={view}
        run={(op) => drawn.ops.push(op)}
        menu={(_, choices) => drawn.menus.push([...choices])}
        openPalette={() => {}}
        openPage={() => {}}
        act={(id) => drawn.acts.push(id)}
        activity={undefined}
        setActivity={() => {}}
        sheetLayer={null}
      />,
    ),
  );
  local.start();
  await act(() => vi.advanceTimersByTimeAsync(50));
  expect(local.state.client).toBe(client);
  await act(async () => client.report(rows));
  return drawn;
}

/** The view after these ops, from the empty one. */
const viewAfter = (...ops: DeskOp[]): ViewRecord => ops.reduce(applyDesk, emptyView());

const tabs = () => Array.from(root.querySelectorAll<HTMLElement>(".tab-strip [data-tab]"));

describe("the strip's right-hand buttons", () => {
  it.each([
    ["Split right", "split-right"],
    ["Split down", "split-down"],
    ["Changes", "right"],
  ])("%s runs the action %s", async (label, id) => {
    const drawn = await draw(viewAfter({ op: "newTab" }));
    act(() => root.querySelector<HTMLButtonElement>(`.strip-tools button[aria-label="${label}"]`)!.click());
    expect(drawn.acts).toEqual([id]);
  });

  it("give their keys in the tooltips through keyLabel, as do the new-tab, sidebar and Settings buttons", async () => {
    const view = viewAfter({ op: "newTab" });
    await draw({ ...view, left: { ...view.left, open: true } });
    const tip = (selector: string) => root.querySelector(selector)!.getAttribute("title");
    expect(["Split right", "Split down", "Changes"].map((label) => tip(`.strip-tools button[aria-label="${label}"]`))).toEqual([
      "Split right  Ctrl+Shift+D",
      "Split down  Alt+Shift+D",
      "Changes  Alt+Shift+B",
    ]);
    expect(tip('.tab-strip button[aria-label="New tab"]')).toBe("New tab  Ctrl+Shift+T");
    expect(tip('.side-top button[aria-label="Sidebar"]')).toBe("Sidebar  Ctrl+Shift+B");
    expect(tip('.side-foot button[aria-label="Settings"]')).toBe("Settings  Ctrl+,");
    expect(root.querySelector(".go-to .keys")!.textContent).toBe("Ctrl+Shift+K");
  });

  it.each([
    [false, "false"],
    [true, "true"],
  ])("the changes button is pressed while the panel is open (%s)", async (open, pressed) => {
    const view = viewAfter({ op: "newTab" });
    await draw({ ...view, right: { ...view.right, open } });
    expect(root.querySelector('.strip-tools button[aria-label="Changes"]')!.getAttribute("aria-pressed")).toBe(pressed);
  });
});

describe("the looks button in the sidebar's foot", () => {
  it("opens the pop-over and closes it when pressed again, as a press outside does", async () => {
    const view = viewAfter({ op: "newTab" });
    await draw({ ...view, left: { ...view.left, open: true } });
    const button = root.querySelector<HTMLButtonElement>('.side-foot button[aria-label="Theme and text size"]')!;
    const press = (target: Element) =>
      act(() => {
        target.dispatchEvent(new Event("pointerdown", { bubbles: true }));
        (target as HTMLElement).click();
      });
    press(button);
    expect(root.querySelector(".looks")).not.toBeNull();
    press(button);
    expect(root.querySelector(".looks")).toBeNull();
    press(button);
    expect(root.querySelector(".looks")).not.toBeNull();
    press(document.body);
    expect(root.querySelector(".looks")).toBeNull();
  });
});

describe("a tab", () => {
  it("offers a new window and close in its context menu; the tab leaves only once the window is there", async () => {
    const view = viewAfter({ op: "newTab", term: "t1" }, { op: "newTab", term: "t2" });
    const drawn = await draw(view, [row("t1"), row("t2")]);
    const second = view.tabs[1]!;
    act(() => {
      tabs()[1]!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 40, clientY: 10 }));
    });
    expect(drawn.menus).toHaveLength(1);
    const [toWindow, close] = drawn.menus[0]!;
    expect([toWindow!.label, close!.label]).toEqual(["Move to new window", "Close"]);

    close!.act();
    expect(drawn.ops).toEqual([{ op: "closeTab", tab: second.id }]);

    drawn.ops.length = 0;
    toWindow!.act();
    expect(drawn.ops).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(bridge.callsOf("new_window")).toEqual([{ view: viewOfTab(second) }]);
    expect(drawn.ops).toEqual([{ op: "removeTab", tab: second.id }]);

    // A window that cannot be opened leaves the tab here.
    bridge.answers.new_window = () => {
      throw new Refusal("no window");
    };
    drawn.ops.length = 0;
    toWindow!.act();
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(drawn.ops).toEqual([]);
  });

  it("closes on a middle click, not on another button's", async () => {
    const view = viewAfter({ op: "newTab" }, { op: "newTab" });
    const drawn = await draw(view);
    act(() => {
      tabs()[0]!.dispatchEvent(new MouseEvent("auxclick", { bubbles: true, button: 2 }));
      tabs()[0]!.dispatchEvent(new MouseEvent("auxclick", { bubbles: true, button: 1 }));
    });
    expect(drawn.ops).toEqual([{ op: "closeTab", tab: view.tabs[0]!.id }]);
  });

  it("carries the hints Ctrl+1 to Ctrl+9 on the first nine tabs only", async () => {
    const ten = Array.from({ length: 10 }, (): DeskOp => ({ op: "newTab" }));
    await draw(viewAfter(...ten));
    const hints = Array.from({ length: 9 }, (_, i) => `Ctrl+${i + 1}`);
    expect(tabs().map((tab) => tab.querySelector(".keys")?.textContent ?? null)).toEqual([...hints, null]);
  });
});

describe("asking marks", () => {
  // Three panes side by side in one tab, one terminal each.
  const threePanes = (): ViewRecord => {
    let view = viewAfter({ op: "newTab", term: "ask" });
    for (const term of ["ended", "busy"]) view = applyDesk(view, { op: "splitPane", pane: view.tabs[0]!.focus, side: "right", term });
    return view;
  };

  it.each([
    ["running and blocked", { state: "blocked" }, true],
    ["blocked but no longer running", { state: "blocked", running: false }, false],
    ["ended, its last state blocked", { state: "blocked", running: false, dead: true }, false],
    ["running and working", { state: "working" }, false],
  ])("a pane whose terminal is %s is marked: %s", async (_, change, asking) => {
    const view = viewAfter({ op: "newTab", term: "t1" });
    await draw(view, [{ ...row("t1"), ...change } as TermRow]);
    expect(root.querySelector(`.pane[data-pane="${view.tabs[0]!.focus}"]`)!.classList.contains("asking")).toBe(asking);
  });

  it("the Watch tab's badge counts the listed terminals that wait, and shows nothing at none", async () => {
    const view = threePanes();
    await draw(view, [{ ...row("ask"), state: "blocked" }, { ...row("ended"), state: "blocked", running: false }, row("busy")]);
    const watch = () => root.querySelector(".tab-strip > .tab")!;
    expect(watch().querySelector(".badge")?.textContent).toBe("1");
    expect(root.querySelectorAll(".pane.asking")).toHaveLength(1);
    await act(async () => client.report([row("ask"), row("busy")]));
    expect(watch().querySelector(".badge")).toBeNull();
    expect(root.querySelectorAll(".pane.asking")).toHaveLength(0);
  });
});
