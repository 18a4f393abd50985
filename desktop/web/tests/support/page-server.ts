// The browser tests' stand-in for the desktop shell: a server on loopback
// that serves what the shell serves (every file of the generated asset
// table with its policy, from desktop_assets_dump), and the bridge: a
// same-origin WebSocket that carries the page's calls and the test's
// pushes, and /__ipc/ POSTs. local_* calls go to a real attach.sock through
// UnixPipe, and remote_open to another real daemon's attach.sock (answering
// that daemon's own key, where the shell would answer a key per pipe and
// forward); route messages come from the test. Other calls are answered
// from the test's table.
import { spawnSync } from "node:child_process";
import { type IncomingMessage, type ServerResponse, createServer } from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";

import { type WebSocket, WebSocketServer } from "ws";

import type { CommandName } from "../../src/bridge/calls.js";
import { binDir } from "./build.js";
import { Refusal } from "./fake-bridge.js";
import { UnixPipe } from "./unix-pipe.js";

export interface ServedAssets {
  files: Map<string, Buffer>;
  policies: Map<string, string>;
}

/** Every key of the embedded table with its served bytes and policy. */
export function servedAssets(): ServedAssets {
  const run = spawnSync(path.join(binDir(), "desktop_assets_dump"), { maxBuffer: 64 << 20, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`desktop_assets_dump failed: ${run.stderr}`);
  const dump = JSON.parse(run.stdout) as { files: Record<string, string>; policies: Record<string, string> };
  return {
    files: new Map(Object.entries(dump.files).map(([key, data]) => [key, Buffer.from(data, "base64")])),
    policies: new Map(Object.entries(dump.policies)),
  };
}

interface PageLink {
  ws: WebSocket;
  /** The next message number of each of the page's channels. */
  indices: Map<number, number>;
  pipes: Set<number>;
}

function deliverTo(page: PageLink, channel: number, kind: "bytes" | "json" | "end", data = ""): void {
  const index = page.indices.get(channel) ?? 0;
  page.indices.set(channel, index + 1);
  page.ws.send(JSON.stringify({ deliver: [channel, index, kind, data] }));
}

const channelIn = (value: unknown): number => Number(/^__CHANNEL__:(\d+)$/.exec(String(value))?.[1]);

export type StandInAnswer = (args: Record<string, unknown>) => unknown;
export type StandInAnswers = Partial<Record<CommandName, StandInAnswer>>;

const types: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".wasm": "application/wasm",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

/** The page's side of the stand-in, given to the page by addInitScript. */
export const bridgeInitScript = `(() => {
  const socket = new WebSocket("ws://" + location.host + "/__bridge");
  const waiting = new Map();
  const unsent = [];
  let last = 0;
  socket.onopen = () => { for (const text of unsent.splice(0)) socket.send(text); };
  socket.onmessage = (message) => {
    const m = JSON.parse(message.data);
    if (m.deliver) window.__corvanel.deliver(...m.deliver);
    else if (m.event) window.__corvanel.event(...m.event);
    else { waiting.get(m.id)(m.reply); waiting.delete(m.id); }
  };
  window.webkit = { messageHandlers: { corvanel: { postMessage(message) {
    return new Promise((resolve) => {
      const id = ++last;
      waiting.set(id, resolve);
      const text = JSON.stringify({ id, cmd: message.cmd, args: message.args });
      if (socket.readyState === 1) socket.send(text); else unsent.push(text);
    });
  } } } };
})();`;

export interface PageServerOptions {
  assets: ServedAssets;
  /** Replaces a served file's bytes; null serves nothing for the key. */
  change?: (key: string, bytes: Buffer) => Buffer | null;
  answers?: StandInAnswers;
  /** The daemon's attach.sock, for local_open. */
  attachSock?: string;
  /** The kept computers remote_open reaches, by id. */
  remotes?: Record<string, { attachSock: string; hostKey: string }>;
  /** Added to every policy's connect-src, as a host of the browser client adds its relay's origin. */
  connectSources?: string[];
}

/** The policy with these sources added to its connect-src. */
export function withConnectSources(policy: string, sources: readonly string[]): string {
  if (sources.length === 0) return policy;
  return policy
    .split("; ")
    .map((directive) => (directive.startsWith("connect-src ") ? [directive, ...sources].join(" ") : directive))
    .join("; ");
}

export class PageServer {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  readonly #options: PageServerOptions;
  readonly #server = createServer((request, response) => void this.#serve(request, response));
  readonly #sockets = new WebSocketServer({ noServer: true });
  /** The latest page, which the test's events and deliveries reach. */
  #page: PageLink | undefined;
  readonly #pipes = new Map<number, UnixPipe>();
  #held: Promise<void> | undefined;
  #release: () => void = () => {};
  #lastPipe = 0;
  /** The route channel of each remote_open, in call order, by computer id, with its page. */
  readonly #routes = new Map<string, { page: PageLink; channel: number; pipe: number }[]>();

  private constructor(options: PageServerOptions) {
    this.#options = options;
    this.#server.on("upgrade", (request, socket, head) => {
      if (request.url !== "/__bridge") return void socket.destroy();
      this.#sockets.handleUpgrade(request, socket, head, (ws) => this.#connected(ws));
    });
  }

  static async start(options: PageServerOptions): Promise<PageServer> {
    const server = new PageServer(options);
    await new Promise<void>((resolve) => server.#server.listen(0, "127.0.0.1", resolve));
    return server;
  }

  get origin(): string {
    return `http://127.0.0.1:${(this.#server.address() as AddressInfo).port}`;
  }

  callsOf(cmd: CommandName): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  /** Sends an event to the page's window. */
  event(name: string, payload: unknown = null): void {
    this.#page?.ws.send(JSON.stringify({ event: [name, JSON.stringify(payload)] }));
  }

  /** Sends the next message of a channel. */
  deliver(channel: number, kind: "bytes" | "json" | "end", data = ""): void {
    if (this.#page) deliverTo(this.#page, channel, kind, data);
  }

  /** The pipe ids remote_open gave for the computer, in call order (0 for one that failed). */
  pipesOf(computer: string): number[] {
    return (this.#routes.get(computer) ?? []).map((route) => route.pipe);
  }

  /** How many remote_open calls reached the computer. */
  opensOf(computer: string): number {
    return this.#routes.get(computer)?.length ?? 0;
  }

  async close(): Promise<void> {
    for (const pipe of this.#pipes.values()) pipe.close();
    for (const client of this.#sockets.clients) client.terminate();
    this.#server.closeAllConnections();
    await new Promise((resolve) => this.#server.close(resolve));
  }

  // Each page's channels are its own, and its pipes end with it, as a
  // window's do.
  #connected(ws: WebSocket): void {
    const page: PageLink = { ws, indices: new Map(), pipes: new Set() };
    this.#page = page;
    ws.on("message", (data) => {
      const { id, cmd, args } = JSON.parse(String(data)) as { id: number; cmd: string; args: Record<string, unknown> };
      this.calls.push({ cmd, args });
      void this.#answer(page, cmd, args).then((reply) => ws.send(JSON.stringify({ id, reply })));
    });
    ws.on("close", () => {
      for (const id of page.pipes) this.#pipes.get(id)?.close();
    });
  }

  async #answer(page: PageLink, cmd: string, args: Record<string, unknown>): Promise<unknown> {
    try {
      if (cmd === "local_open") return await this.#localOpen(page, args);
      if (cmd === "remote_open" && this.#options.remotes) return await this.#remoteOpen(page, args);
      if (cmd === "local_close") {
        this.#pipes.get(Number(args["id"]))?.close();
        return null;
      }
      const answer = this.#options.answers?.[cmd as CommandName];
      if (!answer) return { __err: `Command ${cmd} not found` };
      return (await answer(args)) ?? null;
    } catch (error) {
      return { __err: error instanceof Refusal ? error.value : String(error) };
    }
  }

  /** Holds the page's writes to its pipes until releaseWrites, as a stalled link would. */
  holdWrites(): void {
    this.#held = new Promise((resolve) => (this.#release = resolve));
  }

  releaseWrites(): void {
    this.#held = undefined;
    this.#release();
  }

  /** Sends a route message {direct, relayLost} on the latest connection to the computer. */
  route(computer: string, message: { direct: boolean; relayLost: boolean }): void {
    const latest = this.#routes.get(computer)?.at(-1);
    if (latest === undefined) throw new Error(`no remote_open to ${computer} yet`);
    deliverTo(latest.page, latest.channel, "json", JSON.stringify(message));
  }

  async #localOpen(page: PageLink, args: Record<string, unknown>): Promise<number> {
    const channel = channelIn(args["bytes"]);
    if (!this.#options.attachSock || !channel) throw new Refusal("Corvanel is not running");
    return this.#pipeTo(page, this.#options.attachSock, channel, "Corvanel is not running");
  }

  async #remoteOpen(page: PageLink, args: Record<string, unknown>): Promise<{ pipe: number; hostKey: string }> {
    const id = String(args["id"]);
    const remote = this.#options.remotes?.[id];
    const [bytes, route] = [channelIn(args["bytes"]), channelIn(args["route"])];
    if (!remote || !bytes || !route) throw new Refusal("unknown computer");
    const opened = { page, channel: route, pipe: 0 };
    this.#routes.set(id, [...(this.#routes.get(id) ?? []), opened]);
    opened.pipe = await this.#pipeTo(page, remote.attachSock, bytes, "the computer is offline");
    return { pipe: opened.pipe, hostKey: remote.hostKey };
  }

  async #pipeTo(page: PageLink, attachSock: string, channel: number, refusal: string): Promise<number> {
    const pipe = await UnixPipe.open(attachSock).catch(() => {
      throw new Refusal(refusal);
    });
    const id = ++this.#lastPipe;
    this.#pipes.set(id, pipe);
    page.pipes.add(id);
    pipe.onBytes = (bytes) => deliverTo(page, channel, "bytes", Buffer.from(bytes).toString("base64"));
    pipe.onEnd = () => {
      page.pipes.delete(id);
      if (!this.#pipes.delete(id)) return;
      deliverTo(page, channel, "bytes", "");
      deliverTo(page, channel, "end");
    };
    return id;
  }

  async #serve(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const key = new URL(request.url ?? "/", this.origin).pathname;
    if (key.startsWith("/__ipc/")) return this.#ipc(key.slice("/__ipc/".length), request, response);
    const stored = this.#options.assets.files.get(key);
    const bytes = stored && (this.#options.change ? this.#options.change(key, stored) : stored);
    if (!bytes) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      "Content-Type": types[path.extname(key)] ?? "application/octet-stream",
      "Content-Security-Policy": withConnectSources(this.#options.assets.policies.get(key) ?? "default-src 'none'", this.#options.connectSources ?? []),
    });
    response.end(bytes);
  }

  async #ipc(cmd: string, request: IncomingMessage, response: ServerResponse): Promise<void> {
    if (request.method !== "POST") return void response.writeHead(403).end();
    const chunks: Buffer[] = [];
    for await (const chunk of request) chunks.push(chunk as Buffer);
    const body = Buffer.concat(chunks);
    let reply: unknown = null;
    if (cmd !== "local_send") reply = { __err: `command ${cmd} expected a value but the IPC call used a bytes payload` };
    else {
      while (this.#held) await this.#held;
      const pipe = this.#pipes.get(Number(request.headers["pipe"]));
      // A pipe the far end closed meanwhile is closed for the page too.
      const written = pipe
        ? await pipe.write(body).then(
            () => true,
            () => false,
          )
        : false;
      if (!written) reply = { __err: "the connection is closed" };
    }
    this.calls.push({ cmd, args: { pipe: request.headers["pipe"] ?? "", length: body.length } });
    response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(reply));
  }
}
