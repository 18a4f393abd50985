// @vitest-environment jsdom
// The Watch view and the asking bar: the tile order and wide tiles, the
// columns, the next asker wrapping, who the allow action reaches, the bar's
// summary, the SGR excerpt (16, 256 and true colour, reverse, escapes
// dropped), the screen read every 1.5 s or 9 s for finished tiles, and the
// bar hiding an answered asker at once and bringing it back on a failure.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";

import type { Asks } from "../src/core/client.js";
import type { DeskRow } from "../src/model/cache.js";
import { themes } from "../src/looks/themes.js";
import { AskingBar, type AskingBarProps } from "../src/watch/asking-bar.js";
import { type Palette, colour256, excerptFontSize, excerptLines } from "../src/watch/sgr.js";
import { type AllowPlace, allowRoute, askers, barSummary, nextAsker, screenDelay, tileFlex, tileGrid } from "../src/watch/watch-rules.js";
import { WatchView, type WatchRequests } from "../src/watch/watch-view.js";
import { rootPerTest } from "./support/react-root.js";

let made = 0;
function row(state: string, over: Partial<DeskRow> = {}): DeskRow {
  made += 1;
  return {
    id: `t${made}`,
    name: `term ${made}`,
    cwd: "/home/dev/project",
    folder: "/home/dev/project",
    agent: "claude",
    state,
    message: "",
    running: true,
    dead: false,
    kind: state === "blocked" ? "permission" : "",
    answerable: state === "blocked",
    createdAt: made,
    chat: "",
    updatedAt: 1_000 + made,
    ...over,
  };
}

describe("tiles", () => {
  it.each([
    ["one blocked, three working: the blocked tile is wide", ["blocked", "working", "working", "working"], [true, false, false, false], 2],
    ["two blocked, two working: none is wide", ["blocked", "blocked", "working", "working"], [false, false, false, false], 2],
    ["two blocked, three others: both are wide", ["blocked", "blocked", "done", "error", "working"], [true, true, false, false, false], 3],
    ["one blocked alone is not wide", ["blocked"], [false], 1],
    ["idle and ended terminals get no tile", ["idle", "working", "ended"], [false], 1],
  ])("%s", (_, states, wide, columns) => {
    const rows = states.map((state) => (state === "ended" ? row("working", { running: false }) : row(state)));
    const grid = tileGrid(rows);
    expect(grid.tiles.map((tile) => tile.wide)).toEqual(wide);
    expect(grid.columns).toBe(columns);
  });

  it("blocked tiles come first, oldest first, then failed, finished and working in row order", () => {
    const [working, done, late, error, early] = [
      row("working"),
      row("done"),
      row("blocked", { updatedAt: 9_000 }),
      row("error"),
      row("blocked", { updatedAt: 5 }),
    ];
    expect(tileGrid([working, done, late, error, early]).tiles.map((tile) => tile.row.id)).toEqual([early, late, error, done, working].map((r) => r!.id));
  });

  it.each([
    [false, 2, "0.5 1 calc(50% - 12px)"],
    [true, 2, "1 1 calc(100% - 12px)"],
    [true, 3, "0.6666666666666666 1 calc(66.66666666666666% - 12px)"],
    [true, 1, "2 1 calc(100% - 12px)"],
  ])("a tile wide %s of %i columns grows by its share", (wide, columns, flex) => {
    expect(tileFlex(wide, columns)).toBe(flex);
  });

  it.each([
    ["done", 9_000],
    ["error", 9_000],
    ["working", 1_500],
    ["blocked", 1_500],
  ] as const)("a %s tile reads its screen again after %i ms", (state, ms) => {
    expect(screenDelay(state)).toBe(ms);
  });
});

describe("askers", () => {
  const [a, b, c] = [row("blocked", { updatedAt: 30 }), row("blocked", { updatedAt: 10 }), row("blocked", { updatedAt: 20 })];
  const list = askers([a!, b!, c!, row("working")], undefined);

  it("are the blocked rows, oldest first, without the one just answered until its prompt changes", () => {
    expect(list.map((r) => r.id)).toEqual([b!.id, c!.id, a!.id]);
    expect(askers([a!, b!, c!], { id: b!.id, updatedAt: 10 }).map((r) => r.id)).toEqual([c!.id, a!.id]);
    expect(askers([a!, { ...b!, updatedAt: 40 }, c!], { id: b!.id, updatedAt: 10 }).map((r) => r.id)).toEqual([c!.id, a!.id, b!.id]);
  });

  it.each([
    ["from the first, the second", 0, 1],
    ["from the last, wraps to the first", 2, 0],
    ["from a pane with no asker, the first", undefined, 0],
  ])("next-asking %s", (_, from, to) => {
    expect(nextAsker(list, from === undefined ? "elsewhere" : list[from]!.id)?.id).toBe(list[to]!.id);
  });

  it("next-asking with nobody asking opens nothing", () => {
    expect(nextAsker([], undefined)).toBeUndefined();
  });

  const place: AllowPlace = { focusedTerm: undefined, hidden: false, readOnly: false, cardTakes: false, watchShown: true, firstAsker: "t1" };
  it.each<[string, Partial<AllowPlace>, string]>([
    ["the Watch view shown: the bar", {}, "bar"],
    ["a pane showing the first asker: the bar", { watchShown: false, focusedTerm: "t1" }, "bar"],
    ["a pane showing another terminal: nothing", { watchShown: false, focusedTerm: "t9" }, "nothing"],
    ["a card on the focused pane: the card", { watchShown: false, focusedTerm: "t9", cardTakes: true }, "card"],
    ["the focused terminal hidden by the filter: nothing", { focusedTerm: "t1", hidden: true, cardTakes: true }, "nothing"],
    ["its computer read-only: nothing", { focusedTerm: "t1", readOnly: true }, "nothing"],
    ["nobody asking: nothing", { firstAsker: undefined }, "nothing"],
  ])("allow with %s", (_, over, route) => {
    expect(allowRoute({ ...place, ...over })).toBe(route);
  });

  it.each([
    ["no computer running", { running: false, known: false, rows: [] }, "off"],
    ["lists not known yet", { running: true, known: false, rows: [] }, "connecting"],
    ["nothing to count", { running: true, known: true, rows: [row("idle")] }, "quiet"],
    ["counts", { running: true, known: true, rows: [row("working"), row("done"), row("working"), row("error")] }, "1 failed · 2 working · 1 finished"],
  ])("the bar's summary with %s", (_, list, said) => {
    const summary = barSummary(list);
    expect(
      summary.key === "counts"
        ? summary.counts.map(({ key, n }) => `${n} ${{ nError: "failed", nWorking: "working", nDone: "finished" }[key]}`).join(" · ")
        : summary.key,
    ).toBe(said);
  });
});

describe("the excerpt", () => {
  const palette: Palette = themes[0]!;
  const spans = (screen: string) => excerptLines(screen, palette);

  it.each([
    [196, "rgb(255, 0, 0)"],
    [16, "rgb(0, 0, 0)"],
    [21, "rgb(0, 0, 255)"],
    [110, "rgb(135, 175, 215)"],
    [231, "rgb(255, 255, 255)"],
    [232, "rgb(8, 8, 8)"],
    [255, "rgb(238, 238, 238)"],
    [1, palette.first16[1]],
    [9, palette.first16[9]],
  ])("256-colour %i is %s", (n, colour) => {
    expect(colour256(n, palette)).toBe(colour);
  });

  it.each([
    ["38;5;196", { color: "rgb(255, 0, 0)" }],
    ["31", { color: palette.first16[1] }],
    ["94", { color: palette.first16[12] }],
    ["42", { background: palette.first16[2] }],
    ["103", { background: palette.first16[11] }],
    ["48;5;232", { background: "rgb(8, 8, 8)" }],
    ["38;2;10;20;30", { color: "rgb(10, 20, 30)" }],
    ["38:2:10:20:30", { color: "rgb(10, 20, 30)" }],
    ["1;2;3;4", { bold: true, dim: true, italic: true, underline: true }],
    ["1;2;22", {}],
    ["3;4;23;24", {}],
    ["31;39", {}],
    ["58;5;196", {}],
    ["58;2;1;2;3;1", { bold: true }],
    ["31;0", {}],
    ["", {}],
    ["7", { color: palette.bg, background: palette.fg }],
    ["7;31;42", { color: palette.first16[2], background: palette.first16[1] }],
    ["7;27", {}],
  ])("SGR %j styles X as %j", (params, style) => {
    expect(spans(`\x1b[${params}mX`)).toEqual([[{ text: "X", style }]]);
  });

  it("drops other escapes and control characters, keeps lines and carries the pen across them", () => {
    expect(spans("\x1b[2J\x1b[H\x1b]0;a title\x07A\x1b[?25l\rB\x07\x1b(B\n\x1b[31mred\nstill\x1b[0m plain\tx")).toEqual([
      [{ text: "AB", style: {} }],
      [{ text: "red", style: { color: palette.first16[1] } }],
      [
        { text: "still", style: { color: palette.first16[1] } },
        { text: " plainx", style: {} },
      ],
    ]);
  });

  it.each([
    ["a short line fits at the largest", 1_000, 10, 12.5],
    ["40 characters at least", 300, 10, (300 - 24) / 40 / 0.6],
    ["the longest line", 400, 70, (400 - 24) / 70 / 0.6],
    ["never below 7", 200, 200, 7],
  ])("the font size: %s", (_, width, length, size) => {
    expect(excerptFontSize(width, [[{ text: "x".repeat(length), style: {} }], [{ text: "y", style: {} }]])).toBeCloseTo(size, 6);
  });
});

// The components in jsdom on fake timers, with a client whose answers the test sets.
const mount = rootPerTest({ fakeTimers: { now: 1_000_000 }, focused: true });

const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

function fakeClient() {
  const client = {
    readOnly: false,
    teamRole: undefined,
    asks: vi.fn(async (term: string): Promise<Asks> => ({ about: `Run make in ${term}?`, all: true, asked: Number(term.slice(1)) + 1_000, mark: `m-${term}` })),
    answer: vi.fn(async (): Promise<unknown> => null),
    choose: vi.fn(async (): Promise<unknown> => null),
    screen: vi.fn(async (term: string): Promise<string> => `\x1b[1mscreen of ${term}\x1b[0m`),
    seen: vi.fn(async (): Promise<unknown> => null),
  };
  return client satisfies WatchRequests;
}

describe("the Watch view", () => {
  it("reads a working tile's screen every 1.5 s and a finished one's every 9 s; seen marks a finished one", async () => {
    const client = fakeClient();
    const [working, done, idle] = [row("working"), row("done", { message: "All done." }), row("idle")];
    const open = vi.fn();
    await act(async () =>
      mount.react.render(<WatchView rows={[working, done, idle]} known place={() => ({ client, name: "This computer" })} open={open} newTerminal={() => {}} />),
    );
    const reads = (term: string) => client.screen.mock.calls.filter(([asked]) => asked === term).length;
    expect([reads(working.id), reads(done.id)]).toEqual([1, 1]);
    await wait(9_000);
    expect([reads(working.id), reads(done.id)]).toEqual([7, 2]);
    expect(reads(idle.id)).toBe(0);
    expect(mount.root.querySelector(`.tile[data-term="${working.id}"] .tile-screen`)?.textContent).toBe(`screen of ${working.id}`);
    expect(mount.root.querySelector<HTMLElement>(`.tile[data-term="${working.id}"] .tile-screen span`)?.style.fontWeight).toBe("700");
    const seen = Array.from(mount.root.querySelectorAll<HTMLButtonElement>(`.tile[data-term="${done.id}"] button`)).find((b) => b.textContent === "Seen")!;
    await act(async () => seen.click());
    expect(client.seen).toHaveBeenCalledWith(done.id);
    expect(open).not.toHaveBeenCalled();
    await act(async () => mount.root.querySelector<HTMLButtonElement>(`.watch-idle button[data-term="${idle.id}"]`)!.click());
    expect(open).toHaveBeenCalledWith(idle.id);
  });

  it.each([
    [true, "No terminals yet. Start one to watch it here."],
    [false, "Nothing to watch yet."],
  ])("with no tiles and the list known %s says %s", async (known, said) => {
    await act(async () =>
      mount.react.render(<WatchView rows={[]} known={known} place={() => ({ client: undefined, name: "" })} open={() => {}} newTerminal={() => {}} />),
    );
    expect(mount.root.querySelector(".watch-empty")?.textContent).toContain(said);
  });
});

describe("the asking bar", () => {
  async function showBar(rows: DeskRow[], client: WatchRequests) {
    const props: AskingBarProps = {
      list: { rows, running: true, known: true },
      place: () => ({ client, name: "This computer" }),
      open: vi.fn(),
      takesAllow: true,
      allowRef: { current: undefined },
      onFirst: vi.fn(),
    };
    await act(async () => mount.react.render(<AskingBar {...props} />));
    return props;
  }
  const press = (label: string) =>
    act(async () =>
      Array.from(mount.root.querySelectorAll("button"))
        .find((b) => b.textContent?.startsWith(label))!
        .click(),
    );
  const shownAsker = () => mount.root.querySelector(".asking-bar")?.getAttribute("data-term");

  it("shows the oldest asker; an answered one goes at once and the next shows", async () => {
    const client = fakeClient();
    const [first, second] = [row("blocked"), row("blocked")];
    await showBar([second!, first!].reverse(), client);
    expect(shownAsker()).toBe(first!.id);
    expect(mount.root.textContent).toContain("1 more");
    await wait(600);
    await press("Allow");
    expect(client.answer).toHaveBeenCalledWith(first!.id, true, first!.updatedAt, `m-${first!.id}`);
    expect(shownAsker()).toBe(second!.id);
    expect(mount.root.querySelector(".bar-result")?.textContent).toBe(`Allowed · ${first!.name}`);
    await wait(1_400);
    expect(mount.root.querySelector(".bar-result")).toBeNull();
  });

  it("an answer that fails brings the asker back with its error for 5 s", async () => {
    const client = fakeClient();
    client.answer.mockRejectedValue(new Error("nothing to answer: the terminal is no longer asking that"));
    const asker = row("blocked");
    await showBar([asker], client);
    await wait(600);
    await press("Deny");
    expect(shownAsker()).toBe(asker.id);
    expect(mount.root.querySelector(".bar-result")?.textContent).toBe("This request has changed.");
    await wait(4_999);
    expect(mount.root.querySelector(".bar-result")).not.toBeNull();
    await wait(1);
    expect(mount.root.querySelector(".bar-result")).toBeNull();
  });

  it("the allow action takes the same dwell as the button; a look asker opens its terminal", async () => {
    const client = fakeClient();
    const asker = row("blocked");
    const props = await showBar([asker], client);
    await act(async () => props.allowRef.current?.());
    expect(client.answer).not.toHaveBeenCalled();
    await wait(600);
    await act(async () => props.allowRef.current?.());
    expect(client.answer).toHaveBeenCalledTimes(1);
    const look = row("blocked", { answerable: false });
    const shown = await showBar([look], client);
    expect(mount.root.textContent).toContain("Look");
    await act(async () => shown.allowRef.current?.());
    expect(shown.open).toHaveBeenCalledWith(look.id);
  });
});
