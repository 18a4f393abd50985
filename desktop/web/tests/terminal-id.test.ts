// Terminal ids of this computer and of other computers: each computer's
// prefix, the computer an id names, and which ids belong to a prefix.
import { describe, expect, it } from "vitest";

import { belongsTo, hostOf, isRemote, remotePrefix } from "../src/core/terminal-id.js";

describe("terminal ids", () => {
  it.each([
    ["this computer", "", ""],
    ["a plain id", "c1", "remote:c1:"],
    ["a team computer", "team.t1.h1.u1.viewer", "remote:team.t1.h1.u1.viewer:"],
    ["an id with the separator, a per cent sign and blanks", "a:b %c", "remote:a%3Ab%20%25c:"],
  ])("%s: the prefix of %j is %j, and its ids name it again", (_, computer, prefix) => {
    expect(remotePrefix(computer)).toBe(prefix);
    const id = `${prefix}t:9`;
    expect(hostOf(id)).toBe(computer);
    expect(isRemote(id)).toBe(computer !== "");
    expect(belongsTo(prefix, id)).toBe(true);
  });

  it.each([
    ["this computer's id to this computer", "", "t1", true],
    ["another computer's id not to this computer", "", "remote:c1:t1", false],
    ["its own id to a computer", "remote:c1:", "remote:c1:t1", true],
    ["a computer whose id starts alike not to another", "remote:c1:", "remote:c10:t1", false],
    ["this computer's id not to another computer", "remote:c1:", "t1", false],
  ])("gives %s", (_, prefix, id, belongs) => {
    expect(belongsTo(prefix, id)).toBe(belongs);
  });

  it.each([
    ["an id without a computer", "t1"],
    ["an id that only begins like a remote one", "remote:c1"],
  ])("reads %s as this computer's", (_, id) => {
    expect(hostOf(id)).toBe("");
  });
});
