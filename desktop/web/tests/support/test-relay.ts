// A relay that answers a dial the way each case asks: a first frame of its
// choosing, silence, a close, or a refusal before or during the upgrade. It
// records what every dial asked for and when each socket closed, and lets a
// test wait on those events without a timer (fake timers may be running).
import type { IncomingMessage } from "node:http";
import type { AddressInfo } from "node:net";

import { type WebSocket, WebSocketServer } from "ws";

export type Answer =
  | { t: "text"; text: string }
  /** The text as a binary frame. */
  | { t: "binary"; text: string }
  | { t: "silence" }
  | { t: "close" }
  /** The upgrade is refused with 401, as a wrong dial token is. */
  | { t: "refuse" }
  /** The upgrade goes through without selecting the offered subprotocol. */
  | { t: "no-protocol" };

export interface Dial {
  url: string;
  protocols: string[];
}

export class TestRelay {
  readonly url: string;
  readonly dials: Dial[] = [];
  /** The relay's side of each upgraded socket, in order. */
  readonly sockets: WebSocket[] = [];
  closedCount = 0;
  answer: Answer;
  /** Called with each frame a dialler sends. */
  onMessage: ((socket: WebSocket, data: Uint8Array) => void) | undefined;
  readonly #server: WebSocketServer;
  #waiters: Array<() => void> = [];

  private constructor(server: WebSocketServer, answer: Answer) {
    this.#server = server;
    this.answer = answer;
    this.url = `ws://127.0.0.1:${(server.address() as AddressInfo).port}`;
    server.on("connection", (socket) => this.#connected(socket));
  }

  static async start(answer: Answer = { t: "silence" }): Promise<TestRelay> {
    let relay: TestRelay | undefined;
    const server = new WebSocketServer({
      host: "127.0.0.1",
      port: 0,
      verifyClient: (info: { req: IncomingMessage }, done: (ok: boolean, code?: number) => void) => {
        relay!.#dialled(info.req);
        if (relay!.answer.t === "refuse") done(false, 401);
        else done(true);
      },
      handleProtocols: (offered: Set<string>) => {
        if (relay!.answer.t === "no-protocol") return false;
        const token = [...offered].find((p) => p.startsWith("corvanel.token."));
        return token ?? false;
      },
    });
    await new Promise<void>((resolve, reject) => {
      server.once("listening", resolve);
      server.once("error", reject);
    });
    relay = new TestRelay(server, answer);
    return relay;
  }

  /** Sends a text frame on every socket still open. */
  sendAll(text: string): void {
    for (const socket of this.sockets) if (socket.readyState === socket.OPEN) socket.send(text);
  }

  /** Resolves once `condition` holds, checked after each event of the relay. */
  until(condition: () => boolean): Promise<void> {
    if (condition()) return Promise.resolve();
    return new Promise((resolve) => {
      const check = (): void => {
        if (!condition()) return;
        this.#waiters = this.#waiters.filter((w) => w !== check);
        resolve();
      };
      this.#waiters.push(check);
    });
  }

  /** Every socket that was upgraded has closed. */
  allClosed(): Promise<void> {
    return this.until(() => this.closedCount === this.sockets.length);
  }

  /** No socket is midway through its close (ws keeps a timer for that). */
  quiet(): Promise<void> {
    return this.until(() => this.sockets.every((s) => s.readyState !== s.CLOSING));
  }

  async stop(): Promise<void> {
    for (const client of this.#server.clients) client.terminate();
    await new Promise<void>((resolve) => this.#server.close(() => resolve()));
  }

  #dialled(req: IncomingMessage): void {
    const header = req.headers["sec-websocket-protocol"];
    this.dials.push({ url: req.url ?? "", protocols: header === undefined ? [] : header.split(",").map((p) => p.trim()) });
    this.#changed();
  }

  #connected(socket: WebSocket): void {
    this.sockets.push(socket);
    socket.on("message", (data: Buffer) => this.onMessage?.(socket, new Uint8Array(data)));
    socket.on("close", () => {
      this.closedCount++;
      this.#changed();
    });
    const answer = this.answer;
    if (answer.t === "text") socket.send(answer.text);
    else if (answer.t === "binary") socket.send(new TextEncoder().encode(answer.text));
    else if (answer.t === "close") socket.close(1011, "no computer");
    this.#changed();
  }

  #changed(): void {
    for (const waiter of [...this.#waiters]) waiter();
  }
}
