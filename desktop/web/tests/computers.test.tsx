// @vitest-environment jsdom
// This computer's store and the kept computers' store with their links, on
// fake timers against a fake shell and clients the test drives: the two
// reconnect schedules, pings, route notices, team-access loss, the cache,
// the failure texts and the status line, and the 1.2 s local notice.
import { act } from "react";
import { type Root, createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { accountErrorText } from "../src/kit/account-error.js";
import { ConnectError } from "../src/core/ends.js";
import type { ComputerStatus } from "../src/core/records.js";
import { readCachedList, writeCachedList } from "../src/model/cache.js";
import type { ComputerEntry } from "../src/computers/computer-entry.js";
import { ComputersStore } from "../src/computers/computers-store.js";
import { computerStatusLine, connectErrorText } from "../src/computers/failures.js";
import { LocalStore } from "../src/computers/local-store.js";
import { Desk } from "../src/desk/desk.js";
import { emptyView } from "../src/view/view.js";
import { FakeBridge, Refusal, channelOf } from "./support/fake-bridge.js";
import { FakeClient, clients, row } from "./support/fake-client.js";
import { deskShell } from "./support/shell-state.js";

// The fake shell answers a turn later, and the fake clock counts such a
// turn as a millisecond: a few of them settle every answer in flight.
const settle = () => vi.advanceTimersByTimeAsync(20);

/** The times, from the test's start, at which the shell was asked `cmd`. */
function timesOf(bridge: FakeBridge, cmd: string, start: number): number[] {
  return bridge.calls.filter((call) => call.cmd === cmd).map((call) => (call.args["at"] as number) - start);
}

function stamped(bridge: FakeBridge): void {
  // Each call's time, on the fake clock, rides along with its arguments.
  const original = window.webkit!.messageHandlers!.corvanel!.postMessage;
  window.webkit!.messageHandlers!.corvanel!.postMessage = (message) => original({ ...message, args: { ...message.args, at: Date.now() } });
  void bridge;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// To the nearest 100 ms: each try spends a few of the shell's turns.
const gaps = (times: number[]): number[] => times.slice(1).map((time, i) => Math.round((time - times[i]!) / 100) * 100);

describe("the local store", () => {
  it("retries after 0.3, 0.6, 1.2, 2.4 and then every 4 s, and a list report starts the sequence again", async () => {
    const { connect, made } = clients();
    let open = false;
    const bridge = new FakeBridge({
      local_host: () => ({ running: true, hostKey: "k".repeat(64) }),
      local_open: () => {
        if (!open) throw new Refusal("Corvanel is not running");
        return 3;
      },
      local_close: () => null,
    });
    stamped(bridge);
    const start = Date.now();
    const store = new LocalStore(connect);
    store.start();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(gaps(timesOf(bridge, "local_host", start)).slice(0, 7)).toEqual([300, 600, 1_200, 2_400, 4_000, 4_000, 4_000]);
    expect(store.state).toMatchObject({ running: true, known: false, client: undefined });

    open = true;
    await vi.advanceTimersByTimeAsync(4_000);
    expect(store.state.client).toBe(made[0]);
    made[0]!.report([row("t1")]);
    expect(store.state).toMatchObject({ known: true, list: [row("t1")] });
    expect(readCachedList("desk.list").map((each) => each.id)).toEqual(["t1"]);

    open = false;
    const lostAt = Date.now();
    made[0]!.lost!("connection lost");
    // Still running: the live rows stay, no longer known.
    expect(store.state).toMatchObject({ client: undefined, known: false, running: true, list: [row("t1")] });
    await vi.advanceTimersByTimeAsync(2_500);
    const again = timesOf(bridge, "local_host", lostAt).filter((time) => time >= 0);
    expect(gaps([0, ...again])).toEqual([300, 600, 1_200]);
    store.end();
  });

  it("forgets the service's status and ping when the service stops", async () => {
    const { connect, queue } = clients();
    const client = new FakeClient();
    const status: ComputerStatus = {
      version: "0.1.4",
      relay: { configured: true, connected: true, removed: false, error: "" },
      devices: [],
      awake: "off",
      holding: false,
    };
    client.local = () => Promise.resolve(status);
    queue.push(client);
    let running = true;
    new FakeBridge({ local_host: () => ({ running, hostKey: "k" }), local_open: () => 1, local_close: () => null });
    const store = new LocalStore(connect);
    store.start();
    await settle();
    await settle();
    expect(store.state).toMatchObject({ client, local: status, ping: 12 });
    running = false;
    client.lost!("Corvanel on this computer stopped.");
    expect(store.state).toMatchObject({ client: undefined, local: undefined, ping: undefined });
    await vi.advanceTimersByTimeAsync(400);
    expect(store.state).toMatchObject({ running: false, local: undefined });
    store.end();
  });

  it("turns the list into placeholders when local_host says the service does not run", async () => {
    localStorage.setItem("desk.list", JSON.stringify([{ id: "t1", name: "one", cwd: "/a", folder: "/a", agent: "" }, { id: 2 }]));
    const { connect } = clients();
    new FakeBridge({ local_host: () => ({ running: false, hostKey: "" }) });
    const store = new LocalStore(connect);
    expect(store.state.list.map((each) => each.id)).toEqual(["t1"]);
    store.start();
    await settle();
    expect(store.state).toMatchObject({ running: false, known: false });
    expect(store.state.list[0]).toMatchObject({ state: "idle", running: true, createdAt: 0, updatedAt: 0 });
    store.end();
  });

  it("pings at once and every 10 s, and asks for agents until more than one, at most 20 times", async () => {
    const { connect, made, queue } = clients();
    const client = new FakeClient();
    client.agents = ["shell"];
    queue.push(client);
    new FakeBridge({ local_host: () => ({ running: true, hostKey: "k" }), local_open: () => 1, local_close: () => null });
    const store = new LocalStore(connect);
    store.start();
    await settle();
    await settle();
    expect(made).toEqual([client]);
    expect(client.pings).toBe(1);
    expect(store.state.ping).toBe(12);
    await vi.advanceTimersByTimeAsync(1_000 + 2_000 * 25);
    expect(client.pings).toBe(6);
    expect(client.asked).toBe(20);
    expect(store.state.agents).toEqual(["shell"]);
    store.end();

    // A later answer with two agents ends the asking.
    const second = new FakeClient();
    second.agents = [];
    queue.push(second);
    const again = new LocalStore(connect);
    again.start();
    await settle();
    await settle();
    second.agentsAnswer = () => Promise.resolve(["claude", "codex"]);
    await vi.advanceTimersByTimeAsync(1_000);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(second.asked).toBe(1);
    expect(again.state.agents).toEqual(["claude", "codex"]);
    again.end();
  });
});

const keptBridge = (machines: { id: string; name: string }[], openAnswer: () => unknown) =>
  new FakeBridge({
    remote_list: () => machines,
    remote_open: openAnswer,
    remote_remove: () => null,
    local_close: () => null,
  });

describe("a kept computer's link", () => {
  it("is retried after 1.5, 3, 6, 12, 24 and then every 30 s while it never answers", async () => {
    const { connect } = clients();
    const bridge = keptBridge([{ id: "c1", name: "Far" }], () => {
      throw new Refusal("the computer is offline");
    });
    stamped(bridge);
    const start = Date.now();
    const store = new ComputersStore(connect);
    void store.reload();
    await vi.advanceTimersByTimeAsync(140_000);
    expect(gaps(timesOf(bridge, "remote_open", start)).slice(0, 7)).toEqual([1_500, 3_000, 6_000, 12_000, 24_000, 30_000, 30_000]);
    const entry = store.state.machines[0]!;
    expect(entry.why).toBe("Disconnected. Check the computer and your network.");
    expect(computerStatusLine(entry)).toBe("Offline · Disconnected. Check the computer and your network.");
    store.end();
  });

  it("ends the connection after two failed pings in a row with Connection timed out, then retries on the schedule", async () => {
    localStorage.setItem("desk.list.c1", JSON.stringify([{ id: "t1", name: "one", cwd: "/a", folder: "/a", agent: "", createdAt: 3 }]));
    const { connect, queue } = clients();
    const client = new FakeClient();
    queue.push(client);
    const bridge = keptBridge([{ id: "c1", name: "Far" }], () => ({ pipe: 4, hostKey: "k" }));
    stamped(bridge);
    const store = new ComputersStore(connect);
    void store.reload();
    await settle();
    expect(store.state.machines[0]!.list.map((each) => [each.id, each.host])).toEqual([["remote:c1:t1", "c1"]]);
    await settle();
    await settle();
    client.report([row("t1"), row("t2")]);
    expect(store.state.machines[0]).toMatchObject({ client, known: true, ping: 12, pipe: 4 });
    expect(computerStatusLine(store.state.machines[0]!)).toBe("Online · 12 ms");
    expect(readCachedList("desk.list.c1").map((each) => each.id)).toEqual(["t1", "t2"]);

    // One failure and then an answer: still connected.
    client.pingAnswer = () => Promise.reject(new Error("The computer did not answer."));
    await vi.advanceTimersByTimeAsync(15_000);
    expect(store.state.machines[0]).toMatchObject({ client, ping: undefined });
    client.pingAnswer = () => Promise.resolve(20);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(store.state.machines[0]).toMatchObject({ client, ping: 20 });

    client.pingAnswer = () => Promise.reject(new Error("The computer did not answer."));
    await vi.advanceTimersByTimeAsync(15_000);
    expect(store.state.machines[0]!.client).toBe(client);
    const endedAt = Date.now() + 15_000;
    await vi.advanceTimersByTimeAsync(15_000);
    const entry = store.state.machines[0]!;
    expect(client.closed).toBe(true);
    expect(entry).toMatchObject({ client: undefined, known: false, why: "Connection timed out." });
    expect(entry.list.map((each) => [each.id, each.state, each.message])).toEqual([
      ["remote:c1:t1", "idle", ""],
      ["remote:c1:t2", "idle", ""],
    ]);
    expect(computerStatusLine(entry)).toBe("Offline · Connection timed out.");
    const opens = timesOf(bridge, "remote_open", endedAt);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(timesOf(bridge, "remote_open", endedAt).length).toBe(opens.length + 1);
    store.end();
  });

  it("sends no ping while the page is hidden, here or to a kept computer, so silence then ends nothing, and pings again once shown", async () => {
    let state: DocumentVisibilityState = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => state);
    const { connect, queue } = clients();
    const here = new FakeClient();
    here.agents = ["shell", "claude"];
    const far = new FakeClient();
    queue.push(here, far);
    new FakeBridge({
      local_host: () => ({ running: true, hostKey: "k" }),
      local_open: () => 1,
      remote_list: () => [{ id: "c1", name: "Far" }],
      remote_open: () => ({ pipe: 4, hostKey: "k" }),
      local_close: () => null,
    });
    const local = new LocalStore(connect);
    local.start();
    await settle();
    await settle();
    const kept = new ComputersStore(connect);
    void kept.reload();
    await settle();
    await settle();
    await settle();
    far.report([row("t1")]);
    expect([here.pings, far.pings]).toEqual([1, 1]);

    state = "hidden";
    far.pingAnswer = () => Promise.reject(new Error("The computer did not answer."));
    await vi.advanceTimersByTimeAsync(60_000);
    expect([here.pings, far.pings]).toEqual([1, 1]);
    expect(kept.state.machines[0]).toMatchObject({ client: far, why: undefined });

    state = "visible";
    far.pingAnswer = () => Promise.resolve(20);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(here.pings).toBeGreaterThan(1);
    expect(far.pings).toBe(2);
    expect(kept.state.machines[0]).toMatchObject({ client: far, ping: 20 });
    local.end();
    kept.end();
  });

  // A kept computer whose store shows the first of two queued connections, with its list.
  async function showingTheFirstOfTwo() {
    const { connect, queue } = clients();
    const first = new FakeClient();
    const second = new FakeClient();
    queue.push(first, second);
    const bridge = keptBridge([{ id: "c1", name: "Far" }], () => ({ pipe: 7, hostKey: "k" }));
    const store = new ComputersStore(connect);
    void store.reload();
    await settle();
    first.report([row("t1")]);
    const route = channelOf(bridge.callsOf("remote_open")[0]!["route"]);
    return { first, second, bridge, store, route };
  }

  it("keeps the connection on screen after relayLost while a second attempt runs, and the second takes over with its first list", async () => {
    const { first, second, bridge, store, route } = await showingTheFirstOfTwo();
    bridge.deliver(route, 0, "json", JSON.stringify({ direct: false, relayLost: false }));
    expect(computerStatusLine(store.state.machines[0]!)).toBe("Online · Relay · 12 ms");
    bridge.deliver(route, 1, "json", JSON.stringify({ direct: false, relayLost: true }));
    expect(store.state.machines[0]).toMatchObject({ client: first, relayLost: true });
    expect(computerStatusLine(store.state.machines[0]!)).toBe("Online · Relay · Relay · Connecting… · 12 ms");
    await settle();
    await settle();
    expect(bridge.callsOf("remote_open")).toHaveLength(2);
    // Connected but no list yet: the first stays active.
    expect(store.state.machines[0]!.client).toBe(first);
    second.report([row("t1"), row("t3")]);
    expect(store.state.machines[0]).toMatchObject({ client: second, relayLost: false });
    expect(store.state.machines[0]!.list.map((each) => each.id)).toEqual(["remote:c1:t1", "remote:c1:t3"]);
    expect(first.closed).toBe(true);
    store.end();
    expect(second.closed).toBe(true);
  });

  it("while the relay route is lost, a failed attempt changes nothing on screen and the next comes 3 s later", async () => {
    const { connect, queue } = clients();
    const first = new FakeClient();
    queue.push(first);
    const bridge = keptBridge([{ id: "c1", name: "Far" }], () => {
      if (bridge.callsOf("remote_open").length === 1) return { pipe: 7, hostKey: "k" };
      throw new Refusal("the computer is offline");
    });
    stamped(bridge);
    const store = new ComputersStore(connect);
    void store.reload();
    await settle();
    first.report([row("t1")]);
    const route = channelOf(bridge.callsOf("remote_open")[0]!["route"]);
    const lostAt = Date.now();
    bridge.deliver(route, 0, "json", JSON.stringify({ direct: false, relayLost: true }));
    await vi.advanceTimersByTimeAsync(10_000);
    // The first open came before; the second follows the notice at once.
    const times = timesOf(bridge, "remote_open", lostAt).slice(1);
    expect(times[0]).toBeLessThan(100);
    expect(gaps(times)).toEqual([3_000, 3_000, 3_000]);
    expect(store.state.machines[0]).toMatchObject({ client: first, known: true, why: undefined, relayLost: true });
    expect(store.state.machines[0]!.list.map((each) => each.id)).toEqual(["remote:c1:t1"]);
    expect(first.closed).toBe(false);
    store.end();
  });

  it("drops a second attempt whose own relay route is lost when its first list comes, and keeps the first", async () => {
    const { first, second, bridge, store, route } = await showingTheFirstOfTwo();
    bridge.deliver(route, 0, "json", JSON.stringify({ direct: false, relayLost: true }));
    await settle();
    await settle();
    bridge.deliver(channelOf(bridge.callsOf("remote_open")[1]!["route"]), 0, "json", JSON.stringify({ direct: false, relayLost: true }));
    second.report([row("t2")]);
    expect(second.closed).toBe(true);
    expect(store.state.machines[0]).toMatchObject({ client: first, why: undefined });
    expect(store.state.machines[0]!.list.map((each) => each.id)).toEqual(["remote:c1:t1"]);
    store.end();
  });

  it.each([
    ["the client finds its role changed", () => ({ pipe: 2, hostKey: "k" })],
    [
      "the native side refuses it with the plain text",
      () => {
        throw new Refusal("team_access_lost");
      },
    ],
  ])("forgets a team computer when %s: entry, native list and cached keys, once", async (_, refusal) => {
    const id = "team.t1.h1.u1.viewer";
    localStorage.setItem(`desk.list.${id}`, "[]");
    localStorage.setItem(`corvanel.desk.recent.${id}`, "x");
    localStorage.setItem("desk.list.other", "[]");
    const { connect, queue } = clients();
    queue.push(new FakeClient("operator"));
    let opened: (answer: () => unknown) => void = () => {};
    const bridge = keptBridge([{ id, name: "Team box" }], () => new Promise((resolve) => (opened = resolve)).then((answer) => (answer as () => unknown)()));
    const store = new ComputersStore(connect);
    void store.reload();
    await settle();
    expect(store.state.machines[0]).toMatchObject({ name: "Connecting…", pendingAccount: true, list: [] });
    opened(refusal);
    await settle();
    expect(store.state.machines).toEqual([]);
    expect(bridge.callsOf("remote_remove")).toEqual([{ id }]);
    expect(localStorage.getItem(`desk.list.${id}`)).toBeNull();
    expect(localStorage.getItem(`corvanel.desk.recent.${id}`)).toBeNull();
    expect(localStorage.getItem("desk.list.other")).toBe("[]");
    // No attempt follows.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.callsOf("remote_open")).toHaveLength(1);
    store.end();
  });

  it("drops a list answer overtaken by an add, and a failed list sets the account text", async () => {
    const { connect } = clients();
    const answers: ((machines: { id: string; name: string }[]) => void)[] = [];
    const bridge = keptBridge([], () => new Promise(() => {}));
    bridge.answers.remote_list = () => new Promise((resolve) => answers.push(resolve));
    bridge.answers.remote_add = (args) => ({ id: "c9", name: `added ${String(args["code"])}` });
    const store = new ComputersStore(connect);
    void store.reload();
    await settle();
    const adding = store.add("corvanel://pair?x");
    await settle();
    await adding;
    expect(store.state).toMatchObject({ loaded: true });
    answers[0]!([]);
    await settle();
    expect(store.state.machines.map((entry) => entry.name)).toEqual(["added corvanel://pair?x"]);
    bridge.answers.remote_list = () => {
      throw new Refusal({ code: "unreachable", message: "", status: 0 });
    };
    const reloading = store.reload();
    await settle();
    await reloading;
    expect(store.state.failure).toBe("Could not reach the account service.");
    store.end();
  });
});

describe("the cached lists", () => {
  const good = { id: "t1", name: "one", cwd: "/a/b", folder: "/a", agent: "claude", createdAt: 7 };
  it.each([
    ["nothing stored", null, []],
    ["no JSON", "[{", []],
    ["no list", JSON.stringify({ id: "t1" }), []],
    ["a full entry", JSON.stringify([good]), [["t1", 7]]],
    ["a createdAt that is no number reads as 0", JSON.stringify([{ ...good, createdAt: "7" }]), [["t1", 0]]],
    ["no createdAt", JSON.stringify([{ ...good, createdAt: undefined }]), [["t1", 0]]],
    [
      "entries without a name, with a number for an id or a folder, and no records",
      JSON.stringify([{ ...good, name: undefined }, { ...good, id: 5 }, { ...good, folder: 3 }, "t2", null, { ...good, id: "t3" }]),
      [["t3", 7]],
    ],
  ])("%s", (_name, stored, ids) => {
    if (stored !== null) localStorage.setItem("desk.list", stored);
    const rows = readCachedList("desk.list");
    expect(rows.map((each) => [each.id, each.createdAt])).toEqual(ids);
    for (const each of rows)
      expect(each).toMatchObject({ state: "idle", message: "", running: true, dead: false, kind: "", answerable: false, chat: "", updatedAt: 0 });
  });

  it("removes the key when the list cannot be written", () => {
    localStorage.setItem("desk.list.c1", JSON.stringify([good]));
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    writeCachedList("desk.list.c1", [row("remote:c1:t9")], (id) => id.slice("remote:c1:".length));
    expect(localStorage.getItem("desk.list.c1")).toBeNull();
    vi.restoreAllMocks();
    writeCachedList("desk.list.c1", [row("remote:c1:t9")], (id) => id.slice("remote:c1:".length));
    expect(readCachedList("desk.list.c1").map((each) => each.id)).toEqual(["t9"]);
  });
});

describe("connectErrorText", () => {
  it.each([
    ["a bad address", new ConnectError("relay address is not allowed", { invalidAddress: true }), "Check the pairing code and try again."],
    ["a refusal", new ConnectError("refused", { rejected: true }), "Access denied. Sign in again or use a fresh pairing code."],
    ["the computer's refusal text", "The computer DID NOT ACCEPT THIS DEVICE", "Access denied. Sign in again or use a fresh pairing code."],
    ["a time-out", new Error("the relay did not answer in time"), "Connection timed out."],
    ["no answer", "no answer from the relay", "Connection timed out."],
    ["another dial failure", new ConnectError("handshake failed"), "Disconnected. Check the computer and your network."],
    ["a lost connection", new Error("connection lost"), "Disconnected. Check the computer and your network."],
    ["the pipe's end", "The connection to that computer ended.", "Disconnected. Check the computer and your network."],
    ["an own text", new Error("unknown computer"), "unknown computer"],
    ["an empty text", new Error(""), "Disconnected. Check the computer and your network."],
    ["an account record", { code: "signed_out", message: "", status: 401 }, "Your sign-in has expired. Please sign in again."],
  ])("of %s", (_name, failure, shown) => {
    expect(connectErrorText(failure)).toBe(shown);
  });
});

it.each([
  [{ code: "CODE_JUST_SENT", message: "m", status: 400 }, "A code was just sent. Wait a minute before asking for another."],
  [{ code: "X", message: "", status: 429 }, "Too many attempts. Try again later."],
  [{ code: "X", message: "said so", status: 500 }, "said so"],
  [{ code: "X", message: "", status: 500 }, "X"],
  ["plain", "plain"],
])("accountErrorText of %j", (value, shown) => {
  expect(accountErrorText(value)).toBe(shown);
});

describe("computerStatusLine", () => {
  const entry = (more: Partial<ComputerEntry>): ComputerEntry => ({
    id: "c1",
    name: "Far",
    pendingAccount: false,
    list: [],
    known: true,
    agents: [],
    client: undefined,
    direct: undefined,
    relayLost: false,
    ping: undefined,
    why: undefined,
    pipe: undefined,
    ...more,
  });
  it.each([
    [{ client: new FakeClient() }, "Online"],
    [{ client: new FakeClient("viewer"), direct: true, ping: 40 }, "Online · Team · View · Direct · 40 ms"],
    [{ client: new FakeClient("operator"), direct: false }, "Online · Team · Operate · Relay"],
    [{ client: new FakeClient(), direct: true, relayLost: true, ping: 9 }, "Online · Direct · Relay · Connecting… · 9 ms"],
    [{ why: "Connection timed out." }, "Offline · Connection timed out."],
    [{}, "Connecting…"],
  ])("of %j", (more, line) => {
    expect(computerStatusLine(entry(more))).toBe(line);
  });
});

describe("the local notices", () => {
  let root: HTMLElement;
  let react: Root;
  const shell = deskShell({ signedIn: null, skipped: true });
  beforeEach(() => {
    document.body.replaceChildren();
    root = document.createElement("div");
    document.body.append(root);
    react = createRoot(root);
  });
  afterEach(() => act(() => react.unmount()));

  async function draw(local: LocalStore, computers: ComputersStore): Promise<void> {
    await act(async () =>
      react.render(
        <Desk
          local={local}
          computers={computers}
          shell={shell}
          update={undefined}
          restart={() => {}}
          view={emptyView()}
          run={() => {}}
          menu={() => {}}
          openPalette={() => {}}
          openPage={() => {}}
          act={() => {}}
          activity={undefined}
          setActivity={() => {}}
          sheetLayer={null}
        />,
      ),
    );
  }

  it("shows Start Corvanel 1.2 s after the service is found stopped with a refused start's text, and Connecting with Try now while it runs", async () => {
    const { connect } = clients();
    const bridge = keptBridge([], () => null);
    bridge.answers.local_host = () => ({ running: false, hostKey: "" });
    const local = new LocalStore(connect);
    const computers = new ComputersStore(connect);
    await draw(local, computers);
    local.start();
    await act(() => vi.advanceTimersByTimeAsync(1_150));
    expect(root.querySelector(".local-notice")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(root.querySelector(".local-notice h1")?.textContent).toBe("Start Corvanel on this computer");
    // A start the shell refuses shows its text under the button.
    bridge.answers.local_start = () => {
      throw new Refusal("systemctl is missing");
    };
    await act(async () => root.querySelector<HTMLButtonElement>(".local-notice .button.primary")!.click());
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(root.querySelector(".local-notice .why")?.textContent).toBe("systemctl is missing");
    bridge.answers.local_host = () => ({ running: true, hostKey: "" });
    await act(() => vi.advanceTimersByTimeAsync(4_000));
    expect(root.querySelector(".local-notice b")?.textContent).toBe("Connecting to Corvanel on this computer…");
    // Try now asks at once, not on the schedule.
    const asked = bridge.callsOf("local_host").length;
    await act(async () => root.querySelector<HTMLButtonElement>(".local-notice .button")!.click());
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(bridge.callsOf("local_host")).toHaveLength(asked + 1);
    local.end();
  });

  it("shows nothing for a short reconnect, nor while a kept computer exists", async () => {
    const { connect, queue } = clients();
    const bridge = keptBridge([{ id: "c1", name: "Far" }], () => new Promise(() => {}));
    bridge.answers.local_host = () => new Promise(() => {});
    const local = new LocalStore(connect);
    const computers = new ComputersStore(connect);
    await draw(local, computers);
    local.start();
    void computers.reload();
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(root.querySelector(".local-notice")).toBeNull();
    computers.end();
    local.end();

    // No kept computer: a connection within the 1.2 s shows nothing.
    const client = new FakeClient();
    queue.push(client);
    bridge.answers.remote_list = () => [];
    let answer: (value: { running: boolean; hostKey: string }) => void = () => {};
    bridge.answers.local_host = () => new Promise((resolve) => (answer = resolve));
    bridge.answers.local_open = () => 1;
    const local2 = new LocalStore(connect);
    const computers2 = new ComputersStore(connect);
    await draw(local2, computers2);
    local2.start();
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    answer({ running: true, hostKey: "k" });
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(local2.state.client).toBe(client);
    expect(root.querySelector(".local-notice")).toBeNull();
    local2.end();
  });
});
