// The window tests' page: the three primitives of the bridge's wire, kept
// as plain as the wire, and the session link over a pipe, so that WebDriver
// scripts drive the real bridge through window.t.
import { LinkModule } from "./link.js";
import { wrapPipe } from "./carriers.js";

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const channels = new Map();
let lastChannel = 0;
const events = [];
let eventWaiters = [];

function base64Bytes(text) {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

function wake(state) {
  const waiters = state.waiters;
  state.waiters = [];
  for (const w of waiters) w();
}

/** A new channel: its argument text and what arrived on it, in index order. */
function channel() {
  const n = ++lastChannel;
  const state = { n, next: 0, early: new Map(), messages: [], lengths: [], ended: false, waiters: [],
    onMessage: undefined };
  channels.set(n, state);
  return { text: `__CHANNEL__:${n}`, state };
}

window.__corvanel = {
  deliver(n, index, kind, data) {
    const state = channels.get(n);
    if (!state) return;
    state.early.set(index, { kind, data });
    while (state.early.has(state.next)) {
      const m = state.early.get(state.next);
      state.early.delete(state.next);
      state.next++;
      if (m.kind === "end") {
        state.ended = true;
        channels.delete(n);
      } else {
        const value = m.kind === "bytes" ? base64Bytes(m.data) : JSON.parse(m.data);
        state.lengths.push(m.kind === "bytes" ? value.length : -1);
        if (state.onMessage) state.onMessage(value);
        else state.messages.push(value);
      }
    }
    wake(state);
  },
  event(name, payload) {
    events.push({ name, payload: JSON.parse(payload) });
    const waiters = eventWaiters;
    eventWaiters = [];
    for (const w of waiters) w();
  },
};

function failed(reply) {
  return reply !== null && typeof reply === "object" && !Array.isArray(reply) && Object.keys(reply).length === 1 &&
    "__err" in reply;
}

async function call(cmd, args = {}) {
  const reply = await window.webkit.messageHandlers.corvanel.postMessage({ cmd, args });
  if (failed(reply)) throw reply.__err;
  return reply;
}

async function post(name, headers, bytes) {
  const response = await fetch(`/__ipc/${name}`, { method: "POST", headers, body: bytes });
  const reply = await response.json();
  if (failed(reply)) throw reply.__err;
  return reply;
}

const send = (pipe, bytes) => post("local_send", { pipe: String(pipe) }, bytes);

/** Resolves once `ready()` holds for the channel's state. */
function until(state, ready) {
  return new Promise((resolve) => {
    const check = () => (ready() ? resolve() : state.waiters.push(check));
    check();
  });
}

function untilEvents(count) {
  return new Promise((resolve) => {
    const check = () => (events.length >= count ? resolve(events.slice()) : eventWaiters.push(check));
    check();
  });
}

/**
 * A pipe with the session link on it, its handshake done: `open` makes the
 * pipe for a bytes channel and gives its number and the key to greet.
 */
async function linkOver(open) {
  const module = await LinkModule.load(await (await fetch("corvanel_wasm.wasm")).arrayBuffer());
  const bytes = channel();
  const { pipe, hostKey } = await open(bytes.text);
  const link = module.makeLink(module.newDeviceKey(), hostKey, "direct", "direct", new Uint8Array());
  const native = { write: (data) => send(pipe, data), close: () => {}, onBytes: undefined, onEnd: undefined };
  const carrier = wrapPipe(native);
  bytes.state.onMessage = (data) => (data.length === 0 ? native.onEnd?.("ended") : native.onBytes?.(data));
  for (const early of bytes.state.messages.splice(0)) bytes.state.onMessage(early);
  const incoming = [];
  let arrived;
  carrier.onMessage = (m) => {
    incoming.push(m);
    arrived?.();
  };
  carrier.onClose = () => arrived?.();
  const next = async () => {
    while (incoming.length === 0) {
      if (carrier.why !== undefined) throw new Error(`the pipe ended: ${carrier.why}`);
      await new Promise((resolve) => (arrived = resolve));
    }
    return incoming.shift();
  };
  const flush = () => {
    for (let m = link.outgoing(); m; m = link.outgoing()) carrier.send(m);
  };
  carrier.send(link.hello());
  link.finish(await next());
  const id = link.open(encoder.encode('{"kind":"control"}'));
  let lastId = 0;
  /** One control request; the daemon's reply to it. */
  const request = async (op) => {
    const n = ++lastId;
    link.send(id, encoder.encode(JSON.stringify({ id: n, op })));
    flush();
    for (;;) {
      const event = link.receive(await next());
      flush();
      if (event?.t !== "data" || event.id !== id) continue;
      link.ack(id, event.data.length);
      const reply = JSON.parse(decoder.decode(event.data));
      if (reply.re === n) return reply;
    }
  };
  return { pipe, hostKey, state: bytes.state, request };
}

/** A pipe to this computer's daemon, whose key is `hostKey`. */
const connect = (hostKey) => linkOver(async (bytes) => ({ pipe: await call("local_open", { bytes }), hostKey }));

/** A pipe to a kept computer; its route notices arrive on `route`. */
const connectRemote = (id, route) => linkOver((bytes) => call("remote_open", { id, bytes, route: route.text }));

window.t = { call, post, send, channel, until, untilEvents, events, connect, connectRemote, encoder, decoder };
