// The relay stand-in program (tests/support/relay_standin_main.cpp) as a
// child process: node cannot host the C++ stand-in itself.
import { type ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import path from "node:path";
import { createInterface } from "node:readline";

import { binDir } from "./build.js";

export class RelayProgram {
  readonly #lines: string[] = [];
  #wake: (() => void) | undefined;

  private constructor(
    readonly url: string,
    private readonly child: ChildProcessWithoutNullStreams,
    lines: AsyncIterable<string>,
  ) {
    void (async () => {
      for await (const line of lines) {
        this.#lines.push(line);
        this.#wake?.();
      }
    })();
  }

  /** Starts it on a free loopback port (or the given one) and reads its URL. */
  static async start(hostToken: string, dialToken: string, port = 0): Promise<RelayProgram> {
    const child = spawn(path.join(binDir(), "relay-standin"), ["--port", String(port), "--host-token", hostToken, "--dial-token", dialToken]);
    const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
    const first = await lines.next();
    if (first.done) throw new Error("relay-standin printed no URL");
    return new RelayProgram(first.value, child, { [Symbol.asyncIterator]: () => lines });
  }

  /** Its state line, as JSON. */
  async state(): Promise<{ hosts: unknown[]; registrations: string[]; dials: string[]; pairs: number; refusals: number }> {
    const seen = this.#lines.length;
    this.child.stdin.write("state\n");
    while (this.#lines.length === seen) await new Promise<void>((wake) => (this.#wake = wake));
    return JSON.parse(this.#lines[seen]!);
  }

  async quit(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const ended = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.stdin.end("quit\n");
    await ended;
  }
}
