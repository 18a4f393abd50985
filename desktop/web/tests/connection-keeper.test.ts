// The connection keeper as one table of event sequences with times, run for
// the browser client's, this computer's and the kept computers' parameters.
// A step at "due" comes when the keeper's timer is due (its tick first), one
// at "+n" n ms after the step before; the trace lists the orders given.
import { describe, expect, it } from "vitest";

import { browserKeeping } from "../src/browser/page-state.js";
import { type KeeperEvent, type KeeperParams, type KeeperState, type Order, initialKeeper, step, wakeAt } from "../src/core/connection-keeper.js";
import { keptKeeping, localKeeping } from "../src/computers/link-client.js";

const sets = { browser: browserKeeping, local: localKeeping, kept: keptKeeping };
type SetName = keyof typeof sets;

type What =
  "dial" | "stop" | "connected" | "failed" | "refused" | "lost" | "listed" | "answered" | "unanswered" | "visible" | "relayLost" | "relayBack" | "wait";
/** Whose event: the newest dial, the connection in use, or a generation by number. */
type Whose = "new" | "used" | number;
type At = number | "due" | `+${number}`;
type Step = [At, What] | [At, What, Whose];

interface Case {
  steps: Step[];
  /** Only these orders are traced. */
  only?: Order["do"][];
  trace: string[] | Record<SetName, string[]>;
  state?: Partial<KeeperState>;
}

function run(params: KeeperParams, { steps, only }: Case): { trace: string[]; state: KeeperState } {
  let state = initialKeeper;
  let now = 0;
  const trace: string[] = [];
  const apply = (event: KeeperEvent): void => {
    const result = step(state, event, params);
    state = result.state;
    for (const order of result.orders) {
      if (only && !only.includes(order.do)) continue;
      trace.push(order.do === "giveUp" ? `${now} give up` : `${now} ${order.do} ${order.generation}`);
    }
  };
  const tickUntil = (until: number): void => {
    for (let due = wakeAt(state); due !== undefined && due <= until; due = wakeAt(state)) {
      now = due;
      apply({ t: "tick", now });
    }
  };
  for (const [at, what, whose] of steps) {
    if (at === "due") tickUntil(wakeAt(state) ?? now);
    else {
      const until = typeof at === "number" ? at : now + Number(at.slice(1));
      tickUntil(until);
      now = until;
    }
    const generation =
      typeof whose === "number"
        ? whose
        : (whose ?? (["connected", "failed", "refused"].includes(what) ? "new" : "used")) === "new"
          ? state.generation
          : (state.active ?? -1);
    const events: Record<What, KeeperEvent | undefined> = {
      dial: { t: "dial" },
      stop: { t: "stop" },
      connected: { t: "connected", generation, now },
      failed: { t: "failed", generation, now },
      refused: { t: "failed", generation, now, refused: true },
      lost: { t: "lost", generation, now },
      listed: { t: "listed", generation, now },
      answered: { t: "pinged", generation, ms: 12 },
      unanswered: { t: "pinged", generation, ms: undefined, now },
      visible: { t: "visible", now },
      relayLost: { t: "relayLost", generation, lost: true, now },
      relayBack: { t: "relayLost", generation, lost: false, now },
      wait: undefined,
    };
    const event = events[what];
    if (event) apply(event);
  }
  return { trace, state };
}

const cases: Record<string, Case> = {
  "a computer that never answers is dialled again on the set's schedule": {
    steps: [
      [0, "dial"],
      [0, "failed"],
      ["due", "failed"],
      ["due", "failed"],
      ["due", "failed"],
      ["due", "failed"],
      ["due", "failed"],
      ["due", "failed"],
    ],
    only: ["dial"],
    trace: {
      browser: ["0 dial 1", "3000 dial 2", "6000 dial 3", "9000 dial 4", "12000 dial 5", "15000 dial 6", "18000 dial 7"],
      local: ["0 dial 1", "300 dial 2", "900 dial 3", "2100 dial 4", "4500 dial 5", "8500 dial 6", "12500 dial 7"],
      kept: ["0 dial 1", "1500 dial 2", "4500 dial 3", "10500 dial 4", "22500 dial 5", "46500 dial 6", "76500 dial 7"],
    },
  },
  "a lost connection is dialled after the lost wait, and failures after it count on": {
    steps: [
      [0, "dial"],
      [0, "connected"],
      [100, "lost"],
      ["due", "failed"],
      ["due", "failed"],
      ["due", "wait"],
    ],
    only: ["dial"],
    trace: {
      browser: ["0 dial 1", "1100 dial 2", "4100 dial 3", "7100 dial 4"],
      local: ["0 dial 1", "400 dial 2", "1000 dial 3", "2200 dial 4"],
      kept: ["0 dial 1", "1600 dial 2", "4600 dial 3", "10600 dial 4"],
    },
  },
  "a list starts the failures again": {
    steps: [
      [0, "dial"],
      [0, "failed"],
      ["due", "failed"],
      ["due", "connected"],
      ["+5", "listed"],
      ["+5", "lost"],
      ["due", "wait"],
    ],
    only: ["dial"],
    trace: {
      browser: ["0 dial 1", "3000 dial 2", "6000 dial 3", "7010 dial 4"],
      local: ["0 dial 1", "300 dial 2", "900 dial 3", "1210 dial 4"],
      kept: ["0 dial 1", "1500 dial 2", "4500 dial 3", "6010 dial 4"],
    },
  },
  "without a list the failures count on across a connection": {
    steps: [
      [0, "dial"],
      [0, "failed"],
      ["due", "failed"],
      ["due", "connected"],
      ["+10", "lost"],
      ["due", "wait"],
    ],
    only: ["dial"],
    trace: {
      browser: ["0 dial 1", "3000 dial 2", "6000 dial 3", "7010 dial 4"],
      local: ["0 dial 1", "300 dial 2", "900 dial 3", "2110 dial 4"],
      kept: ["0 dial 1", "1500 dial 2", "4500 dial 3", "10510 dial 4"],
    },
  },
  "a connection is pinged at once and then every period": {
    steps: [
      [0, "dial"],
      [10, "connected"],
      [11, "answered"],
      [50_000, "wait"],
    ],
    only: ["ping"],
    trace: {
      browser: ["10 ping 1", "20010 ping 1", "40010 ping 1"],
      local: ["10 ping 1", "10010 ping 1", "20010 ping 1", "30010 ping 1", "40010 ping 1"],
      kept: ["10 ping 1", "15010 ping 1", "30010 ping 1", "45010 ping 1"],
    },
  },
  "unanswered pings end a connection after the set's count, and never for this computer": {
    steps: [
      [0, "dial"],
      [0, "connected"],
      [1, "unanswered"],
      ["due", "unanswered"],
      ["due", "unanswered"],
      [40_000, "wait"],
    ],
    trace: {
      browser: ["0 dial 1", "0 ping 1", "1 close 1", "1001 dial 2"],
      local: ["0 dial 1", "0 ping 1", "10000 ping 1", "20000 ping 1", "30000 ping 1", "40000 ping 1"],
      kept: ["0 dial 1", "0 ping 1", "15000 ping 1", "15000 close 1", "16500 dial 2"],
    },
  },
  "an answer in between starts the count again": {
    steps: [
      [0, "dial"],
      [0, "connected"],
      [1, "unanswered"],
      ["due", "answered"],
      ["due", "unanswered"],
      [35_000, "wait"],
    ],
    trace: {
      browser: ["0 dial 1", "0 ping 1", "1 close 1", "1001 dial 2"],
      local: ["0 dial 1", "0 ping 1", "10000 ping 1", "20000 ping 1", "30000 ping 1"],
      kept: ["0 dial 1", "0 ping 1", "15000 ping 1", "30000 ping 1"],
    },
  },
  "a refusal stays refused where the set says so, even when the page shows again": {
    steps: [
      [0, "dial"],
      [5, "refused"],
      [10, "visible"],
      [60_000, "wait"],
    ],
    trace: {
      browser: ["0 dial 1", "5 close 1", "5 give up"],
      local: ["0 dial 1", "5 close 1", "10 dial 2"],
      kept: ["0 dial 1", "5 close 1", "5 give up"],
    },
  },
  "becoming visible cuts a pending wait short, and starts no second dial": {
    steps: [
      [0, "dial"],
      [1, "visible"],
      [2, "failed"],
      [3, "visible"],
      [4, "visible"],
    ],
    trace: ["0 dial 1", "2 close 1", "3 dial 2"],
    state: { generation: 2, dialing: true, retryAt: undefined },
  },
  "a stop closes the connection and the dial, and their late events count for nothing": {
    steps: [
      [0, "dial"],
      [0, "connected"],
      [1, "relayLost"],
      [2, "stop"],
      [3, "connected", 2],
      [4, "lost", 1],
      [5, "failed", 2],
      [100_000, "wait"],
    ],
    trace: ["0 dial 1", "0 ping 1", "1 dial 2", "2 close 1", "2 close 2"],
    state: { generation: 3, dialing: false, active: undefined, retryAt: undefined, pingAt: undefined },
  },
  "a connection of an overtaken dial counts for nothing": {
    steps: [
      [0, "dial"],
      [1, "failed"],
      [2, "visible"],
      [3, "connected", 1],
      [4, "failed", 1],
      [5, "lost", 1],
      [6, "unanswered", 1],
    ],
    trace: ["0 dial 1", "1 close 1", "2 dial 2"],
    state: { generation: 2, dialing: true, active: undefined },
  },
  "a lost relay route dials a second connection, which takes over with its first list": {
    steps: [
      [0, "dial"],
      [0, "connected"],
      [10, "relayLost"],
      [20, "connected"],
      [25, "listed", 1],
      [30, "listed", "new"],
    ],
    trace: ["0 dial 1", "0 ping 1", "10 dial 2", "30 close 1", "30 ping 2"],
    state: { active: 2, waiting: false, relayLost: false },
  },
  "a second connection whose own relay route was lost is dropped with its first list, and the next dial comes after 3 s": {
    steps: [
      [0, "dial"],
      [0, "connected"],
      [10, "relayLost"],
      [20, "connected"],
      [25, "relayLost", "new"],
      [30, "listed", "new"],
      [3_030, "wait"],
    ],
    trace: ["0 dial 1", "0 ping 1", "10 dial 2", "30 close 2", "3030 dial 3"],
    state: { active: 1, relayLost: true },
  },
  "while the relay route stays lost, a failed second dial is tried again every 3 s without counting": {
    steps: [
      [0, "dial"],
      [0, "connected"],
      [10, "relayLost"],
      [20, "failed"],
      ["due", "failed"],
      ["due", "wait"],
    ],
    only: ["dial", "close"],
    trace: ["0 dial 1", "10 dial 2", "20 close 2", "3020 dial 3", "3020 close 3", "6020 dial 4"],
    state: { active: 1, failures: 0 },
  },
  "the relay route coming back ends the looking": {
    steps: [
      [0, "dial"],
      [0, "connected"],
      [10, "relayLost"],
      [15, "relayBack"],
      [20, "failed"],
      [10_000, "wait"],
    ],
    only: ["dial", "close"],
    trace: ["0 dial 1", "10 dial 2", "20 close 2"],
    state: { active: 1, relayLost: false, retryAt: undefined },
  },
  "the connection in use ending while a second dial runs leaves that dial as the next try": {
    steps: [
      [0, "dial"],
      [0, "connected"],
      [10, "relayLost"],
      [20, "lost"],
      [40_000, "connected"],
    ],
    trace: ["0 dial 1", "0 ping 1", "10 dial 2", "20 close 1", "40000 ping 2"],
    state: { active: 2, failures: 0 },
  },
  "the connection in use ending while a second one waits for its list leaves that one as the next try": {
    steps: [
      [0, "dial"],
      [0, "connected"],
      [10, "relayLost"],
      [15, "connected"],
      [20, "lost"],
      [30, "lost", "new"],
      ["due", "wait"],
    ],
    only: ["dial", "close"],
    trace: {
      browser: ["0 dial 1", "10 dial 2", "20 close 1", "30 close 2", "1030 dial 3"],
      local: ["0 dial 1", "10 dial 2", "20 close 1", "30 close 2", "330 dial 3"],
      kept: ["0 dial 1", "10 dial 2", "20 close 1", "30 close 2", "1530 dial 3"],
    },
  },
  "a dial whose relay route was lost before it connected looks for a better one at once": {
    steps: [
      [0, "dial"],
      [5, "relayLost", "new"],
      [10, "connected"],
    ],
    trace: ["0 dial 1", "10 ping 1", "10 dial 2"],
    state: { active: 1, relayLost: true, dialing: true },
  },
};

describe.each(Object.keys(sets) as SetName[])("the keeper with the %s parameters", (name) => {
  it.each(Object.entries(cases))("%s", (_, each) => {
    const { trace, state } = run(sets[name], each);
    expect(trace).toEqual(Array.isArray(each.trace) ? each.trace : each.trace[name]);
    expect(state).toMatchObject(each.state ?? {});
  });
});
