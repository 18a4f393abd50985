// The two message carriers a session runs over: a browser WebSocket (the
// relay) and a native pipe of the desktop application (4-byte big-endian
// length frames on a byte stream). Both carry whole messages both ways and
// drop empty ones, which only keep a link alive.
import { errorText } from "./error-text.js";
import { CLOSED, CLOSING, OPEN, type RelaySocket } from "./relay-socket.js";

/** The page's side of a native byte pipe (local_open/remote_open, local_send, local_close). */
export interface NativePipe {
  write(bytes: Uint8Array): Promise<void>;
  close(): void;
  onBytes: ((bytes: Uint8Array) => void) | undefined;
  onEnd: ((reason: string) => void) | undefined;
}

export type MessageHandler = (message: Uint8Array) => void;
export type CloseHandler = (reason: string) => void;

/** Largest frame a pipe accepts from the native side. */
export const MAX_PIPE_FRAME = 71_680;

export abstract class MessageCarrier {
  #waiting: Uint8Array[] = [];
  #reader: MessageHandler | undefined;
  #closing: CloseHandler | undefined;
  #why: string | undefined;

  get onMessage(): MessageHandler | undefined {
    return this.#reader;
  }

  /** A new reader first gets every message that waited, in order. */
  set onMessage(reader: MessageHandler | undefined) {
    this.#reader = reader;
    while (this.#reader && this.#waiting.length > 0) this.#reader(this.#waiting.shift()!);
  }

  get onClose(): CloseHandler | undefined {
    return this.#closing;
  }

  /** Set on a carrier that already ended, the handler hears why at once. */
  set onClose(handler: CloseHandler | undefined) {
    this.#closing = handler;
    if (handler && this.#why !== undefined) handler(this.#why);
  }

  /** The end reason once the carrier has ended. */
  get why(): string | undefined {
    return this.#why;
  }

  protected arrived(message: Uint8Array): void {
    if (message.length === 0 || this.#why !== undefined) return;
    if (this.#reader) this.#reader(message);
    else this.#waiting.push(message);
  }

  /** Only the first reason counts, and the handler hears it once. */
  protected ended(reason: string): void {
    if (this.#why !== undefined) return;
    this.#why = reason;
    this.#closing?.(reason);
  }

  abstract send(message: Uint8Array): void;
  abstract close(): void;
}

/** How often a relay socket shows the computer that this page is still there. */
export const KEEP_ALIVE_EVERY_MS = 20_000;
/** How long a computer that keeps alive itself may stay silent. */
export const SILENCE_LIMIT_MS = 60_000;

export class SocketCarrier extends MessageCarrier {
  readonly ws: RelaySocket;
  #heard = Date.now();
  // An older computer keeps alive towards the relay alone, which a page
  // cannot hear: silence counts only once the computer sent one itself.
  #peerKeepsAlive = false;
  #timer: ReturnType<typeof setInterval>;

  constructor(ws: RelaySocket) {
    super();
    this.ws = ws;
    ws.binaryType = "arraybuffer";
    ws.onmessage = (event) => {
      if (!(event.data instanceof ArrayBuffer)) return;
      this.#heard = Date.now();
      if (event.data.byteLength === 0) this.#peerKeepsAlive = true;
      this.arrived(new Uint8Array(event.data));
    };
    ws.onclose = () => this.#stop("connection closed");
    ws.onerror = () => this.#stop("connection lost");
    // The relay forwards an empty message end to end: the computer judges
    // a page behind it by what the page itself sends.
    this.#timer = setInterval(() => this.#keepAlive(), KEEP_ALIVE_EVERY_MS);
    if (ws.readyState === CLOSING || ws.readyState === CLOSED) this.#stop("connection closed");
  }

  send(message: Uint8Array): void {
    this.ws.send(message);
  }

  close(): void {
    clearInterval(this.#timer);
    this.ws.onmessage = null;
    this.ws.onclose = null;
    this.ws.onerror = null;
    this.ws.close();
  }

  #keepAlive(): void {
    if (this.#peerKeepsAlive && Date.now() - this.#heard > SILENCE_LIMIT_MS) {
      this.close();
      this.#stop("connection lost");
      return;
    }
    if (this.ws.readyState === OPEN) this.ws.send(new Uint8Array());
  }

  #stop(reason: string): void {
    clearInterval(this.#timer);
    this.ended(reason);
  }
}

export class PipeCarrier extends MessageCarrier {
  readonly pipe: NativePipe;
  #rest: Uint8Array = new Uint8Array();
  #unsent: Uint8Array[] = [];
  #writing = false;
  #over = false;

  constructor(pipe: NativePipe) {
    super();
    this.pipe = pipe;
    pipe.onBytes = (bytes) => this.#received(bytes);
    pipe.onEnd = (reason) => this.#stop(reason);
  }

  send(message: Uint8Array): void {
    if (this.#over) return;
    const head = new Uint8Array(4);
    new DataView(head.buffer).setUint32(0, message.length);
    this.#unsent.push(head, message);
    if (!this.#writing) void this.#write();
  }

  close(): void {
    this.#stop("closed");
  }

  // One write in flight: whatever is sent meanwhile goes in the next one,
  // since each write crosses into native code.
  async #write(): Promise<void> {
    this.#writing = true;
    try {
      while (this.#unsent.length > 0 && !this.#over) {
        const batch = join(this.#unsent);
        this.#unsent = [];
        await this.pipe.write(batch);
      }
    } catch (error) {
      this.#stop(errorText(error));
    } finally {
      this.#writing = false;
    }
  }

  #received(bytes: Uint8Array): void {
    if (this.#over) return;
    let buffer = this.#rest.length === 0 ? bytes : join([this.#rest, bytes]);
    while (buffer.length >= 4 && !this.#over) {
      const length = new DataView(buffer.buffer, buffer.byteOffset, buffer.byteLength).getUint32(0);
      if (length > MAX_PIPE_FRAME) {
        this.#stop("a message is too long");
        return;
      }
      if (buffer.length < 4 + length) break;
      const message = buffer.subarray(4, 4 + length);
      buffer = buffer.subarray(4 + length);
      this.arrived(message);
    }
    // Only the leftover is copied: the chunk may be reused by its sender.
    this.#rest = buffer.slice();
  }

  #stop(reason: string): void {
    if (this.#over) return;
    this.#over = true;
    this.#unsent = [];
    this.pipe.close();
    this.ended(reason);
  }
}

export const wrapSocket = (ws: RelaySocket): SocketCarrier => new SocketCarrier(ws);
export const wrapPipe = (pipe: NativePipe): PipeCarrier => new PipeCarrier(pipe);

function join(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
