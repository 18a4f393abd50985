// The browser client's page states and connecting schedule on a made-up
// clock, and its small rules, as tables.
import { describe, expect, it } from "vitest";

import { type PageEvent, type PageState, initialState, step } from "../src/browser/page-state.js";
import { deviceName, fileRows, fragmentCode } from "../src/browser/rules.js";
import { type Figures, FrameMeter } from "../src/browser/spike.js";
import type { Profile } from "../src/browser/vault.js";
import type { TermRow } from "../src/core/records.js";

const profile: Profile = {
  relay: "wss://r.example",
  hostId: "h",
  dialToken: "t",
  hostKey: "a".repeat(64),
  deviceKey: "b".repeat(64),
  hostName: "desk",
  relays: [],
};
const loaded: PageEvent = { t: "loaded", profiles: [profile] };
const failed = (generation: number, now: number, rejected = false): PageEvent => ({ t: "failed", generation, message: "nope", rejected, now });

const run = (events: PageEvent[]): PageState => events.reduce(step, initialState);

type Picked = Partial<Pick<PageState, "phase" | "generation" | "dialing" | "retryAt" | "pingAt" | "pings" | "reason" | "unreadable" | "latency">>;

describe("the page state", () => {
  it.each<[string, PageEvent[], Picked]>([
    ["no saved computer shows the pairing page", [{ t: "loaded", profiles: [] }], { phase: "unpaired", dialing: false, generation: 0 }],
    ["a saved computer is dialled", [loaded], { phase: "connecting", dialing: true, generation: 1 }],
    [
      "an unreadable vault stays failed, with no dial ever",
      [
        { t: "unreadable", error: "Error: gone" },
        { t: "tick", now: 1e9 },
        { t: "visible", now: 1e9 },
      ],
      { phase: "failed", dialing: false, reason: "Error: gone", unreadable: true, retryAt: undefined },
    ],
    ["a failed dial waits 3 s", [loaded, failed(1, 100), { t: "tick", now: 3099 }], { phase: "failed", dialing: false, retryAt: 3100, reason: "nope" }],
    ["and then dials again", [loaded, failed(1, 100), { t: "tick", now: 3100 }], { phase: "connecting", dialing: true, generation: 2, retryAt: undefined }],
    [
      "a refused device is never dialled again",
      [loaded, failed(1, 0, true), { t: "tick", now: 1e9 }, { t: "visible", now: 1e9 }],
      { phase: "failed", dialing: false, generation: 1, retryAt: undefined },
    ],
    [
      "becoming visible cuts the wait short",
      [loaded, failed(1, 0), { t: "visible", now: 500 }],
      { phase: "connecting", dialing: true, generation: 2, retryAt: undefined },
    ],
    ["becoming visible while dialling starts no second dial", [loaded, { t: "visible", now: 5 }], { dialing: true, generation: 1 }],
    [
      "a connection pings at once",
      [loaded, { t: "connected", generation: 1, now: 10 }, { t: "tick", now: 10 }],
      { phase: "connected", pings: 1, pingAt: 20_010 },
    ],
    [
      "and every 20 s",
      [loaded, { t: "connected", generation: 1, now: 10 }, { t: "tick", now: 10 }, { t: "tick", now: 20_009 }, { t: "tick", now: 20_010 }],
      { pings: 2, pingAt: 40_010 },
    ],
    [
      "a lost connection shows connecting and dials after 1 s",
      [loaded, { t: "connected", generation: 1, now: 0 }, { t: "pinged", generation: 1, ms: 7 }, { t: "lost", generation: 1, now: 50 }],
      { phase: "connecting", dialing: false, retryAt: 1050, pingAt: undefined, latency: undefined },
    ],
    [
      "and dials",
      [loaded, { t: "connected", generation: 1, now: 0 }, { t: "lost", generation: 1, now: 50 }, { t: "tick", now: 1050 }],
      { phase: "connecting", dialing: true, generation: 2 },
    ],
    ["a round trip is shown while connected", [loaded, { t: "connected", generation: 1, now: 0 }, { t: "pinged", generation: 1, ms: 7 }], { latency: 7 }],
    [
      "results of an older attempt are ignored",
      [
        loaded,
        failed(1, 0),
        { t: "visible", now: 1 },
        { t: "connected", generation: 1, now: 2 },
        failed(1, 3, true),
        { t: "lost", generation: 1, now: 4 },
        { t: "pinged", generation: 1, ms: 9 },
      ],
      { phase: "connecting", dialing: true, generation: 2, latency: undefined },
    ],
    [
      "forgetting while dialling ends the attempt",
      [loaded, { t: "forgotten" }, { t: "connected", generation: 1, now: 0 }, { t: "tick", now: 1e9 }],
      { phase: "unpaired", dialing: false, generation: 2, retryAt: undefined },
    ],
    [
      "pairing dials the new computer",
      [
        { t: "loaded", profiles: [] },
        { t: "paired", profile },
      ],
      { phase: "connecting", dialing: true, generation: 2 },
    ],
    [
      "leaving the page ends everything",
      [loaded, { t: "connected", generation: 1, now: 0 }, { t: "leave" }, { t: "tick", now: 1e9 }],
      { dialing: false, generation: 2, pingAt: undefined, retryAt: undefined },
    ],
  ])("%s", (_, events, expected) => {
    expect(run(events)).toMatchObject(expected);
  });

  it("keeps the list across a reconnect and drops it when the computer is forgotten", () => {
    const rows = [{ id: "t1" } as TermRow];
    const listed: PageEvent[] = [loaded, { t: "connected", generation: 1, now: 0 }, { t: "rows", generation: 1, rows }];
    expect(run([...listed, { t: "lost", generation: 1, now: 1 }, { t: "tick", now: 1001 }, { t: "rows", generation: 1, rows: [] }]).rows).toBe(rows);
    expect(run([...listed, { t: "forgotten" }])).toMatchObject({ rows: [], profile: undefined });
  });
});

const row = (id: string, state: string, running = true): TermRow => ({
  id,
  name: id,
  cwd: "",
  folder: "",
  agent: "shell",
  state,
  message: "",
  running,
  dead: !running,
  kind: "",
  answerable: false,
  createdAt: 0,
  chat: "",
  updatedAt: 0,
});

describe("the list by state", () => {
  it("files rows in the order of the sections, each in list order, and leaves empty ones out", () => {
    const filed = fileRows([
      row("a", "idle"),
      row("b", "blocked"),
      row("c", "error"),
      row("d", "working", false),
      row("e", "blocked"),
      row("f", "exited"),
      row("g", "done"),
    ]);
    expect(filed.map(({ section, rows }) => [section, rows.map((r) => r.id)])).toEqual([
      ["blocked", ["b", "e"]],
      ["done", ["g"]],
      ["idle", ["a", "c", "f"]],
      ["exited", ["d"]],
    ]);
  });
});

describe("pairing", () => {
  it.each([
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Version/17.0 Mobile/15E148 Safari/604.1", "iPhone · Safari"],
    ["Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 CriOS/120 Mobile Safari/604.1", "iPad · Safari"],
    ["Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36", "Android · Chrome"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0", "Mac · Edge"],
    ["Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Browser · Firefox"],
    ["curl/8.0", "Browser · Web"],
  ])("names %s as %s", (agent, name) => {
    expect(deviceName(agent)).toBe(name);
  });

  it.each([
    ["#corvanel%3A%2F%2Fpair%3Fv%3D1%26r%3Dx", "corvanel://pair?v=1&r=x"],
    ["#corvanel://pair?v=1", "corvanel://pair?v=1"],
    ["#https%3A%2F%2Fexample", undefined],
    ["#%E0%A4%A", undefined],
    ["", undefined],
  ])("reads the fragment %s as %s", (hash, code) => {
    expect(fragmentCode(hash)).toBe(code);
  });
});

describe("the frame meter", () => {
  it.each<[string, ["out" | "frame", number][], Partial<Figures>]>([
    [
      "counts nothing while no output came",
      [
        ["frame", 0],
        ["frame", 16],
        ["frame", 33],
      ],
      { frames: 0, worstMs: 0 },
    ],
    [
      "counts each gap while output flows",
      [
        ["out", 0],
        ["frame", 1],
        ["out", 10],
        ["frame", 17.4],
        ["frame", 33],
        ["frame", 100],
      ],
      { frames: 3, worstMs: 67, over50: 1 },
    ],
    [
      "starts again after a quiet spell, not counting the quiet as a gap",
      [
        ["out", 0],
        ["frame", 10],
        ["frame", 20],
        ["frame", 400],
        ["out", 1000],
        ["frame", 1010],
        ["frame", 1026],
      ],
      { frames: 2, worstMs: 16, over50: 0 },
    ],
  ])("%s", (_, steps, expected) => {
    const meter = new FrameMeter();
    for (const [what, at] of steps) {
      if (what === "out") meter.output(100, at);
      else meter.frame(at);
    }
    expect(meter.figures()).toMatchObject(expected);
  });

  it("rounds the bytes to whole kilobytes", () => {
    const meter = new FrameMeter();
    meter.output(1536, 0);
    meter.output(1024 * 1024, 1);
    expect(meter.figures().kb).toBe(1026);
  });
});
