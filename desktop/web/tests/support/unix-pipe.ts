// The desktop's native pipe without the shell: a Unix socket to the daemon's
// attach.sock, whose bytes the native side would carry unchanged.
import { type Socket, createConnection } from "node:net";

import type { NativePipe } from "../../src/core/carriers.js";

export class UnixPipe implements NativePipe {
  onBytes: ((bytes: Uint8Array) => void) | undefined;
  onEnd: ((reason: string) => void) | undefined;
  readonly #socket: Socket;
  /** Every write the carrier made, for tests of its batching. */
  writes = 0;

  private constructor(socket: Socket) {
    this.#socket = socket;
    socket.on("data", (chunk: Buffer) => this.onBytes?.(new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.length)));
    socket.on("close", () => this.onEnd?.("the pipe ended"));
    socket.on("error", (error) => this.onEnd?.(error.message));
  }

  static open(file: string): Promise<UnixPipe> {
    return new Promise((resolve, reject) => {
      const socket = createConnection(file, () => {
        socket.off("error", reject);
        resolve(new UnixPipe(socket));
      });
      socket.once("error", reject);
    });
  }

  write(bytes: Uint8Array): Promise<void> {
    this.writes++;
    return new Promise((resolve, reject) => this.#socket.write(bytes, (error) => (error ? reject(error) : resolve())));
  }

  close(): void {
    this.#socket.destroy();
  }
}
