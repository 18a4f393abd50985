// @vitest-environment jsdom
// The desk's actions over the reducer: a tab goes to a new window only once
// that window took it.
import { describe, expect, it } from "vitest";

import { deskActions } from "../src/window/frame.js";
import { nativeCall } from "../src/bridge/native.js";
import { type CanChat, type DeskOp, applyDesk, focusedPane, newTab, paneView } from "../src/model/layout.js";
import { type ViewRecord, emptyView } from "../src/view/view.js";
import { FakeBridge, Refusal } from "./support/fake-bridge.js";
import { until } from "./support/until.js";

function held(start: ViewRecord, canChat?: CanChat) {
  let view = start;
  const ops: DeskOp[] = [];
  const desk = deskActions(
    () => view,
    (op) => {
      ops.push(op);
      view = applyDesk(view, op);
    },
    canChat,
  );
  return { desk, ops, now: () => view };
}

describe("tabToWindow", () => {
  it.each([
    ["a new window that opens takes the tab away", true],
    ["a new window that fails leaves the tab", false],
  ])("%s", async (_, opens) => {
    const bridge = new FakeBridge({
      new_window: () => {
        if (!opens) throw new Refusal("no window");
        return null;
      },
    });
    const start = newTab(newTab(emptyView(), "t1"), "t2");
    const { desk, now } = held(start);
    const moved = start.tabs[1]!;
    desk.tabToWindow(moved.id);
    await until(() => bridge.callsOf("new_window").length === 1);
    expect(bridge.callsOf("new_window")[0]).toEqual({ view: { ...emptyView(), tabs: [moved], active: moved.id } });
    if (opens) {
      await until(() => now().tabs.length === 1);
      expect(now().tabs).toEqual([start.tabs[0]]);
      expect(now().closed).toEqual([]);
    } else {
      // A later call's answer comes after the refusal has been handled.
      await nativeCall("update_state").catch(() => {});
      expect(now()).toBe(start);
    }
  });
});

describe("toggleChatTerm", () => {
  it.each([
    ["an agent's pane goes from the conversation to the terminal and back", "agent", ["chat", "term", "chat"]],
    ["a shell's pane stays on the terminal", "shell", ["term", "term", "term"]],
  ])("%s", (_, term, views) => {
    const canChat: CanChat = (id) => id === "agent";
    const { desk, now } = held(newTab(emptyView(), term), canChat);
    const seen = [paneView(focusedPane(now())!, canChat)];
    for (let i = 0; i < 2; i++) {
      desk.toggleChatTerm(focusedPane(now())!.id);
      seen.push(paneView(focusedPane(now())!, canChat));
    }
    expect(seen).toEqual(views);
  });
});
