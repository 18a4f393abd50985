// The desktop shell's three primitives for page tests in jsdom: the
// `corvanel` message handler (answers from a table per test, failures as
// {"__err": …}), POSTs to /__ipc/<name>, and pushes through the functions
// the page defines on window.__corvanel.
import type { CommandName } from "../../src/bridge/calls.js";

export type Answer = (args: Record<string, unknown>) => unknown;
export type Answers = Partial<Record<CommandName, Answer>>;

export interface Posted {
  cmd: string;
  headers: Record<string, string>;
  body: Uint8Array;
}

/** Throw this from an answer to fail the call with `value`. */
export class Refusal {
  constructor(readonly value: unknown) {}
}

export class FakeBridge {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  readonly posted: Posted[] = [];

  constructor(public answers: Answers = {}) {
    window.webkit = { messageHandlers: { corvanel: { postMessage: (message) => this.#reply(message.cmd, message.args) } } };
    globalThis.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input);
      const cmd = url.startsWith("/__ipc/") && init?.method === "POST" ? url.slice("/__ipc/".length) : undefined;
      if (!cmd) return new Response(null, { status: 403 });
      const headers: Record<string, string> = {};
      new Headers(init?.headers).forEach((value, key) => (headers[key] = value));
      this.posted.push({ cmd, headers, body: new Uint8Array(init?.body as Uint8Array) });
      const reply = await this.#reply(cmd, undefined);
      return new Response(JSON.stringify(reply), { headers: { "Content-Type": "application/json" } });
    };
  }

  async #reply(cmd: string, args: Record<string, unknown> | undefined): Promise<unknown> {
    // The shell answers in a later turn, as the native side does.
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (args) this.calls.push({ cmd, args });
    const answer = this.answers[cmd as CommandName];
    if (!answer) return { __err: `Command ${cmd} not found` };
    try {
      return (await answer(args ?? {})) ?? null;
    } catch (error) {
      return { __err: error instanceof Refusal ? error.value : String(error) };
    }
  }

  callsOf(cmd: CommandName): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  deliver(channel: number, index: number, kind: "bytes" | "json" | "end", data = ""): void {
    window.__corvanel!.deliver(channel, index, kind, data);
  }

  deliverBytes(channel: number, index: number, bytes: Uint8Array): void {
    this.deliver(channel, index, "bytes", btoa(String.fromCharCode(...bytes)));
  }

  event(name: string, payload: unknown = null): void {
    window.__corvanel!.event(name, JSON.stringify(payload));
  }
}

/** The channel number in a "__CHANNEL__:<n>" argument. */
export function channelOf(value: unknown): number {
  const match = /^__CHANNEL__:(\d+)$/.exec(String(value));
  if (!match) throw new Error(`not a channel: ${String(value)}`);
  return Number(match[1]);
}
