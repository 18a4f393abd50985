// A real corvaneld for a test: its own home, its own tmux server (a private
// socket name), stopped and cleaned at the end.
import { type ChildProcess, spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { binDir } from "./build.js";
import { createInterface } from "node:readline";

const START_LINE = /corvaneld running; public key ([0-9a-f]{64})/;

export interface PairingCode {
  code: string;
  /** `corvanel pair`'s exit code, once a device has paired. */
  ended: Promise<number | null>;
  /** Everything it printed. */
  output(): string;
}

export class Daemon {
  private constructor(
    readonly root: string,
    readonly home: string,
    readonly tmuxSocket: string,
    readonly publicKey: string,
    private process: ChildProcess,
    private log: { text: string },
    private readonly runEnv: Record<string, string>,
    private readonly timeoutMs: number,
  ) {}
  /** Whether the daemon has written this text to its output so far. */
  logged(text: string): boolean {
    return this.log.text.includes(text);
  }

  /** The environment the command-line tool needs to act on this daemon's home. */
  get env(): Record<string, string> {
    return { PATH: process.env["PATH"] ?? "/usr/bin:/bin", HOME: this.root, CORVANEL_HOME: this.home, CORVANEL_TMUX_SOCKET: this.tmuxSocket };
  }

  /** Runs `corvanel` with the arguments; gives its standard output. */
  cli(...args: string[]): string {
    const run = spawnSync(path.join(binDir(), "corvanel"), args, { env: this.env, encoding: "utf8" });
    if (run.status !== 0) throw new Error(`corvanel ${args.join(" ")} failed: ${run.stderr}${run.stdout}`);
    return run.stdout;
  }

  /** The code `corvanel pair` shows; it ends once a device has paired. */
  async pairingCode(): Promise<PairingCode> {
    const child = spawn(path.join(binDir(), "corvanel"), ["pair", "--no-qr"], { env: this.env });
    let printed = "";
    child.stdout.on("data", (chunk: Buffer) => (printed += chunk.toString()));
    const ended = new Promise<number | null>((resolve) => child.once("exit", resolve));
    const first = await createInterface({ input: child.stdout })[Symbol.asyncIterator]().next();
    if (first.done) throw new Error(`corvanel pair showed no code (${await ended})`);
    return { code: first.value.trim(), ended, output: () => printed };
  }

  /**
   * Starts `corvaneld run` and waits for its start line, which gives the key.
   * `env` is added to the daemon's environment (ROOT in a value is the
   * temporary home), `files` are written into that home first, and `init`
   * are the arguments of a `corvaneld init` run before it.
   */
  static async start(options: { env?: Record<string, string>; files?: Record<string, string>; init?: string[]; timeoutMs?: number } = {}): Promise<Daemon> {
    const timeoutMs = options.timeoutMs ?? 30_000;
    const root = mkdtempSync(path.join(tmpdir(), "corvanel-web-"));
    const home = path.join(root, ".corvanel");
    const tmuxSocket = `corvanel-web-${process.pid}-${path.basename(root)}`;
    for (const [name, content] of Object.entries(options.files ?? {})) {
      mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
      writeFileSync(path.join(root, name), content.replaceAll("ROOT", root));
    }
    const extra = Object.fromEntries(Object.entries(options.env ?? {}).map(([k, v]) => [k, v.replaceAll("ROOT", root)]));
    const env = { PATH: process.env["PATH"] ?? "/usr/bin:/bin", HOME: root, CORVANEL_HOME: home, CORVANEL_TMUX_SOCKET: tmuxSocket, ...extra };
    const program = path.join(binDir(), "corvaneld");
    try {
      if (options.init) {
        const made = spawnSync(program, ["init", ...options.init], { env, encoding: "utf8" });
        if (made.status !== 0) throw new Error(`corvaneld init failed: ${made.stderr}${made.stdout}`);
      }
      const [child, key, log] = await Daemon.#run(env, timeoutMs);
      return new Daemon(root, home, tmuxSocket, key, child, log, env, timeoutMs);
    } catch (error) {
      // A daemon that did not start leaves no tmux server or home behind.
      spawnSync("tmux", ["-L", tmuxSocket, "kill-server"]);
      rmSync(root, { recursive: true, force: true });
      throw error;
    }
  }

  static async #run(env: Record<string, string>, timeoutMs: number): Promise<[ChildProcess, string, { text: string }]> {
    const child = spawn(path.join(binDir(), "corvaneld"), ["run"], { env, stdio: ["ignore", "pipe", "pipe"] });
    const log = { text: "" };
    const key = await new Promise<string>((resolve, reject) => {
      // One that gives no start line is ended, and the failure told once it has gone.
      let late = false;
      const timer = setTimeout(() => {
        late = true;
        child.kill("SIGKILL");
      }, timeoutMs);
      const look = (chunk: Buffer): void => {
        log.text += chunk.toString();
        const found = START_LINE.exec(log.text);
        if (found) {
          clearTimeout(timer);
          resolve(found[1]!);
        }
      };
      child.stdout.on("data", look);
      child.stderr.on("data", look);
      child.on("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(late ? `corvaneld gave no start line in ${timeoutMs} ms: ${log.text}` : `corvaneld ended (${code}) before it ran: ${log.text}`));
      });
    });
    return [child, key, log];
  }

  /** Stops the daemon and leaves its home and tmux server as they are. */
  async halt(): Promise<void> {
    if (this.process.exitCode !== null || this.process.signalCode !== null) return;
    const ended = new Promise((resolve) => this.process.once("exit", resolve));
    this.process.kill("SIGTERM");
    await ended;
  }

  /** Runs the daemon again on the same home after halt. */
  async runAgain(): Promise<void> {
    [this.process, , this.log] = await Daemon.#run(this.runEnv, this.timeoutMs);
  }

  /** SIGSTOP or SIGCONT: a daemon that is there but silent. */
  signal(name: "SIGSTOP" | "SIGCONT"): void {
    this.process.kill(name);
  }

  get attachSocket(): string {
    return path.join(this.home, "attach.sock");
  }

  tmux(...args: string[]): string {
    const run = spawnSync("tmux", ["-L", this.tmuxSocket, ...args], { encoding: "utf8" });
    return run.stdout;
  }

  async stop(): Promise<void> {
    this.signal("SIGCONT");
    await this.halt();
    this.tmux("kill-server");
    // The server's shells may still write into the home on their way out.
    const deadline = Date.now() + 10_000;
    for (;;) {
      try {
        rmSync(this.root, { recursive: true, force: true });
        return;
      } catch (error) {
        if (Date.now() > deadline) throw error;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
  }
}
