// The page's side of the bridge: native calls, channels the native side
// sends numbered messages on, events addressed to this window, and byte
// pipes to the local daemon or another computer.
import type { NativePipe } from "../core/carriers.js";
import type { EventName, JsonCommand, NativeCalls } from "./calls.js";
import { type Delivery, receiveFromShell, shellBytes, shellCall } from "./shell.js";

interface Open {
  channel: Channel;
  next: number;
  early: Map<number, Delivery>;
}

const channels = new Map<number, Open>();
let lastChannel = 0;
const listeners = new Map<string, Set<(payload: unknown) => void>>();

receiveFromShell({
  delivery(id, index, message) {
    const open = channels.get(id);
    if (!open || index < open.next || open.early.has(index)) return;
    open.early.set(index, message);
    drain(open);
  },
  event(name, payload) {
    for (const handler of [...(listeners.get(name) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(`the ${name} handler failed:`, error);
      }
    }
  },
});

// In number order: a message waits until every lower number was delivered,
// and the end unregisters the channel.
function drain(open: Open): void {
  for (let message = open.early.get(open.next); message; message = open.early.get(open.next)) {
    open.early.delete(open.next);
    open.next++;
    if (message.kind === "end") {
      open.channel.close();
      open.channel.onEnd?.();
      return;
    }
    try {
      open.channel.onMessage(message.data);
    } catch (error) {
      console.error(`a channel handler failed:`, error);
    }
  }
}

/** A channel the page passes inside a call's arguments. */
export class Channel {
  readonly id: number;
  readonly onMessage: (message: unknown) => void;
  onEnd: (() => void) | undefined;

  constructor(onMessage: (message: unknown) => void) {
    this.id = ++lastChannel;
    this.onMessage = onMessage;
    channels.set(this.id, { channel: this, next: 0, early: new Map() });
  }

  close(): void {
    channels.delete(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

type ArgsOf<K extends JsonCommand> = NativeCalls[K]["args"];

/**
 * Calls a native command; rejects with the native side's error value (a
 * text or a record). local_send alone carries raw bytes, with its pipe.
 */
export function nativeCall(name: "local_send", args: Uint8Array, options: { pipe: number }): Promise<null>;
export function nativeCall<K extends JsonCommand>(
  name: K,
  ...args: keyof ArgsOf<K> extends never ? [args?: ArgsOf<K>] : [args: ArgsOf<K>]
): Promise<NativeCalls[K]["answer"]>;
export async function nativeCall(name: string, args?: unknown, options?: { pipe: number }): Promise<unknown> {
  if (args instanceof Uint8Array) return shellBytes(name, { pipe: String(options?.pipe ?? "") }, args);
  // Channels become their "__CHANNEL__:<n>" texts.
  return shellCall(name, JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>);
}

/** Subscribes to an event addressed to this window; gives the unsubscribe. */
export function listenWindow(event: EventName, handler: (payload: unknown) => void): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const own = (payload: unknown) => handler(payload);
  set.add(own);
  return () => set.delete(own);
}

export const localEndText = "Corvanel on this computer stopped.";
export const remoteEndText = "The connection to that computer ended.";

export interface OpenedPipe extends NativePipe {
  readonly id: number;
}

class PagePipe implements OpenedPipe {
  onBytes: ((bytes: Uint8Array) => void) | undefined;
  onEnd: ((reason: string) => void) | undefined;
  #ended = false;

  constructor(
    readonly id: number,
    readonly channel: Channel,
    readonly endText: string,
  ) {}

  take(message: Uint8Array | "end"): void {
    if (this.#ended) return;
    if (message === "end" || message.length === 0) {
      this.#ended = true;
      this.channel.close();
      this.onEnd?.(this.endText);
      return;
    }
    this.onBytes?.(message);
  }

  async write(bytes: Uint8Array): Promise<void> {
    await nativeCall("local_send", bytes, { pipe: this.id });
  }

  close(): void {
    nativeCall("local_close", { id: this.id }).catch(() => {});
  }
}

/**
 * A native pipe: `open` makes it with the given byte channel (local_open or
 * remote_open) and gives its number. Messages that come before that are
 * held and handed over after the caller has had the pipe, so its handlers
 * are set first. An empty message ends the pipe with endText.
 */
export async function openPipe(endText: string, open: (bytes: Channel) => Promise<number>): Promise<OpenedPipe> {
  let pipe: PagePipe | undefined;
  const held: (Uint8Array | "end")[] = [];
  const take = (message: Uint8Array | "end") => (pipe ? pipe.take(message) : held.push(message));
  const channel = new Channel((message) => {
    if (message instanceof Uint8Array) take(message);
  });
  channel.onEnd = () => take("end");
  let id: number;
  try {
    id = await open(channel);
  } catch (error) {
    channel.close();
    throw error;
  }
  const made = new PagePipe(id, channel, endText);
  // A task later, after the caller's continuation has set the handlers.
  setTimeout(() => {
    pipe = made;
    for (const message of held.splice(0)) made.take(message);
  }, 0);
  return made;
}
