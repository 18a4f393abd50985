// @vitest-environment jsdom
// The Computers section against a fake shell: adding by pairing code, the
// add form's failure texts, removal behind its confirmation, and the
// account's computers, and the two Try again buttons.
import { act } from "react";
import { type Root, createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ConnectError } from "../src/core/ends.js";
import { ComputersSection, actionFailureText } from "../src/computers/computers-section.js";
import { ComputersStore } from "../src/computers/computers-store.js";
import { FakeBridge, Refusal } from "./support/fake-bridge.js";
import { until } from "./support/until.js";

let root: HTMLElement;
let react: Root;
let store: ComputersStore;
beforeEach(() => {
  document.body.replaceChildren();
  root = document.createElement("div");
  document.body.append(root);
  react = createRoot(root);
});
afterEach(() => {
  act(() => react.unmount());
  store.end();
});

// Connections never come up here: the rows stay "Connecting…".
const never = () => new Promise<never>(() => {});

async function type(field: HTMLInputElement, value: string): Promise<void> {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

it("adds a pasted code with blanks around it, empties the field, and shows a bad code's text", async () => {
  const bridge = new FakeBridge({
    remote_list: () => [],
    remote_open: never,
    remote_add: (args) => {
      if (args["code"] !== "corvanel://pair?good") throw new Refusal("invalid pairing code");
      return { id: "c1", name: "Far" };
    },
  });
  store = new ComputersStore();
  await store.reload();
  await act(async () => react.render(<ComputersSection store={store} signedIn={null} />));
  const field = root.querySelector<HTMLInputElement>(".pair-form input")!;
  const add = root.querySelector<HTMLButtonElement>(".pair-form button")!;
  expect(field.type).toBe("password");
  expect(add.disabled).toBe(true);
  await type(field, "  corvanel://pair?good \n");
  expect(add.disabled).toBe(false);
  await act(async () => add.click());
  await until(() => root.querySelector(".kept .computer-name")?.textContent === "Far");
  expect(bridge.callsOf("remote_add")).toEqual([{ code: "corvanel://pair?good" }]);
  expect(field.value).toBe("");
  expect(root.querySelector(".kept .computer-status")?.textContent).toBe("Connecting…");

  await type(field, "corvanel://pair?bad");
  await act(async () => root.querySelector<HTMLButtonElement>(".pair-form button")!.click());
  await until(() => root.querySelector(".computers > [role=alert]") !== null);
  expect(root.querySelector(".computers > [role=alert]")!.textContent).toBe("Check the pairing code and try again.");
  expect(field.value).toBe("corvanel://pair?bad");
});

it("removes a computer only after its confirmation", async () => {
  const bridge = new FakeBridge({ remote_list: () => [{ id: "c1", name: "Far <b>" }], remote_open: never, remote_remove: () => null });
  store = new ComputersStore();
  await store.reload();
  await act(async () => react.render(<ComputersSection store={store} signedIn={null} />));
  await act(async () => root.querySelector<HTMLButtonElement>("[aria-label='Remove computer']")!.click());
  expect(root.querySelector(".computer-sure span")!.textContent).toBe("Remove Far <b>? It is disconnected at once, and has to be added again to connect.");
  await act(async () => root.querySelector<HTMLButtonElement>(".computer-sure .button:not(.danger)")!.click());
  expect(root.querySelector(".computer-sure")).toBeNull();
  expect(bridge.callsOf("remote_remove")).toEqual([]);
  await act(async () => root.querySelector<HTMLButtonElement>("[aria-label='Remove computer']")!.click());
  await act(async () => root.querySelector<HTMLButtonElement>(".computer-sure .danger")!.click());
  await until(() => root.querySelector(".kept .computer-row") === null);
  expect(bridge.callsOf("remote_remove")).toEqual([{ id: "c1" }]);
});

it("lists the account's computers with what each can do, and takes one that is ready", async () => {
  const bridge = new FakeBridge({
    remote_list: () => [],
    remote_open: never,
    remote_account: () => [
      { id: "h1", name: "Ready", online: true, linked: true, ready: true },
      { id: "h2", name: "New", online: false, linked: true, ready: false },
      { id: "team.t.h.u.viewer", name: "Team", online: false, linked: false, ready: false },
      // A role this page does not know: the row draws, without a role.
      { id: "team.t.h.u.owner", name: "Odd", online: true, linked: true, ready: true },
    ],
    remote_take: () => ({ id: "h1", name: "Ready" }),
  });
  store = new ComputersStore();
  await store.reload();
  await act(async () => react.render(<ComputersSection store={store} signedIn="a@b.c" />));
  await until(() => root.querySelectorAll(".account .computer-row").length === 4);
  const rows = Array.from(root.querySelectorAll(".account .computer-row"));
  expect(rows.map((row) => row.querySelector(".computer-status")!.textContent)).toEqual([
    "Online",
    "It has not connected yet. Start Corvanel on it first.",
    "Team · View · This one can only be added with a pairing code.",
    "Online",
  ]);
  expect(rows.map((row) => row.querySelector("button")!.disabled)).toEqual([false, true, true, false]);
  bridge.answers.remote_list = () => [{ id: "h1", name: "Ready" }];
  await act(async () => rows[0]!.querySelector("button")!.click());
  await until(() => root.querySelector(".kept .computer-name")?.textContent === "Ready");
  expect(bridge.callsOf("remote_take")).toEqual([{ id: "h1" }]);
  // The set of kept computers changed: the account's list is asked again.
  await until(() => bridge.callsOf("remote_account").length === 2);
});

it("reloads the account's computers when taking one is refused with the native side's team_access_lost", async () => {
  const bridge = new FakeBridge({
    remote_list: () => [],
    remote_open: never,
    remote_account: () => [{ id: "team.t.h.u.operator", name: "Team", online: true, linked: true, ready: true }],
    remote_take: () => {
      throw new Refusal("team_access_lost");
    },
  });
  store = new ComputersStore();
  await store.reload();
  await act(async () => react.render(<ComputersSection store={store} signedIn="a@b.c" />));
  await until(() => root.querySelector(".account .computer-row button") !== null);
  await act(async () => root.querySelector<HTMLButtonElement>(".account .computer-row button")!.click());
  await until(() => root.querySelector(".computers > [role=alert]") !== null);
  expect(root.querySelector(".computers > [role=alert]")!.textContent).toBe("Team access changed. Add the computer again if available.");
  await until(() => bridge.callsOf("remote_account").length === 2);
});

it.each([
  [new Error("team_access_lost"), true, "Team access changed. Add the computer again if available."],
  ["team_access_lost", true, "Team access changed. Add the computer again if available."],
  [new ConnectError("x", { invalidAddress: true }), false, "Check the pairing code and try again."],
  [new ConnectError("x", { rejected: true }), true, "Access denied. Sign in again or use a fresh pairing code."],
  [new ConnectError("x"), true, "Disconnected. Check the computer and your network."],
  ["the Pairing Secret was used", true, "Check the pairing code and try again."],
  ["the Pairing Secret was used", false, "the Pairing Secret was used"],
  [{ code: "unreachable", message: "", status: 0 }, true, "Could not reach the account service."],
])("an action failing with %j (adding: %s) shows %j", (failure, adding, shown) => {
  expect(actionFailureText(failure, adding)).toBe(shown);
});

describe("Try again", () => {
  // Fake timers: a retry must not be mistaken for the link's own schedule,
  // whose first try comes 1.5 s after a failure.
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const settle = () => act(async () => vi.advanceTimersByTimeAsync(20));

  it("on a computer that is not connected opens it again at once", async () => {
    const bridge = new FakeBridge({
      remote_list: () => [{ id: "c1", name: "Far" }],
      remote_open: () => {
        throw new Refusal("the computer is offline");
      },
    });
    store = new ComputersStore();
    void store.reload();
    await act(async () => react.render(<ComputersSection store={store} signedIn={null} />));
    await settle();
    expect(root.querySelector(".kept .computer-status")?.textContent).toBe("Offline · Disconnected. Check the computer and your network.");
    expect(bridge.callsOf("remote_open")).toHaveLength(1);
    await act(async () => root.querySelector<HTMLButtonElement>(".kept .computer-line > .button")!.click());
    await settle();
    expect(bridge.callsOf("remote_open")).toHaveLength(2);
  });

  it("after the account's computers failed asks for them again", async () => {
    let fail = true;
    const bridge = new FakeBridge({
      remote_list: () => [],
      remote_account: () => {
        if (fail) throw new Refusal({ code: "unreachable", message: "Could not reach the account service.", status: 0 });
        return [{ id: "h1", name: "Ready", online: true, linked: true, ready: true }];
      },
    });
    store = new ComputersStore();
    void store.reload();
    await act(async () => react.render(<ComputersSection store={store} signedIn="a@b.c" />));
    await settle();
    const alert = root.querySelector(".computers [role=alert]");
    expect(alert?.textContent).toBe("Could not reach the account service.Try again");
    fail = false;
    await act(async () => alert!.querySelector<HTMLButtonElement>("button")!.click());
    expect(root.querySelector(".account, [role=alert]")).toBeNull();
    await settle();
    expect(bridge.callsOf("remote_account")).toHaveLength(2);
    expect(root.querySelector(".account .computer-name")?.textContent).toBe("Ready");
  });
});
