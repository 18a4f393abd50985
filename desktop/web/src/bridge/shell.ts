// The only module that knows how the desktop shell is reached. Three
// primitives: calls through the `corvanel` script message handler, whose
// reply is the answer or {"__err": error}; raw bodies POSTed to the page's
// own /__ipc/<name>, answered with the same JSON; and the functions the
// shell calls on window.__corvanel: deliver (channel messages) and event.

export type Delivery = { kind: "bytes"; data: Uint8Array } | { kind: "json"; data: unknown } | { kind: "end" };

export interface Receivers {
  delivery(channel: number, index: number, message: Delivery): void;
  event(name: string, payload: unknown): void;
}

interface ShellHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

interface PageFunctions {
  deliver(channel: number, index: number, kind: string, data: string): void;
  event(name: string, payload: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { corvanel?: ShellHandler } };
    __corvanel?: PageFunctions;
  }
}

// A reply whose only key is __err is a failure; the error value itself is
// what the caller's promise rejects with.
function settled(reply: unknown): unknown {
  if (typeof reply === "object" && reply !== null && !Array.isArray(reply)) {
    const keys = Object.keys(reply);
    if (keys.length === 1 && keys[0] === "__err") throw (reply as { __err: unknown }).__err;
  }
  return reply;
}

export async function shellCall(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.corvanel;
  if (!handler) throw "the desktop shell is not reachable";
  return settled(await handler.postMessage({ cmd, args }));
}

export async function shellBytes(cmd: string, headers: Record<string, string>, body: Uint8Array): Promise<unknown> {
  const answer = await fetch(`/__ipc/${cmd}`, { method: "POST", headers, body: body as Uint8Array<ArrayBuffer> });
  if (!answer.ok) throw `the desktop shell refused ${cmd} (${answer.status})`;
  return settled(await answer.json());
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function parsed(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    console.error(`the desktop shell sent text that is not JSON: ${text.slice(0, 80)}`);
    return undefined;
  }
}

/** Installs the page's functions for the shell; once per page. */
export function receiveFromShell(receivers: Receivers): void {
  window.__corvanel = {
    deliver(channel, index, kind, data) {
      if (kind === "bytes") receivers.delivery(channel, index, { kind, data: fromBase64(data) });
      else if (kind === "json") receivers.delivery(channel, index, { kind, data: parsed(data) });
      else if (kind === "end") receivers.delivery(channel, index, { kind });
    },
    event(name, payload) {
      receivers.event(name, parsed(payload));
    },
  };
}
