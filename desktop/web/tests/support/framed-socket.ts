// attach.sock's framing as the native pipe carries it: each message is a
// u32 big-endian length and that many bytes. An empty frame keeps the link
// alive and is no message.
import { type Socket, createConnection } from "node:net";

export const MAX_FRAME = 71_680;

export class FramedSocket {
  readonly #socket: Socket;
  #rest = Buffer.alloc(0);
  readonly #messages: Uint8Array[] = [];
  #waiting: ((message: Uint8Array | undefined) => void) | undefined;
  #ended = false;

  private constructor(socket: Socket) {
    this.#socket = socket;
    socket.on("data", (chunk: Buffer) => this.#take(chunk));
    socket.on("close", () => {
      this.#ended = true;
      this.#waiting?.(undefined);
    });
  }

  static connect(file: string): Promise<FramedSocket> {
    return new Promise((resolve, reject) => {
      const socket = createConnection(file, () => resolve(new FramedSocket(socket)));
      socket.once("error", reject);
    });
  }

  send(message: Uint8Array): void {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(message.length);
    this.#socket.write(Buffer.concat([head, message]));
  }

  /** The next whole message, or nothing once the socket ended. */
  next(): Promise<Uint8Array | undefined> {
    const message = this.#messages.shift();
    if (message || this.#ended) return Promise.resolve(message);
    return new Promise((resolve) => (this.#waiting = resolve));
  }

  close(): void {
    this.#socket.destroy();
  }

  #take(chunk: Buffer): void {
    this.#rest = Buffer.concat([this.#rest, chunk]);
    while (this.#rest.length >= 4) {
      const length = this.#rest.readUInt32BE(0);
      if (length > MAX_FRAME) throw new Error(`a frame of ${length} bytes`);
      if (this.#rest.length < 4 + length) break;
      const message = new Uint8Array(this.#rest.subarray(4, 4 + length));
      this.#rest = this.#rest.subarray(4 + length);
      if (length === 0) continue;
      const waiting = this.#waiting;
      this.#waiting = undefined;
      if (waiting) waiting(message);
      else this.#messages.push(message);
    }
  }
}
