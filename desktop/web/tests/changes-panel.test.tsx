// @vitest-environment jsdom
// The changes panel against a scripted client: the entries as the list
// shows them, a dropped connection under a kept list, paging and its stop,
// the diff and file views, the team viewer's notice and the edge's drag.
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { ChangesPanel, type PanelClient } from "../src/changes/panel.js";
import type { FilePage } from "../src/core/client.js";
import type { DeskOp } from "../src/model/layout.js";
import { type ViewRecord, emptyView } from "../src/view/view.js";
import { rootPerTest } from "./support/react-root.js";

type Answer = unknown | Error;
const answer = (value: Answer): Promise<never> => (value instanceof Error ? Promise.reject(value) : Promise.resolve(value as never));

class ScriptedClient implements PanelClient {
  changesAnswers: Answer[] = [];
  asked: (string | undefined)[] = [];
  diffAnswer: Answer = { text: "", cut: false };
  fileAnswer: Answer = { path: "", text: "", cut: false, binary: false, size: 0 };
  filesAsked: string[] = [];
  constructor(readonly teamRole: PanelClient["teamRole"] = undefined) {}
  changes(_term: string, cursor?: string): Promise<unknown> {
    this.asked.push(cursor);
    return answer(this.changesAnswers.length > 1 ? this.changesAnswers.shift() : this.changesAnswers[0]);
  }
  diff(): Promise<unknown> {
    return answer(this.diffAnswer);
  }
  file(_term: string, path: string): Promise<FilePage> {
    this.filesAsked.push(path);
    return answer(this.fileAnswer);
  }
}

const entry = (path: string, status: string, more: Record<string, unknown> = {}) => ({
  path,
  status,
  added: 2,
  removed: 1,
  binary: false,
  counted: true,
  ...more,
});
const listAnswer = (files: unknown[], more: Record<string, unknown> = {}) => ({ root: "/repo", branch: "main", files, more: false, revision: "r1", ...more });

const mount = rootPerTest();
const ops: DeskOp[] = [];
const viewWith = (right: Partial<ViewRecord["right"]> = {}): ViewRecord => ({ ...emptyView(), right: { open: true, width: 380, ...right } });

async function show(client: ScriptedClient | undefined, view = viewWith(), term: string | null = "t1") {
  await act(async () => mount.react.render(<ChangesPanel view={view} run={(op) => ops.push(op)} term={term ?? undefined} clientOf={() => client} />));
}
const settle = () => act(async () => {});
const $ = (selector: string) => mount.root.querySelector<HTMLElement>(selector);
const rows = () => Array.from(mount.root.querySelectorAll(".change-row"), (row) => row.textContent);

beforeEach(() => {
  ops.length = 0;
});

describe("the list", () => {
  it("shows each file with its letter, name, folder and counts, and the totals", async () => {
    const client = new ScriptedClient();
    client.changesAnswers = [
      listAnswer([entry("src/a.ts", "M"), entry("new.txt", "?", { removed: 0 }), entry("logo.png", "M", { binary: true, counted: false })]),
    ];
    await show(client);
    expect($(".panel-head")!.textContent).toContain("main");
    expect($(".panel-head .counts")!.textContent).toBe("+4 \u22121");
    expect(rows()).toEqual(["Ma.tssrc+2 \u22121", "Anew.txt+2 \u22120", "Mlogo.png"]);
  });

  it.each([
    ["a modified file", entry("a.ts", "M"), true, true],
    ["a deleted file", entry("gone.ts", "D"), false, true],
    ["a binary file", entry("x.bin", "M", { binary: true }), false, false],
  ])("an opened entry of %s: Open %s, diff %s", async (_, file, openable, diffed) => {
    const client = new ScriptedClient();
    client.changesAnswers = [listAnswer([file])];
    client.diffAnswer = { text: "diff --git a/x b/x\n@@ -1 +1 @@ fn\n-old\n+new\n", cut: false, revision: "d" };
    await show(client);
    await act(async () => $(".change-row")!.click());
    expect($(".open-file") !== null).toBe(openable);
    expect(Array.from(mount.root.querySelectorAll(".diff-line"), (line) => `${line.className}:${line.textContent}`)).toEqual(
      diffed ? ["diff-line hunk:⋯ fn", "diff-line removed:-old", "diff-line added:+new"] : [],
    );
    if (!diffed) expect($(".change.open")!.textContent).toContain("Binary file");
  });

  it("keeps the list under the error when the connection drops, and clears the error when it answers again", async () => {
    vi.useFakeTimers();
    const client = new ScriptedClient();
    client.changesAnswers = [listAnswer([entry("a.ts", "M")]), new Error("The computer did not answer."), listAnswer([entry("a.ts", "M")])];
    await show(client);
    await act(async () => vi.advanceTimersByTime(3_000));
    expect($(".panel-notice.why")!.textContent).toBe("The computer did not answer.");
    expect(rows()).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(3_000));
    expect($(".panel-notice.why")).toBeNull();
    expect(rows()).toHaveLength(1);
  });

  it.each([
    ["not a git repository", listAnswer([]), "This folder is not a git repository."],
    ["an empty list", listAnswer([]), "No changes."],
    ["a cut list", listAnswer([entry("a", "M"), entry("b", "M")], { more: true }), "Only the first 2 files are shown. Check git status for the full list."],
  ])("%s", async (what, list, notice) => {
    const client = new ScriptedClient();
    client.changesAnswers = [what.includes("git") ? new Error("fatal: not a git repository (or any of the parent directories): .git") : list];
    await show(client);
    expect($(".panel-notice")!.textContent).toBe(notice);
  });

  it("pages on the more button and stops on a cursor that comes back unchanged", async () => {
    const client = new ScriptedClient();
    client.changesAnswers = [
      listAnswer([entry("a", "M")], { more: true, nextPage: "r1:1" }),
      listAnswer([entry("b", "M")], { more: true, nextPage: "r1:2" }),
      listAnswer([entry("c", "M")], { more: true, nextPage: "r1:2" }),
    ];
    await show(client);
    await act(async () => $(".more")!.click());
    expect(rows().map((row) => row!.slice(1, 2))).toEqual(["a", "b"]);
    await act(async () => $(".more")!.click());
    expect(client.asked).toEqual([undefined, "r1:1", "r1:2"]);
    expect($(".panel-notice.why")!.textContent).toBe("Invalid review cursor");
    expect($(".more")).toBeNull();
  });

  it("another terminal closes the expanded entry and the opened file", async () => {
    const client = new ScriptedClient();
    client.changesAnswers = [listAnswer([entry("a.ts", "M")])];
    await show(client);
    await act(async () => $(".change-row")!.click());
    expect($(".change.open")).not.toBeNull();
    await show(client, viewWith(), "t2");
    expect($(".change.open")).toBeNull();
    await act(async () => $(".change-row")!.click());
    await act(async () => $(".open-file")!.click());
    expect($(".file-body")).not.toBeNull();
    await show(client, viewWith(), "t1");
    expect($(".file-body")).toBeNull();
    expect($(".change-row")).not.toBeNull();
  });

  it("without a terminal says so and asks nothing", async () => {
    const client = new ScriptedClient();
    await show(client, viewWith(), null);
    expect($(".panel-notice")!.textContent).toBe("Open a terminal to see its changes.");
    expect(client.asked).toEqual([]);
  });
});

describe("the file view", () => {
  it("opens from the list by its mount.root's path, highlighted, and goes back", async () => {
    const client = new ScriptedClient();
    client.changesAnswers = [listAnswer([entry("src/a.ts", "M")])];
    client.fileAnswer = { path: "/repo/src/a.ts", text: "const a = 1;\n", cut: false, binary: false, size: 13, revision: "f" };
    await show(client);
    await act(async () => $(".change-row")!.click());
    await act(async () => $(".open-file")!.click());
    expect(client.filesAsked).toEqual(["/repo/src/a.ts"]);
    expect($(".panel-head .title")!.getAttribute("title")).toBe("/repo/src/a.ts");
    expect($(".file-body code.language-typescript .hljs-keyword")!.textContent).toBe("const");
    await act(async () => $(".back")!.click());
    expect(rows()).toHaveLength(1);
  });

  it.each([
    ["a cut file", { text: "abc", cut: true, binary: false, size: 3_500_000 }, "Only the start is shown (3.3 MB in all)"],
    ["a binary file", { text: "", cut: false, binary: true, size: 10 }, "Binary file"],
  ])("%s", async (_, page, shown) => {
    const client = new ScriptedClient();
    client.fileAnswer = { path: "/repo/x", ...page };
    await show(client, viewWith({ file: { term: "t1", path: "/repo/x" } }));
    expect($(".file-body")!.textContent).toContain(shown);
  });

  it("shows 300000 characters plain", async () => {
    const client = new ScriptedClient();
    client.fileAnswer = { path: "/repo/big.ts", text: "let x = 1;\n".repeat(27_273), cut: false, binary: false, size: 300_003 };
    await show(client, viewWith({ file: { term: "t1", path: "/repo/big.ts" } }));
    expect($(".file-body pre.plain")).not.toBeNull();
    expect(mount.root.querySelector(".file-body span")).toBeNull();
  });

  it("a file the conversation asked for goes back by clearing it from the view", async () => {
    const client = new ScriptedClient();
    await show(client, viewWith({ file: { term: "t1", path: "/repo/x" } }));
    await act(async () => $(".back")!.click());
    expect(ops).toEqual([{ op: "closeFile" }]);
  });
});

it("a team viewer sees the heading, a close button and the notice only", async () => {
  const client = new ScriptedClient("viewer");
  await show(client);
  expect($(".changes-panel")!.textContent).toBe("ChangesThis team computer is view only.");
  expect(client.asked).toEqual([]);
  await act(async () => $(".panel-head .tool")!.click());
  expect(ops).toEqual([{ op: "toggleRight" }]);
});

it("dragging the left edge sets the width from the window's right edge", async () => {
  await show(new ScriptedClient());
  const edge = $(".panel-edge")!;
  edge.setPointerCapture = () => {};
  edge.hasPointerCapture = () => true;
  await settle();
  await act(async () => {
    edge.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, pointerId: 1 }));
    edge.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, pointerId: 1, clientX: window.innerWidth - 500 }));
  });
  expect(ops).toEqual([{ op: "rightWidth", width: 500 }]);
});
