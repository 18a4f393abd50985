// The computer client's rules on a small fake computer that gives what the
// real daemon cannot: team greetings, odd answers, pieces past the limit,
// silence. Identifiers and the piece joiner are checked as tables.
import { afterEach, describe, expect, it, vi } from "vitest";

import { ComputerClient, mergeRelays, teamRoleOf } from "../src/core/client.js";
import { remotePrefix, stripPrefix } from "../src/core/terminal-id.js";
import { MAX_JOINED, PieceJoiner, requestText } from "../src/core/control.js";
import { FakeComputer, type FakeStream, type Request } from "./support/fake-computer.js";

afterEach(() => {
  vi.useRealTimers();
});

async function greeted(hello: Request = {}): Promise<{ computer: FakeComputer; client: ComputerClient }> {
  const { computer, session } = await FakeComputer.start(hello);
  return { computer, client: await ComputerClient.over(session) };
}

const lostOf = (client: ComputerClient): { reason: string } => {
  const lost = { reason: "" };
  client.onLost((reason) => (lost.reason = reason));
  return lost;
};

const piece = (text: string): Uint8Array => new Uint8Array([1, ...new TextEncoder().encode(text)]);

describe("the greeting", () => {
  const viewer = { team: true, permission: "viewer", readOnly: true };
  const operator = { team: true, permission: "operator" };
  const cases: Array<[string, Request, Partial<ComputerClient> | string]> = [
    ["a plain computer", { queue: true, long: true }, { readOnly: false, teamRole: undefined, supportsQueue: true }],
    ["a read-only connection", { queue: true, readOnly: true }, { readOnly: true, teamRole: undefined, supportsQueue: false }],
    ["an operator on a team computer", { ...operator, queue: true }, { readOnly: false, teamRole: "operator", supportsQueue: false }],
    ["a viewer on a team computer", viewer, { readOnly: true, teamRole: "viewer", supportsQueue: false }],
    ["a viewer that is not read only", { ...viewer, readOnly: false }, "team_access_lost"],
    ["an operator that is read only", { ...operator, readOnly: true }, "team_access_lost"],
    ["a role of another word", { team: true, permission: "owner" }, "team_access_lost"],
    ["a team computer that names no role", { team: true, readOnly: true }, "team_access_lost"],
  ];
  it.each(cases)("%s", async (_name, hello, outcome) => {
    const { session } = await FakeComputer.start(hello);
    const greeting = ComputerClient.over(session);
    if (typeof outcome === "string") {
      await expect(greeting).rejects.toThrow(new Error(outcome));
      expect(session.over).toBe(true);
    } else {
      expect(await greeting).toMatchObject(outcome);
      expect(session.over).toBe(false);
    }
  });

  it("reads the name, agents and relays with their defaults", async () => {
    expect(await greeted()).toMatchObject({ client: { hostName: "computer", agents: [], relays: [] } });
    const { client } = await greeted({ host: "box", agents: ["shell", 7], relays: ["wss://a", "", "wss://b", "wss://a"] });
    expect(client).toMatchObject({ hostName: "box", agents: ["shell", "7"], relays: ["wss://a", "wss://b"] });
    expect(mergeRelays("wss://b", ["wss://a", "wss://b"])).toEqual(["wss://b", "wss://a"]);
  });

  it("marks the session for long requests only when the greeting says long", async () => {
    for (const long of [false, true]) {
      const { computer, client } = await greeted(long ? { long } : {});
      computer.on("rename", (_request, stream) => stream.answer(null));
      const name = "é".repeat(30_000);
      const renamed = client.rename("t1", name);
      if (long) {
        await renamed;
        expect(computer.requests("rename")).toEqual([{ name, term: "t1", id: 1, op: "rename", parts: true }]);
      } else {
        await expect(renamed).rejects.toThrow("Update Corvanel on the computer to send a message this long.");
        await computer.until(() => computer.streams[1]?.closedByPage === true);
        expect(computer.requests("rename")).toEqual([]);
      }
    }
  });
});

describe("identifiers", () => {
  const strips: Array<[string, string, string | undefined]> = [
    ["", "t1", "t1"],
    ["", "remote:pc:t1", undefined],
    ["", "", undefined],
    ["remote:pc:", "remote:pc:t1", "t1"],
    ["remote:pc:", "remote:other:t1", undefined],
    ["remote:pc:", "remote:pc:", undefined],
    ["remote:pc:", "t1", undefined],
  ];
  it.each(strips)("stripPrefix(%j, %j)", (prefix, id, left) => {
    if (left === undefined) expect(() => stripPrefix(prefix, id)).toThrow(new Error("The terminal does not belong to this computer."));
    else expect(stripPrefix(prefix, id)).toBe(left);
  });

  it.each([
    ["", ""],
    ["pc-1", "remote:pc-1:"],
    ["pc 1/é:x", "remote:pc%201%2F%C3%A9%3Ax:"],
  ])("remotePrefix(%j) is %j", (id, prefix) => {
    expect(remotePrefix(id)).toBe(prefix);
  });

  it.each([
    ["pc-1", undefined],
    ["team.acme.pc.x.viewer", "viewer"],
    ["team.acme.pc.x.operator", "operator"],
    ["team.acme.pc.x.owner", "Invalid team computer."],
    ["team.acme.pc.x", "Invalid team computer."],
  ])("teamRoleOf(%j)", (id, role) => {
    if (role?.startsWith("Invalid")) expect(() => teamRoleOf(id)).toThrow(new Error(role));
    else expect(teamRoleOf(id)).toBe(role);
  });
});

describe("onComputer", () => {
  const team = (role: string): Request => ({ team: true, permission: role, readOnly: role === "viewer" });
  const cases: Array<[string, Request, string, string, boolean]> = [
    ["a computer of no team", {}, "pc-1", "remote:pc-1:", false],
    ["an operator's team computer", team("operator"), "team.a.pc.x.operator", "remote:team.a.pc.x.operator:", false],
    ["a viewer's team computer", team("viewer"), "team.a.pc.x.viewer", "remote:team.a.pc.x.viewer:", false],
    ["a viewer's id on an operator's greeting", team("operator"), "team.a.pc.x.viewer", "team_access_lost", true],
    ["a plain id on a team greeting", team("operator"), "pc-1", "team_access_lost", true],
    ["a team id on a plain greeting", {}, "team.a.pc.x.operator", "team_access_lost", true],
    ["a team id of another word", {}, "team.a.pc.x.owner", "Invalid team computer.", false],
    ["an empty id", {}, "", "Expected a new remote connection.", false],
  ];
  it.each(cases)("%s", async (_name, hello, id, outcome, closes) => {
    const { client } = await greeted(hello);
    if (outcome.startsWith("remote:")) expect(client.onComputer(id).prefix).toBe(outcome);
    else expect(() => client.onComputer(id)).toThrow(new Error(outcome));
    expect(client.session.over).toBe(closes);
  });

  it("is set once, puts the prefix on listed ids and takes it off sent ones", async () => {
    const { computer, client } = await greeted();
    client.onComputer("pc-1");
    expect(() => client.onComputer("pc-2")).toThrow(new Error("Expected a new remote connection."));
    computer.on("list", (_request, stream) => stream.answer([{ id: "t1" }]));
    computer.on("create", (_request, stream) => stream.answer({ id: "t2" }));
    computer.on("kill", (_request, stream) => stream.answer(null));
    expect((await client.list()).map((row) => row.id)).toEqual(["remote:pc-1:t1"]);
    expect(await client.create("shell", "/tmp", 80, 24)).toBe("remote:pc-1:t2");
    await client.kill("remote:pc-1:t1");
    expect(computer.requests("kill")[0]).toMatchObject({ term: "t1" });
    await expect(client.kill("t1")).rejects.toThrow("The terminal does not belong to this computer.");
    expect(computer.requests("kill").length).toBe(1);
  });
});

describe("the read-only rule", () => {
  const viewer = { team: true, permission: "viewer", readOnly: true };
  const cases: Array<[string, Request, (client: ComputerClient) => Promise<unknown>, boolean]> = [
    ["screen is sent to a viewer's computer", viewer, (c) => c.screen("t1"), true],
    ["asks is sent to a viewer's computer", viewer, (c) => c.asks("t1"), true],
    ["file is refused on a viewer's computer", viewer, (c) => c.file("t1", "a.txt"), false],
    ["rename is refused on a viewer's computer", viewer, (c) => c.rename("t1", "x"), false],
    ["say is refused on a viewer's computer", viewer, (c) => c.say("t1", "hi", "o1"), false],
    ["answer is refused on a viewer's computer", viewer, (c) => c.answer("t1", true, 5, "k"), false],
    ["models are refused on a read-only computer", { readOnly: true }, (c) => c.models("claude"), false],
    ["create is refused on a read-only computer", { readOnly: true }, (c) => c.create("shell", "/", 80, 24), false],
    ["conversations are refused for a viewer", viewer, (c) => c.conversations(), false],
    ["a conversation page is refused for a viewer", viewer, (c) => c.conversationsPage(), false],
    ["dirs are refused for a viewer", viewer, (c) => c.dirs("/"), false],
    ["conversations are sent on a read-only computer of no team", { readOnly: true }, (c) => c.conversations(), true],
  ];
  it.each(cases)("%s", async (_name, hello, call, sent) => {
    const { computer, client } = await greeted(hello);
    for (const op of ["screen", "asks", "conversations"]) computer.on(op, (_request, stream) => stream.answer("x"));
    const streams = computer.streams.length;
    if (sent) await call(client);
    else await expect(call(client)).rejects.toThrow(new Error("This computer is read only."));
    expect(computer.streams.length).toBe(streams + (sent ? 1 : 0));
  });
});

describe("answers", () => {
  it("passes over an answer with re 2 and an event before the answer with re 1", async () => {
    const { computer, client } = await greeted();
    computer.on("list", (_request, stream) => {
      stream.send({ re: 2, ok: true, data: [{ id: "wrong" }] });
      stream.send({ ev: "terms", complete: true, terms: [{ id: "event" }] });
      stream.answer([{ id: "t1" }]);
    });
    expect((await client.list()).map((row) => row.id)).toEqual(["t1"]);
  });

  const failures: Array<[string, (stream: FakeStream) => void, string | RegExp]> = [
    ["the daemon's error text, unchanged", (s) => s.fail("no such terminal: t1"), "no such terminal: t1"],
    ["a refusal without a text", (s) => s.fail(), "request failed"],
    ["a stream closed before the answer", (s) => s.close(), "The connection ended."],
    ["a stream reset before the answer", (s) => s.reset("gone"), "The connection ended."],
    ["a reply that is not JSON", (s) => s.send(new TextEncoder().encode("{oops")), /JSON/],
    ["a reply that is not UTF-8", (s) => s.send(new Uint8Array([0x7b, 0xff, 0x7d])), /encoded data was not valid/],
  ];
  it.each(failures)("fails on %s", async (_name, reply, message) => {
    const { computer, client } = await greeted();
    computer.on("seen", (_request, stream) => reply(stream));
    await expect(client.seen("t1")).rejects.toThrow(message);
  });

  it("joins an answer's pieces, even with a character cut between them", async () => {
    const { computer, client } = await greeted();
    const text = JSON.stringify({ re: 1, ok: true, data: "ä€𝄞" });
    const bytes = new TextEncoder().encode(text);
    computer.on("screen", (_request, stream) => {
      let at = 0;
      for (; at + 3 < bytes.length; at += 3) stream.send(new Uint8Array([1, ...bytes.subarray(at, at + 3)]));
      stream.send(bytes.subarray(at));
    });
    expect(await client.screen("t1")).toBe("ä€𝄞");
  });

  it("fails an answer past 16 MiB with the connection's end and resets its stream", async () => {
    const { computer, client } = await greeted();
    const chunk = "x".repeat(59_999);
    computer.on("changes", (_request, stream) => {
      for (let held = 0; held <= MAX_JOINED; held += chunk.length) stream.send(piece(chunk));
      stream.send(new TextEncoder().encode('{"re":1,"ok":true}'));
    });
    await expect(client.changes("t1")).rejects.toThrow(new Error("The connection ended."));
    await computer.until(() => computer.streams.at(-1)!.resetBy !== undefined);
    expect(computer.streams.at(-1)!.resetBy).toBe("answer too long");
    expect(client.session.over).toBe(false);
  });

  it("gives up after the limit of one wait with no answer, and closes the stream", async () => {
    const { computer, client } = await greeted();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const seen = client.seen("t1");
    const failed = expect(seen).rejects.toThrow(new Error("The computer did not answer."));
    await computer.until(() => computer.requests("seen").length === 1);
    await vi.advanceTimersByTimeAsync(9_999);
    // A piece resets the wait: the limit is per wait, not per answer.
    computer.streams.at(-1)!.send(piece('{"re":1,'));
    await vi.advanceTimersByTimeAsync(9_999);
    expect(computer.streams.at(-1)!.closedByPage).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await failed;
    await computer.until(() => computer.streams.at(-1)!.closedByPage);
  });
});

describe("the piece joiner", () => {
  it("gives nothing for pieces and the parsed whole at the end, then starts afresh", () => {
    const joiner = new PieceJoiner();
    expect(joiner.take(piece('{"a":'))).toBeUndefined();
    expect(joiner.take(new TextEncoder().encode("1}"))).toEqual({ value: { a: 1 } });
    expect(joiner.take(new TextEncoder().encode("[2]"))).toEqual({ value: [2] });
  });

  it("holds 16 MiB and not a byte more", () => {
    const joiner = new PieceJoiner();
    const slice = new Uint8Array(1 + 1_048_576).fill(0x20);
    slice[0] = 1;
    for (let i = 0; i < 15; i++) joiner.take(slice);
    const last = new Uint8Array(1_048_576).fill(0x20);
    last[last.length - 1] = 0x30;
    expect(joiner.take(last)).toEqual({ value: 0 });
    for (let i = 0; i < 16; i++) joiner.take(slice);
    expect(() => joiner.take(new Uint8Array([0x30]))).toThrow(new Error("The connection ended."));
  });
});

describe("operations", () => {
  type Case = [string, Request, (c: ComputerClient) => Promise<unknown>, unknown, unknown, Request | undefined];
  // name, greeting, call, data answered, result (or {error}), fields the computer got (nothing: no request)
  const error = (text: string): { error: string } => ({ error: text });
  const cases: Case[] = [
    ["agentsNow reads texts", {}, (c) => c.agentsNow(), ["shell", 3], ["shell", "3"], { op: "agents" }],
    ["agentsNow gives none for a non-list", {}, (c) => c.agentsNow(), {}, [], { op: "agents" }],
    [
      "models keep the first of an id",
      {},
      (c) => c.models("claude"),
      [
        { id: "a", name: "A" },
        { id: "a", name: "B" },
      ],
      [{ id: "a", name: "A" }],
      { agent: "claude" },
    ],
    ["models refuse a non-list", {}, (c) => c.models("claude"), {}, error("Invalid model list."), { op: "models" }],
    ["codexSettings needs all three", {}, (c) => c.codexSettings("t1", "t", "", "high"), undefined, error("Incomplete Codex settings."), undefined],
    [
      "codexSettings sends them",
      {},
      (c) => c.codexSettings("t1", "t", "m", "high"),
      null,
      undefined,
      { op: "codex-settings", target: "t", model: "m", effort: "high", term: "t1" },
    ],
    [
      "create sends a plain create",
      {},
      (c) => c.create("shell", "/tmp", 80, 24),
      { id: 9 },
      "9",
      { op: "create", agent: "shell", cwd: "/tmp", name: "", cols: 80, rows: 24, resume: "" },
    ],
    [
      "create with a model is configured",
      {},
      (c) => c.create("claude", "/tmp", 80, 24, "", { model: "opus" }),
      { id: "t9" },
      "t9",
      { op: "create-configured", model: "opus" },
    ],
    [
      "fork sends the row",
      {},
      (c) => c.fork("t1", "claude", { id: "r4", text: "hi" }),
      { id: "t5" },
      "t5",
      { agent: "claude", anchor: "r4", text: "hi", cols: 100, rows: 30, term: "t1" },
    ],
    [
      "fork needs a terminal back",
      {},
      (c) => c.fork("t1", "claude", { id: "r4", text: "hi" }),
      { id: "" },
      error("No terminal returned for this fork."),
      { op: "fork" },
    ],
    [
      "answer needs a prompt above 0",
      {},
      (c) => c.answer("t1", true, 0, "m"),
      undefined,
      error("The terminal is no longer asking that. Open it to read the current request."),
      undefined,
    ],
    [
      "answer needs an exact prompt number",
      {},
      (c) => c.answer("t1", true, 2 ** 53, "m"),
      undefined,
      error("The terminal is no longer asking that. Open it to read the current request."),
      undefined,
    ],
    [
      "answer needs a mark",
      {},
      (c) => c.answer("t1", true, 5, ""),
      undefined,
      error("The terminal is no longer asking that. Open it to read the current request."),
      undefined,
    ],
    ["answer sends the prompt", {}, (c) => c.answer("t1", false, 5, "k"), null, null, { allow: false, asked: 5, mark: "k", term: "t1" }],
    ["asks is whole only with a mark", {}, (c) => c.asks("t1"), { about: "x", all: true }, { about: "x", all: false, asked: 0, mark: "" }, { op: "asks" }],
    ["asks with a mark", {}, (c) => c.asks("t1"), { all: true, asked: 7, mark: "k" }, { about: "", all: true, asked: 7, mark: "k" }, { op: "asks" }],
    ["screen is text", {}, (c) => c.screen("t1"), "$ ", "$ ", { op: "screen" }],
    ["login already signed in", {}, (c) => c.login("t1", "claude"), { in: true }, undefined, { agent: "claude", allow: false, term: "t1" }],
    ["login gives the sign-in terminal", {}, (c) => c.login("t1", "claude", true), { term: "t2" }, "t2", { allow: true }],
    ["login refuses the asking terminal", {}, (c) => c.login("t1", "claude"), { term: "t1" }, error("Invalid sign-in terminal."), { op: "login" }],
    ["login refuses an id with a colon", {}, (c) => c.login("t1", "claude"), { term: "a:b" }, error("Invalid sign-in terminal."), { op: "login" }],
    ["login refuses no id", {}, (c) => c.login("t1", "claude"), {}, error("Invalid sign-in terminal."), { op: "login" }],
    [
      "loginStep reads the step",
      {},
      (c) => c.loginStep("t1"),
      { url: "u", end: "in", asks: true },
      { url: "u", code: "", asks: true, end: "in", said: "" },
      { op: "login-step" },
    ],
    ["loginStep refuses another end", {}, (c) => c.loginStep("t1"), { end: "maybe" }, error("Invalid sign-in step."), { op: "login-step" }],
    ["loginCode sends it trimmed", {}, (c) => c.loginCode("t1", "  ab-12\n"), null, null, { text: "ab-12", term: "t1" }],
    ["loginCode refuses a blank inside", {}, (c) => c.loginCode("t1", "ab 12"), undefined, error("Invalid sign-in code."), undefined],
    ["loginCode refuses nothing", {}, (c) => c.loginCode("t1", "   "), undefined, error("Invalid sign-in code."), undefined],
    ["loginCode refuses 4,001 characters", {}, (c) => c.loginCode("t1", "x".repeat(4_001)), undefined, error("Invalid sign-in code."), undefined],
    ["loginCode refuses what is not ASCII", {}, (c) => c.loginCode("t1", "é"), undefined, error("Invalid sign-in code."), undefined],
    [
      "ports keep whole ports in range",
      {},
      (c) => c.ports("t1"),
      [{ port: 80, program: "p", page: true }, { port: 0 }, { port: 65_536 }, { port: 1.5 }, { port: "81" }, { port: 65_535, page: "yes" }],
      [
        { port: 80, program: "p", title: "", page: true },
        { port: 65_535, program: "", title: "", page: false },
      ],
      { op: "ports" },
    ],
    ["ports refuse a non-list", {}, (c) => c.ports("t1"), {}, error("Invalid web server list."), { op: "ports" }],
    ["a conversation list of old is limited", {}, (c) => c.conversationsPage(), [1, 2], { items: [1, 2], limited: true }, { pastCursor: "" }],
    [
      "a conversation page gives its next cursor",
      {},
      (c) => c.conversationsPage("c1"),
      { items: [1], next: "c2" },
      { items: [1], next: "c2", limited: false },
      { pastCursor: "c1" },
    ],
    [
      "a conversation page drops a next that is not text",
      {},
      (c) => c.conversationsPage(),
      { items: [], next: 5 },
      { items: [], limited: false },
      { op: "conversations" },
    ],
    ["a conversation page needs its items", {}, (c) => c.conversationsPage(), { items: {} }, error("Invalid conversation list."), { op: "conversations" }],
    [
      "file reads its page",
      {},
      (c) => c.file("t1", "a.txt", "r0"),
      { path: "a.txt", text: "x", cut: true, size: 3, revision: "r1", nextPage: 4 },
      { path: "a.txt", text: "x", cut: true, binary: false, size: 3, revision: "r1" },
      { path: "a.txt", reviewCursor: "r0", term: "t1" },
    ],
    ["changes leave out an absent cursor", {}, (c) => c.changes("t1"), { files: [] }, { files: [] }, { term: "t1", id: 1, op: "changes", parts: true }],
    ["say gives nothing when sent", {}, (c) => c.say("t1", "hi", "o1"), { sent: true }, "", { text: "hi", once: "o1", term: "t1" }],
    ["say gives why not", {}, (c) => c.say("t1", "hi", "o1"), { why: "draft" }, "draft", { op: "say" }],
    ["queue needs a computer that offers it", {}, (c) => c.queue("t1", "list"), undefined, error("This connection cannot manage a queue."), undefined],
    [
      "queue gives the answer as JSON text",
      { queue: true },
      (c) => c.queue("t1", "add", "o1", "hi"),
      { n: 1 },
      '{"n":1}',
      { action: "add", once: "o1", text: "hi", paths: "", revision: "", term: "t1" },
    ],
    [
      "focusModel presses model-focus",
      {},
      (c) => c.focusModel("t1", { n: 3, label: "Opus" }, "m1"),
      null,
      null,
      { op: "press", key: "model-focus", choice: 3, label: "Opus", menuId: "m1", term: "t1" },
    ],
    ["choose sends the choice", {}, (c) => c.choose("t1", 2, "Yes", "m1"), null, null, { op: "choose", choice: 2, label: "Yes", menuId: "m1" }],
  ];
  it.each(cases)("%s", async (_name, hello, call, data, result, fields) => {
    const { computer, client } = await greeted(hello);
    const ops = [
      "agents",
      "models",
      "codex-settings",
      "create",
      "create-configured",
      "fork",
      "answer",
      "asks",
      "screen",
      "login",
      "login-step",
      "login-code",
      "ports",
      "conversations",
      "file",
      "changes",
      "say",
      "queue",
      "press",
      "choose",
    ];
    for (const op of ops) computer.on(op, (_request, stream) => stream.answer(data));
    const streams = computer.streams.length;
    const outcome = call(client);
    if (isError(result)) await expect(outcome).rejects.toThrow(new Error(result.error));
    else expect(await outcome).toEqual(result);
    if (fields === undefined) {
      expect(computer.streams.length).toBe(streams);
    } else {
      const sent = computer.received.at(-1)!.request;
      expect(sent).toMatchObject(fields);
      if ("parts" in fields) expect(sent).toEqual(fields);
    }
  });

  it("writes the operation's fields first, then term, id, op and parts", async () => {
    const { computer, client } = await greeted();
    computer.on("rename", (_request, stream) => stream.answer(null));
    await client.rename("t1", "build");
    expect(Object.keys(computer.requests("rename")[0]!)).toEqual(["name", "term", "id", "op", "parts"]);
    expect(requestText("list", {})).toBe('{"id":1,"op":"list","parts":true}');
  });
});

function isError(value: unknown): value is { error: string } {
  return typeof value === "object" && value !== null && Object.keys(value).length === 1 && "error" in value;
}

describe("the terminal-list watch", () => {
  const listed = (computer: FakeComputer): number => computer.requests("list").length;

  it("asks again on an incomplete terms event only once its list request is answered", async () => {
    const { computer, client } = await greeted();
    const got: Array<[string[], boolean]> = [];
    client.watch((rows, complete) => got.push([rows.map((r) => r.id), complete]));
    await computer.until(() => listed(computer) === 1);
    const stream = computer.streams.at(-1)!;
    expect(stream.meta).toEqual({ kind: "control" });
    stream.send({ ev: "terms", complete: false, terms: [{ id: "dropped" }] });
    stream.answer([{ id: "t1" }]);
    await computer.until(() => got.length === 1);
    expect(listed(computer)).toBe(1);
    stream.send({ ev: "terms", complete: false });
    await computer.until(() => listed(computer) === 2);
    stream.send({ ev: "terms", complete: true, terms: [{ id: "t2" }] });
    stream.send({ ev: "other" });
    stream.answer([]);
    await computer.until(() => got.length === 3);
    expect(got).toEqual([
      [["t1"], false],
      [["t2"], true],
      [[], false],
    ]);
    expect(client.session.over).toBe(false);
  });

  const faults: Array<[string, (stream: FakeStream) => void]> = [
    ["a refused list", (s) => s.fail("busy")],
    ["a row without an id", (s) => s.answer([{ id: "t1" }, { name: "x" }])],
    ["a list that is not a list", (s) => s.send({ ev: "terms", complete: true, terms: {} })],
    ["the stream's end", (s) => s.close()],
  ];
  it.each(faults)("closes the session on %s", async (_name, fault) => {
    const { computer, client } = await greeted();
    const lost = lostOf(client);
    const got: string[][] = [];
    client.watch((rows) => got.push(rows.map((r) => r.id)));
    await computer.until(() => listed(computer) === 1);
    fault(computer.streams.at(-1)!);
    await computer.until(() => client.session.over);
    expect(lost.reason).toBe("closed");
    expect(got).toEqual([]);
  });

  it("is replaced by a later watch without closing the session", async () => {
    const { computer, client } = await greeted();
    client.watch(() => {});
    await computer.until(() => listed(computer) === 1);
    const first = computer.streams.at(-1)!;
    client.watch(() => {});
    await computer.until(() => listed(computer) === 2 && first.closedByPage);
    expect(client.watching).not.toBe(undefined);
    expect(client.session.over).toBe(false);
  });

  it("closes the session when the list request hears nothing for 20 s; a piece re-arms the watchdog", async () => {
    const { computer, client } = await greeted();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    client.watch(() => {});
    await computer.until(() => listed(computer) === 1);
    await vi.advanceTimersByTimeAsync(15_000);
    computer.streams.at(-1)!.send(piece("["));
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(19_000);
    expect(client.session.over).toBe(false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(client.session.over).toBe(true);
  });
});

describe("the status feed", () => {
  it("completes with the first status and hands on later ones", async () => {
    const { computer, client } = await greeted();
    computer.on("local", (_request, stream) => stream.answer({ version: "1.2", awake: "working", devices: [{ key: "k", here: true }] }));
    const later: string[] = [];
    const first = await client.local((status) => later.push(status.awake));
    expect(first).toMatchObject({ version: "1.2", awake: "working", holding: false, devices: [{ key: "k", name: "", until: 0, here: true }] });
    expect(computer.received.at(-1)!.request).toEqual({ id: 1, op: "local" });
    const stream = computer.streams.at(-1)!;
    stream.send({ ev: "local", local: { awake: "plugged" } });
    stream.answer({ awake: "bogus" });
    await computer.until(() => later.length === 2);
    expect(later).toEqual(["plugged", "off"]);
  });

  it.each([
    ["gives old for a daemon that answers ok false", (s: FakeStream) => s.fail("unknown op"), "old"],
    ["fails with the reason of a reset", (s: FakeStream) => s.reset("only on this computer"), new Error("only on this computer")],
    ["fails with connection closed on a close", (s: FakeStream) => s.close(), new Error("connection closed")],
  ])("%s", async (_name, reply, outcome) => {
    const { computer, client } = await greeted();
    computer.on("local", (_request, stream) => reply(stream));
    if (outcome instanceof Error) await expect(client.local(() => {})).rejects.toThrow(outcome);
    else expect(await client.local(() => {})).toBe(outcome);
  });
});
