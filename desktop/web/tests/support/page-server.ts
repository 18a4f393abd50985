// The browser tests' stand-in for the desktop shell: a server on loopback
// that serves what the shell serves (every file of the generated asset
// table with its policy, from desktop_assets_dump), and the bridge: a
// same-origin WebSocket that carries the page's calls and the test's
// pushes, and /__ipc/ POSTs. local_* calls go to a real attach.sock through
// UnixPipe; other calls are answered from the test's table.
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
  #page: WebSocket | undefined;
  readonly #pipes = new Map<number, UnixPipe>();
  #lastPipe = 0;
  readonly #indices = new Map<number, number>();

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
    this.#page?.send(JSON.stringify({ event: [name, JSON.stringify(payload)] }));
  }

  /** Sends the next message of a channel. */
  deliver(channel: number, kind: "bytes" | "json" | "end", data = ""): void {
    const index = this.#indices.get(channel) ?? 0;
    this.#indices.set(channel, index + 1);
    this.#page?.send(JSON.stringify({ deliver: [channel, index, kind, data] }));
  }

  async close(): Promise<void> {
    for (const pipe of this.#pipes.values()) pipe.close();
    for (const client of this.#sockets.clients) client.terminate();
    this.#server.closeAllConnections();
    await new Promise((resolve) => this.#server.close(resolve));
  }

  #connected(ws: WebSocket): void {
    this.#page = ws;
    ws.on("message", (data) => {
      const { id, cmd, args } = JSON.parse(String(data)) as { id: number; cmd: string; args: Record<string, unknown> };
      this.calls.push({ cmd, args });
      void this.#answer(cmd, args).then((reply) => ws.send(JSON.stringify({ id, reply })));
    });
  }

  async #answer(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    try {
      if (cmd === "local_open") return await this.#localOpen(args);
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

  async #localOpen(args: Record<string, unknown>): Promise<number> {
    const channel = Number(/^__CHANNEL__:(\d+)$/.exec(String(args["bytes"]))?.[1]);
    if (!this.#options.attachSock || !channel) throw new Refusal("Corvanel is not running");
    const pipe = await UnixPipe.open(this.#options.attachSock).catch(() => {
      throw new Refusal("Corvanel is not running");
    });
    const id = ++this.#lastPipe;
    this.#pipes.set(id, pipe);
    pipe.onBytes = (bytes) => this.deliver(channel, "bytes", Buffer.from(bytes).toString("base64"));
    pipe.onEnd = () => {
      if (!this.#pipes.delete(id)) return;
      this.deliver(channel, "bytes", "");
      this.deliver(channel, "end");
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
      const pipe = this.#pipes.get(Number(request.headers["pipe"]));
      if (!pipe) reply = { __err: "the connection is closed" };
      else await pipe.write(body);
    }
    this.calls.push({ cmd, args: { pipe: request.headers["pipe"] ?? "", length: body.length } });
    response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(reply));
  }
}
