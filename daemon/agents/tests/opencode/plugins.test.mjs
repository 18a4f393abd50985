// The status plug-ins as opencode loads them, against a stand-in of the
// daemon's hook socket on a private path. OPENCODE_PLUGIN_ONE and
// OPENCODE_PLUGIN_TWO name the built plug-in files.
import { test, mock, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const ONE = process.env.OPENCODE_PLUGIN_ONE;
const TWO = process.env.OPENCODE_PLUGIN_TWO;
let loads = 0;
let folder;
let attempts;
let servers;
const createConnection = net.createConnection;

// Each load is a fresh module with its own queue, reading the environment.
async function load(file, term) {
  if (term === undefined) delete process.env.CORVANEL_TERM;
  else process.env.CORVANEL_TERM = term;
  process.env.CORVANEL_SOCK = path.join(folder, "hook.sock");
  return import(pathToFileURL(file).href + "?load=" + ++loads);
}

// Resolves once `done()` holds, checking after each turn of the event loop
// (Date is mocked; performance.now is not).
async function until(done, what) {
  const give_up = performance.now() + 20000;
  while (!done()) {
    if (performance.now() > give_up) assert.fail("gave up waiting for " + what);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// The daemon's side: every line read, and the connections it took.
function listen() {
  const lines = [];
  const conns = [];
  const server = net.createServer((socket) => {
    conns.push(socket);
    let rest = "";
    socket.on("data", (chunk) => {
      rest += chunk;
      const parts = rest.split("\n");
      rest = parts.pop();
      lines.push(...parts);
    });
    socket.on("error", () => {});
  });
  servers.push({ server, conns });
  return new Promise((resolve) =>
    server.listen(path.join(folder, "hook.sock"), () => resolve({ lines, conns, server })),
  );
}

beforeEach(() => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvanel-plugin-"));
  attempts = [];
  servers = [];
  net.createConnection = (...args) => {
    const socket = createConnection(...args);
    const attempt = { failed: false, closed: false };
    socket.once("error", () => (attempt.failed = true));
    socket.once("close", () => (attempt.closed = true));
    attempts.push(attempt);
    return socket;
  };
  mock.timers.enable({ apis: ["setInterval", "Date"], now: 5000000 });
});

afterEach(async () => {
  mock.timers.reset();
  net.createConnection = createConnection;
  for (const { server, conns } of servers) {
    for (const socket of conns) socket.destroy();
    server.close();
  }
  fs.rmSync(folder, { recursive: true, force: true });
});

const idle = (n) => ({ type: "session.idle", properties: { sessionID: "s" + n } });

test("without CORVANEL_TERM the plug-ins send nothing and connect nowhere", async () => {
  const one = await load(ONE, "");
  assert.deepEqual(await one.CorvanelStatus({}), {});
  const two = await load(TWO, undefined);
  let subscribed = false;
  const ctx = { event: { subscribe: () => ((subscribed = true), []) } };
  assert.equal(await two.default.setup(ctx), undefined);
  assert.equal(two.default.id, "corvanel-status");
  assert.equal(subscribed, false);
  assert.equal(attempts.length, 0);
});

test("with the daemon away 200 lines wait and arrive in order at a later tick; the timer then stops", async () => {
  const one = await load(ONE, "t1");
  const hooks = await one.CorvanelStatus({});
  for (let n = 0; n < 250; n++) await hooks.event({ event: idle(n) });
  assert.equal(attempts.length, 1);
  await until(() => attempts[0].failed, "the first attempt to fail");

  const daemon = await listen();
  mock.timers.tick(1100);
  await until(() => daemon.lines.length === 200, "the queued lines");
  assert.equal(attempts.length, 2);
  const first = daemon.lines[0];
  assert.equal(first, JSON.stringify({ agent: "opencode", term: "t1", event: idle(0) }));
  assert.deepEqual(
    daemon.lines.map((line) => JSON.parse(line).event.properties.sessionID),
    Array.from({ length: 200 }, (_, n) => "s" + n),
  );

  // Delivered: the next tick finds the queue empty and stops the timer, so
  // a lost connection is not tried again until another event comes.
  mock.timers.tick(1100);
  daemon.conns[0].destroy();
  await until(() => attempts[1].closed, "the plug-in to see the close");
  mock.timers.tick(5000);
  assert.equal(attempts.length, 2);

  await hooks.event({ event: idle(300) });
  assert.equal(attempts.length, 3);
  await until(() => daemon.lines.length === 201, "the next line");
  assert.equal(JSON.parse(daemon.lines[200]).event.properties.sessionID, "s300");
});

test("events less than a second apart without a connection make one attempt", async () => {
  const one = await load(ONE, "t2");
  const hooks = await one.CorvanelStatus({});
  await hooks.event({ event: idle(1) });
  await until(() => attempts[0]?.failed, "the attempt to fail");
  mock.timers.tick(999);
  await hooks.event({ event: idle(2) });
  assert.equal(attempts.length, 1);
  const daemon = await listen();
  mock.timers.tick(101);
  assert.equal(attempts.length, 2);
  await until(() => daemon.lines.length === 2, "both lines");
});

test("opencode 1 forwards its listed events, and of the parts only text", async () => {
  const daemon = await listen();
  const one = await load(ONE, "t3");
  const hooks = await one.CorvanelStatus({});
  const part = (type) => ({ type: "message.part.updated", properties: { part: { type, text: "x" } } });
  await hooks.event({ event: part("tool") });
  await hooks.event({ event: part("reasoning") });
  await hooks.event({ event: { type: "session.compacted", properties: {} } });
  await hooks.event({ event: null });
  await hooks.event({});
  await hooks.event();
  await hooks.event({ event: { type: "permission.asked", properties: { id: "p1" } } });
  await hooks.event({ event: part("text") });
  await until(() => daemon.lines.length === 2, "the two forwarded lines");
  assert.deepEqual(
    daemon.lines.map((line) => JSON.parse(line).event.type),
    ["permission.asked", "message.part.updated"],
  );
  assert.equal(JSON.parse(daemon.lines[1]).event.properties.part.type, "text");
});

test("opencode 2 forwards an event given to two folder set-ups once", async () => {
  const daemon = await listen();
  const two = await load(TWO, "t4");
  const events = [
    { id: "e1", type: "session.execution.started", data: { sessionID: "s" } },
    { id: "e2", type: "session.status", data: {} },
    null,
    { id: "e3", type: "session.execution.succeeded", data: { sessionID: "s" } },
  ];
  const asked = [];
  let finished = 0;
  const context = (list) => ({
    event: {
      subscribe(options) {
        asked.push(options);
        return (async function* () {
          yield* list;
          finished++;
        })();
      },
    },
  });
  const stopA = await two.default.setup(context(events));
  const stopB = await two.default.setup(context(events));
  await until(() => finished === 2, "both subscriptions to run out");
  // Lines of one connection arrive in order: once a later event is in,
  // every earlier one is.
  await two.default.setup(context([{ id: "last", type: "form.cancelled", data: {} }]));
  await until(() => daemon.lines.some((line) => JSON.parse(line).event.id === "last"), "the last line");
  assert.deepEqual(
    daemon.lines.map((line) => JSON.parse(line).event.id),
    ["e1", "e3", "last"],
  );
  assert.ok(asked[0].types.includes("form.created") && !asked[0].types.includes("session.status"));
  assert.equal(asked[0].signal.aborted, false);
  stopA();
  assert.equal(asked[0].signal.aborted, true);
  assert.equal(asked[1].signal.aborted, false);
  stopB();
});

test("a failing subscription does not reach opencode", async () => {
  const two = await load(TWO, "t5");
  const stop = await two.default.setup({ event: { subscribe: () => Promise.reject(new Error("gone")) } });
  assert.equal(typeof stop, "function");
  const broken = await two.default.setup({});
  assert.equal(typeof broken, "function");
});
