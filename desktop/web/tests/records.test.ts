// The readers against the computer's own records and against values that
// are missing, mistyped or out of range.
import { describe, expect, it } from "vitest";

import { readAgentSettings, readChatMessage, readChatRow, readChoice, readComputerStatus, readModelList, readTermRows } from "../src/core/records.js";

const parse = (text: string): unknown => JSON.parse(text);

function frozen<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    for (const inner of Object.values(value)) frozen(inner);
    Object.freeze(value);
  }
  return value;
}

describe("the reading conventions", () => {
  // One field of each sort, read through a terminal row.
  const cases: Array<[string, unknown, string, number, boolean]> = [
    ["a text", "7", "7", 7, false],
    ["a number", 7, "7", 7, false],
    ["true", true, "true", 1, true],
    ["false", false, "false", 0, false],
    ["null", null, "", 0, false],
    ["absent", undefined, "", 0, false],
    ["an object", { a: 1 }, "", 0, false],
    ["a list", [3], "", 0, false],
    ["a text that is no number", "x1", "x1", 0, false],
    ["the text true", "true", "true", 0, false],
  ];
  it.each(cases)("reads %s as text, number and flag", (_name, value, asText, asNumber, asFlag) => {
    const [row] = readTermRows([{ name: value, createdAt: value, dead: value }]);
    expect(row?.name).toBe(asText);
    expect(row?.createdAt).toBe(asNumber);
    expect(row?.dead).toBe(asFlag);
  });
});

describe("readTermRows", () => {
  // As the daemon writes a plain shell row and a full agent row.
  const plain =
    '{"agent":"shell","command":"","createdAt":7,"cwd":"/w","dead":false,"exitStatus":-1,' +
    '"id":"a1","liveCwd":"","name":"n","running":false,"status":{"state":"idle","updatedAt":0}}';
  const full =
    '{"agent":"codex","agentSession":"s1","chat":"codex","command":"bash","createdAt":7,"cwd":"/w",' +
    '"dead":false,"exitStatus":0,"id":"a1","lastSession":"s2","lastTopic":"lt","liveCwd":"/w/sub",' +
    '"marked":true,"name":"n","running":true,"status":{"approval":"q1","keys":{"allow":"y","deny":"n"},' +
    '"kind":"permission","msg":"run ls?","options":["yes","no"],"state":"blocked","updatedAt":9},"topic":"tp"}';

  it("reads the daemon's rows", () => {
    expect(readTermRows(parse(`[${plain},${full}]`))).toEqual([
      {
        id: "a1",
        name: "n",
        cwd: "/w",
        folder: "/w",
        agent: "shell",
        state: "idle",
        message: "",
        running: false,
        dead: false,
        kind: "",
        answerable: false,
        createdAt: 7,
        chat: "",
        updatedAt: 0,
      },
      {
        id: "a1",
        name: "n",
        cwd: "/w/sub",
        folder: "/w",
        agent: "codex",
        state: "blocked",
        message: "run ls?",
        running: true,
        dead: false,
        kind: "permission",
        answerable: true,
        createdAt: 7,
        chat: "codex",
        updatedAt: 9,
      },
    ]);
  });

  const rows: Array<[string, Record<string, unknown>, Record<string, unknown>]> = [
    ["running and dead", { running: true, dead: true }, { running: false, dead: true }],
    ["running, not dead", { running: true, dead: false }, { running: true, dead: false }],
    ["running as text", { running: "true" }, { running: false }],
    ["no live folder", { cwd: "/a", liveCwd: "" }, { cwd: "/a", folder: "/a" }],
    ["a live folder", { cwd: "/a", liveCwd: "/a/b" }, { cwd: "/a/b", folder: "/a" }],
    ["keys null", { status: { keys: null } }, { answerable: false }],
    ["keys empty", { status: { keys: [] } }, { answerable: true }],
    ["keys absent", { status: {} }, { answerable: false }],
    ["a status that is a list", { status: [{ state: "working" }] }, { state: "", updatedAt: 0 }],
  ];
  it.each(rows)("reads a row with %s", (_name, given, expected) => {
    expect(readTermRows([given])[0]).toMatchObject(expected);
  });

  it.each([null, undefined, {}, "[]", 3])("reads %j as no rows", (given) => {
    expect(readTermRows(given)).toEqual([]);
  });
});

describe("readComputerStatus", () => {
  it("reads the daemon's status", () => {
    const status = parse(
      '{"version":"0.1.4","relay":{"configured":true,"connected":false,"error":"refused","removed":false},' +
        '"devices":[{"key":"ab","name":"phone","until":0,"here":true},{"key":"cd","name":"tablet","until":99,"here":false}],' +
        '"awake":"working","holding":true}',
    );
    expect(readComputerStatus(status)).toEqual({
      version: "0.1.4",
      relay: { configured: true, connected: false, removed: false, error: "refused" },
      devices: [
        { key: "ab", name: "phone", until: 0, here: true },
        { key: "cd", name: "tablet", until: 99, here: false },
      ],
      awake: "working",
      holding: true,
    });
  });

  it("reads nothing as the defaults", () => {
    expect(readComputerStatus(null)).toEqual({
      version: "",
      relay: { configured: false, connected: false, removed: false, error: "" },
      devices: [],
      awake: "off",
      holding: false,
    });
  });

  it.each([
    ["plugged", "plugged"],
    ["working", "working"],
    ["off", "off"],
    ["Plugged", "off"],
    ["always", "off"],
    [1, "off"],
  ])("reads awake %j as %s", (awake, expected) => {
    expect(readComputerStatus({ awake }).awake).toBe(expected);
  });

  it("reads devices that are not a list as none", () => {
    expect(readComputerStatus({ devices: { key: "ab" } }).devices).toEqual([]);
  });
});

describe("readChatRow and readChoice", () => {
  it.each([
    ["user", "user"],
    ["agent", "agent"],
    ["tool", "tool"],
    ["note", "note"],
    ["system", "note"],
    [undefined, "note"],
  ])("reads kind %j as %s", (kind, expected) => {
    expect(readChatRow({ kind }).kind).toBe(expected);
  });

  it.each([
    ["running", "running"],
    ["ok", "ok"],
    ["failed", "failed"],
    ["done", ""],
    [undefined, ""],
  ])("reads state %j as %j", (state, expected) => {
    expect(readChatRow({ state }).state).toBe(expected);
  });

  it.each([
    [
      ["a.ts", 3, null],
      ["a.ts", "3", ""],
    ],
    ["a.ts", []],
    [undefined, []],
  ])("reads files %j as %j", (files, expected) => {
    expect(readChatRow({ files }).files).toEqual(expected);
  });

  it("reads the daemon's row", () => {
    const row = parse('{"id":"r4","kind":"tool","text":"out","title":"$ ls","state":"ok","files":["a"],"cut":true,"code":"x"}');
    expect(readChatRow(row)).toEqual({
      id: "r4",
      kind: "tool",
      text: "out",
      title: "$ ls",
      state: "ok",
      files: ["a"],
      cut: true,
      code: "x",
    });
  });

  it.each([
    [
      { n: 2, label: "Yes", marked: true },
      { n: 2, label: "Yes", marked: true },
    ],
    [
      { n: "3", label: 4, marked: "true" },
      { n: 3, label: "4", marked: false },
    ],
    [null, { n: 0, label: "", marked: false }],
  ])("reads choice %j", (given, expected) => {
    expect(readChoice(given)).toEqual(expected);
  });
});

describe("readChatMessage", () => {
  it("reads a first page as the daemon writes it", () => {
    const page = parse(
      '{"settings":{"model":"opus"},"history":{"pending":2},"reset":true,"agent":"claude","older":40,' + '"items":[{"id":"u1","kind":"user","text":"hi"}]}',
    );
    expect(readChatMessage(page)).toEqual({
      older: 40,
      history: { pending: 2 },
      reset: true,
      agent: "claude",
      settings: { model: "opus" },
      why: "",
      items: [{ id: "u1", kind: "user", text: "hi", title: "", state: "", files: [], cut: false, code: "" }],
      earlier: false,
      about: "",
      choices: [],
      more: false,
    });
  });

  it.each([
    ['{"none":"no conversation yet","why":"not-yet"}', { none: "no conversation yet", why: "not-yet", items: [] }],
    [
      '{"earlier":true,"history":{"pending":0},"items":[{"id":"a0","kind":"agent","text":"x"}],"older":3}',
      { earlier: true, history: { pending: 0 }, older: 3, items: [{ id: "a0", kind: "agent", text: "x" }] },
    ],
    ['{"earlier":true,"history":{"pending":0},"items":[],"older":0}', { earlier: true, older: 0, items: [] }],
  ])("reads the daemon's page %s", (page, expected) => {
    expect(readChatMessage(parse(page))).toMatchObject(expected);
  });

  it("reads anything but an object as an empty message", () => {
    expect(readChatMessage([1])).toEqual({
      reset: false,
      agent: "",
      why: "",
      items: [],
      earlier: false,
      about: "",
      choices: [],
      more: false,
    });
  });

  it.each([
    [0, 0],
    [40, 40],
    [Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER],
    [2 ** 53, undefined],
    [-1, undefined],
    [1.5, undefined],
    ["40", undefined],
  ])("reads older %j as %j", (older, expected) => {
    expect(readChatMessage({ older }).older).toBe(expected);
  });

  // The texts that may be absent stay absent unless they are texts.
  it.each([
    ["a text", "Working", "Working"],
    ["an empty text", "", ""],
    ["a number", 5, undefined],
    ["null", null, undefined],
  ])("reads none, doing and asks holding %s", (_name, value, expected) => {
    const message = readChatMessage({ none: value, doing: value, asks: value });
    expect([message.none, message.doing, message.asks]).toEqual([expected, expected, expected]);
    expect("none" in message).toBe(expected !== undefined);
  });

  it.each([
    [
      { on: true, secs: 12, verb: "Thinking", tokens: "1.2k" },
      { on: true, secs: 12, verb: "Thinking", tokens: "1.2k" },
    ],
    [{ on: 1 }, { on: false, secs: 0, verb: "", tokens: "" }],
    [[true, 12], undefined],
    [null, undefined],
    ["on", undefined],
  ])("reads turn %j", (turn, expected) => {
    expect(readChatMessage({ turn }).turn).toEqual(expected);
  });

  it("passes history on as it came and reads settings only from an object", () => {
    const history = { search: { request: 3, hits: [] }, extra: [1] };
    const message = readChatMessage({ history, settings: [] });
    expect(message.history).toBe(history);
    expect("settings" in message).toBe(false);
  });

  it("reads a question with its choices", () => {
    const message = readChatMessage(
      parse('{"asks":"Pick one","about":"Which?","choices":[{"n":1,"label":"A","marked":true},{"n":2,"label":"B"}],"more":true}'),
    );
    expect(message).toMatchObject({
      asks: "Pick one",
      about: "Which?",
      choices: [
        { n: 1, label: "A", marked: true },
        { n: 2, label: "B", marked: false },
      ],
      more: true,
    });
  });
});

describe("readAgentSettings", () => {
  const day = 1_767_225_600_000;
  const cases: Array<[string, unknown, Record<string, unknown> | undefined]> = [
    ["null", null, undefined],
    ["a list", [{ model: "opus" }], undefined],
    ["a text", "opus", undefined],
    ["an empty object", {}, {}],
    [
      "the daemon's snapshot",
      parse(
        '{"contextPercent":12.5,"costUsd":0.25,"observedAt":5,"codexTarget":"t1","model":"gpt-5","effort":"high",' +
          '"permission":"on-request","contextDisplay":"12% used","menuId":"m1","menuEffort":"High","menu":"effort",' +
          '"canAdjustEffort":true,"sessionOnly":false,"approvalPrompt":true}',
      ),
      {
        contextPercent: 12.5,
        costUsd: 0.25,
        observedAt: 5,
        codexTarget: "t1",
        model: "gpt-5",
        effort: "high",
        permission: "on-request",
        contextDisplay: "12% used",
        menuId: "m1",
        menuEffort: "High",
        menu: "effort",
        canAdjustEffort: true,
        sessionOnly: false,
        approvalPrompt: true,
      },
    ],
    ["approvalPrompt false", { approvalPrompt: false }, {}],
    ["approvalPrompt as text", { approvalPrompt: "true" }, {}],
    ["blank texts", { model: "  ", effort: "", permission: "\t" }, {}],
    ["texts with blanks around", { model: " opus " }, { model: " opus " }],
    ["a number for a text", { model: 5 }, {}],
    ["contextPercent 100", { contextPercent: 100 }, { contextPercent: 100 }],
    ["contextPercent 100.5", { contextPercent: 100.5 }, {}],
    ["contextPercent 0", { contextPercent: 0 }, { contextPercent: 0 }],
    ["a negative contextPercent", { contextPercent: -1 }, {}],
    ["an infinite cost", { costUsd: Infinity }, {}],
    ["a negative cost", { costUsd: -0.01 }, {}],
    ["a cost as text", { costUsd: "0.5" }, {}],
    ["contextUsed 0 and contextLimit 0", { contextUsed: 0, contextLimit: 0 }, { contextUsed: 0 }],
    ["a broken contextUsed", { contextUsed: 1.5, contextLimit: 1.5 }, {}],
    ["contextUsed past the exact range", { contextUsed: 2 ** 53 }, {}],
    ["a large contextLimit", { contextLimit: 2 ** 53 }, { contextLimit: 2 ** 53 }],
    [
      "contextUpdatedAt with contextUsed",
      { contextUsed: 10, contextUpdatedAt: day, contextAt: day, contextDisplay: "10%" },
      { contextUsed: 10, contextUpdatedAt: day },
    ],
    [
      "contextUpdatedAt without contextUsed",
      { contextUpdatedAt: day, contextAt: day - 1, contextDisplay: "10%" },
      { contextAt: day - 1, contextDisplay: "10%" },
    ],
    ["contextUpdatedAt 0", { contextUsed: 10, contextUpdatedAt: 0, contextAt: day }, { contextUsed: 10, contextAt: day }],
    ["the latest time", { contextUsed: 1, contextUpdatedAt: 8_640_000_000_000_000 }, { contextUsed: 1, contextUpdatedAt: 8_640_000_000_000_000 }],
    ["past the latest time", { contextUsed: 1, contextUpdatedAt: 8_640_000_000_000_001, contextAt: 8_640_000_000_000_001 }, { contextUsed: 1 }],
    ["a contextAt with a fraction", { contextAt: day + 0.5 }, {}],
    ["menu claude-model", { menu: "claude-model", sessionOnly: true }, { menu: "claude-model", sessionOnly: true, canAdjustEffort: false }],
    ["menu model", { menu: "model", sessionOnly: "yes", canAdjustEffort: 1 }, { menu: "model", sessionOnly: false, canAdjustEffort: false }],
    ["an unknown menu", { menu: "permission", sessionOnly: true, canAdjustEffort: true }, {}],
  ];
  it.each(cases)("reads %s", (_name, given, expected) => {
    expect(readAgentSettings(given)).toStrictEqual(expected);
  });
});

describe("readModelList", () => {
  it("reads the daemon's catalogue", () => {
    const answer = parse('[{"efforts":["low","high"],"id":"gpt-5","name":"GPT-5"},{"id":"opus","name":"Opus 4.8"}]');
    expect(readModelList(answer)).toStrictEqual([
      { id: "gpt-5", name: "GPT-5", efforts: ["low", "high"] },
      { id: "opus", name: "Opus 4.8" },
    ]);
  });

  const entries: Array<[string, unknown[], string[]]> = [
    [
      "two entries of one id",
      [
        { id: "a", name: "First" },
        { id: "a", name: "Second" },
      ],
      ["a First"],
    ],
    [
      "ids differing in case",
      [
        { id: "a", name: "One" },
        { id: "A", name: "Two" },
      ],
      ["a One", "A Two"],
    ],
    [
      "a number among the efforts",
      [
        { id: "a", name: "A", efforts: ["low", 2] },
        { id: "b", name: "B" },
      ],
      ["b B"],
    ],
    ["efforts null", [{ id: "a", name: "A", efforts: null }], []],
    ["efforts as one text", [{ id: "a", name: "A", efforts: "low" }], []],
    ["no efforts at all", [{ id: "a", name: "A", efforts: [] }], ["a A"]],
    ["a blank id or name", [{ id: " ", name: "A" }, { id: "b", name: "" }, { id: "c" }], []],
    ["an id that is a number", [{ id: 5, name: "Five" }], []],
    ["entries that are no objects", [null, "a", ["a", "A"]], []],
    [
      "a dropped entry before its id again",
      [
        { id: "a", name: "A", efforts: [1] },
        { id: "a", name: "Again" },
      ],
      ["a Again"],
    ],
  ];
  it.each(entries)("reads %s", (_name, given, expected) => {
    expect(readModelList(given).map((model) => `${model.id} ${model.name}`)).toEqual(expected);
  });

  it.each([null, {}, "[]", { models: [] }])("refuses %j", (given) => {
    expect(() => readModelList(given)).toThrow(new Error("Invalid model list."));
  });
});

describe("every reader", () => {
  const input = frozen(
    parse(
      '{"id":"x","status":{"keys":[]},"relay":{},"devices":[{}],"files":["a"],"items":[{"files":["b"]}],' +
        '"choices":[{}],"settings":{"contextUsed":1,"contextUpdatedAt":5,"contextDisplay":"d"},"efforts":["low"],' +
        '"turn":{"on":true}}',
    ) as Record<string, unknown>,
  );
  const readers: Array<[string, () => unknown]> = [
    ["readTermRows", () => readTermRows([input])],
    ["readComputerStatus", () => readComputerStatus(input)],
    ["readChatRow", () => readChatRow(input)],
    ["readChoice", () => readChoice(input)],
    ["readChatMessage", () => readChatMessage(input)],
    ["readAgentSettings", () => readAgentSettings(input.settings)],
    ["readModelList", () => readModelList([{ id: "a", name: "A", efforts: input.efforts }])],
  ];
  // The input is frozen, so a reader that wrote to it would throw; a list it
  // handed out that is the input's own would throw when pushed to.
  it.each(readers)("%s leaves its input as it was and hands out lists of its own", (_name, read) => {
    const pushEverywhere = (value: unknown): void => {
      if (Array.isArray(value)) {
        value.forEach(pushEverywhere);
        value.push("more");
      } else if (typeof value === "object" && value !== null) {
        Object.values(value).forEach(pushEverywhere);
      }
    };
    expect(() => pushEverywhere(read())).not.toThrow();
  });
});
