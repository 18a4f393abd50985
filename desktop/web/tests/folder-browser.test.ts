// The folder browser's rules: the way up (none at a root, a drive's root with
// its backslash), a subfolder's path in the listed path's own separators,
// and the hidden folders left out.
import { describe, expect, it } from "vitest";

import { intoOf, readListed, shownSubfolders, upOf } from "../src/desk/folder-browser.js";

describe("the way up", () => {
  it.each([
    ["/home/ana/src", "/home/ana", "/home/ana"],
    ["/home", "/", "/"],
    ["/", "", undefined],
    ["C:\\Users", "C:", "C:\\"],
    ["C:\\Users\\ana", "C:\\Users", "C:\\Users"],
    ["C:\\", "", undefined],
  ])("from %s (parent %j) lists %j", (path, parent, up) => {
    expect(upOf({ parent })).toBe(up);
    expect(readListed({ path, parent, dirs: [], home: "/h", more: false })).toEqual({ path, parent, dirs: [] });
  });
});

describe("into a subfolder", () => {
  it.each([
    ["/home/ana", "src", "/home/ana/src"],
    ["/", "etc", "/etc"],
    ["C:\\Users", "ana", "C:\\Users\\ana"],
    ["C:\\", "Users", "C:\\Users"],
    ["\\\\server\\share", "docs", "\\\\server\\share\\docs"],
  ])("%s and %s give %s", (path, name, into) => {
    expect(intoOf({ path }, name)).toBe(into);
  });
});

it("leaves the hidden folders out and keeps the computer's order", () => {
  expect(shownSubfolders({ dirs: ["b", "A", ".git", "c.d", ".config"] })).toEqual(["b", "A", "c.d"]);
});

it.each([[null], [{ path: "/x" }], [{ path: "/x", parent: "/", dirs: "a" }], ["/x"]])("an answer it cannot read (%j) is none", (answer) => {
  expect(readListed(answer)).toBeUndefined();
});
