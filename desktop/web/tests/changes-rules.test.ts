// @vitest-environment jsdom
// The changes panel's reader and the way it writes what it reads, from the
// panel's edge cases: revisions, cursors, lost connections, polling, the
// plain-text limits, the fence, sizes and the extension table.
import { afterEach, describe, expect, it, vi } from "vitest";

import { type Changes, type TextPage, joinFiles, joinText, readChanges } from "../src/changes/answers.js";
import { type Reader, answered, emptyReader, failed, fetching, nextCursor, poll } from "../src/changes/reader.js";
import { codeBlock, diffLines, fenceOf, languageOf, readCodeBlock, showPlain, sizeText, statusLetter, totals } from "../src/changes/shown.js";

const file = (path: string, more: Partial<Changes["files"][number]> = {}) => ({
  path,
  status: "M",
  added: 1,
  removed: 0,
  binary: false,
  counted: true,
  ...more,
});
const changes = (revision: string | undefined, paths: string[], nextPage?: string): Changes => ({
  root: "/r",
  branch: "main",
  files: paths.map((path) => file(path)),
  more: nextPage !== undefined,
  ...(revision === undefined ? {} : { revision }),
  ...(nextPage === undefined ? {} : { nextPage }),
});
const listed = (reader: Reader<Changes>) => reader.data?.files.map((f) => f.path);
const withData = (data: Changes): Reader<Changes> => ({ ...emptyReader<Changes>(), data });

describe("the paged reader", () => {
  it.each([
    ["a first answer", emptyReader<Changes>(), undefined, changes("r1", ["a"], "r1:1"), ["a"], ""],
    ["a next page of the same revision is appended", withData(changes("r1", ["a"], "r1:1")), "r1:1", changes("r1", ["b"]), ["a", "b"], ""],
    ["a new revision in a next page replaces the merged pages", withData(changes("r1", ["a", "b"], "r1:2")), "r1:2", changes("r2", ["x"]), ["x"], ""],
    ["a poll with a new revision replaces the merged pages", withData(changes("r1", ["a", "b"])), undefined, changes("r2", ["a"]), ["a"], ""],
    ["an answer without a revision replaces", withData(changes("r1", ["a", "b"])), "r1:2", changes(undefined, ["z"]), ["z"], ""],
    [
      "a cursor the computer gives back unchanged stops",
      withData(changes("r1", ["a"], "r1:1")),
      "r1:1",
      changes("r1", ["b"], "r1:1"),
      ["a"],
      "Invalid review cursor",
    ],
  ])("%s", (_, reader, cursor, page, files, error) => {
    const next = answered(fetching(reader), cursor, page, joinFiles);
    expect(listed(next)).toEqual(files);
    expect(next.error).toBe(error);
    expect(next.busy).toBe(false);
  });

  it("after an unchanged cursor the more button has nothing to fetch", () => {
    const stuck = answered(withData(changes("r1", ["a"], "r1:1")), "r1:1", changes("r1", ["b"], "r1:1"), joinFiles);
    expect(nextCursor(stuck)).toBeUndefined();
  });

  it("a poll of the same revision publishes nothing, unless it clears an error", () => {
    const shown = withData(changes("r1", ["a"]));
    expect(answered(shown, undefined, changes("r1", ["a"]), joinFiles)).toBe(shown);
    const erred = { ...shown, error: "The computer did not answer." };
    expect(answered(erred, undefined, changes("r1", ["a"]), joinFiles)).toEqual(shown);
  });

  it.each([
    ["The computer did not answer.", ["a"]],
    ["The connection ended.", ["a"]],
    ["stream closed", ["a"]],
    ["connection lost", ["a"]],
    ["not a git repository", undefined],
  ])("a first page failing with %j keeps the list: %j", (message, files) => {
    const next = failed(withData(changes("r1", ["a"])), undefined, message);
    expect(listed(next)).toEqual(files);
    expect(next.error).toBe(message);
  });

  it("a failed next page keeps the data and the more button retries that page", () => {
    const reader = fetching(withData(changes("r1", ["a"], "r1:1")));
    expect(nextCursor(reader)).toBeUndefined();
    const next = failed(reader, "r1:1", "no such page");
    expect(listed(next)).toEqual(["a"]);
    expect(nextCursor(next)).toBe("r1:1");
  });

  it("joins text pages and lets the last page's fields stand", () => {
    const first: TextPage = { text: "ab", cut: true, revision: "d", nextPage: "d:2" };
    expect(answered(withText(first), "d:2", { text: "cd", cut: false, revision: "d" }, joinText).data).toEqual({ text: "abcd", cut: false, revision: "d" });
  });
});
const withText = (data: TextPage): Reader<TextPage> => ({ ...emptyReader<TextPage>(), data });

describe("polling", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("asks every 3 s and skips while the page is hidden", () => {
    vi.useFakeTimers();
    let state: DocumentVisibilityState = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => state);
    const work = vi.fn();
    const stop = poll(work);
    vi.advanceTimersByTime(2_999);
    expect(work).toHaveBeenCalledTimes(0);
    vi.advanceTimersByTime(1);
    expect(work).toHaveBeenCalledTimes(1);
    state = "hidden";
    vi.advanceTimersByTime(9_000);
    expect(work).toHaveBeenCalledTimes(1);
    state = "visible";
    vi.advanceTimersByTime(3_000);
    expect(work).toHaveBeenCalledTimes(2);
    stop();
    vi.advanceTimersByTime(30_000);
    expect(work).toHaveBeenCalledTimes(2);
  });
});

describe("what the panel writes", () => {
  it("reads a changes answer, an untracked file showing A", () => {
    const read = readChanges({
      root: "/r",
      branch: "",
      files: [{ path: "n.txt", status: "?", added: 2, removed: 0, binary: false, counted: true }],
      more: false,
      revision: "v",
    });
    expect(read).toEqual({ root: "/r", branch: "", files: [file("n.txt", { status: "?", added: 2 })], more: false, revision: "v" });
    expect(statusLetter("?")).toBe("A");
    expect(statusLetter("D")).toBe("D");
  });

  it.each([
    ["summed over the files", [file("a", { added: 3, removed: 1 }), file("b", { added: 2, removed: 4 })], false, "+5 \u22125"],
    ["binary files count nothing", [file("a", { added: 3 }), file("b", { binary: true, counted: false, added: 9 })], false, "+3 \u22120"],
    ["no files", [], false, undefined],
    ["a cut list", [file("a")], true, undefined],
    ["a text file not counted", [file("a"), file("b", { counted: false })], false, undefined],
  ])("totals: %s", (_, files, more, shown) => {
    expect(totals({ root: "/r", branch: "", files, more })).toBe(shown);
  });

  it("takes a diff's lines from its first hunk, each with its kind", () => {
    const diff = "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@ int main()\n keep\n-old\n+new\n@@ -9 +9 @@\n";
    expect(diffLines(diff)).toEqual([
      { kind: "hunk", text: "⋯ int main()" },
      { kind: "same", text: " keep" },
      { kind: "removed", text: "-old" },
      { kind: "added", text: "+new" },
      { kind: "hunk", text: "⋯ " },
    ]);
    expect(diffLines("Binary files a/x and b/x differ\n")).toEqual([]);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [5 * 1_048_576 + 104_858, "5.1 MB"],
  ])("size %d is written %s", (bytes, shown) => {
    expect(sizeText(bytes)).toBe(shown);
  });

  it.each([
    ["a small file", "int x;\n", false],
    ["120000 characters", "abcd\n".repeat(24_000), false],
    ["120001 characters", "ab\n".repeat(40_000) + "c", true],
    ["300000 characters", "x = 1\n".repeat(50_000), true],
    ["a 5000-character line", `a\n${"b".repeat(5_000)}\nc`, false],
    ["a 5001-character line", `a\n${"b".repeat(5_001)}\nc`, true],
    ["a long last line", `a\n${"b".repeat(5_001)}`, true],
  ])("plain text: %s", (_, text, plain) => {
    expect(showPlain(text)).toBe(plain);
  });

  it.each([
    ["no backticks", "x", "```"],
    ["a short run", "a `b` c", "```"],
    ["three in a row", "```js\nx\n```", "````"],
    ["the longest of several runs", "`` ````` ``", "``````"],
  ])("the fence of a text with %s", (_, text, fence) => {
    expect(fenceOf(text)).toBe(fence);
    // The block gives back the text whole, whatever runs it holds.
    expect(readCodeBlock(codeBlock(text, "ts"))).toEqual({ language: "ts", text });
  });

  it.each([
    ["main.h", "c"],
    ["x.HPP", "cpp"],
    ["a/b.hh", "cpp"],
    [".zshrc.zsh", "bash"],
    ["ci.yml", "yaml"],
    ["index.HTML", "xml"],
    ["page.htm", "xml"],
    ["logo.svg", "xml"],
    ["setup.cfg", "ini"],
    ["Cargo.toml", "ini"],
    ["fix.patch", "diff"],
    ["q.gql", "graphql"],
    ["m.vb", "vbnet"],
    ["v.m", "objectivec"],
    ["v.mm", "objectivec"],
    ["x.wasm", "wasm"],
    ["app.TSX", "typescript"],
    ["README", undefined],
    ["notes.txt", undefined],
    ["x.constructor", undefined],
    ["dir.d/Makefile", undefined],
  ])("%s is highlighted as %s", (path, language) => {
    expect(languageOf(path)).toBe(language);
  });
});
