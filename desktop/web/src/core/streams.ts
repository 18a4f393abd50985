// The page's side of the terminal, conversation and upload streams. Output
// is acknowledged only once its handler has drawn it, so the computer's
// credit follows the speed of the page.
import { within } from "./control.js";
import { connectionLostText } from "./ends.js";
import { type ChatMessage, readChatMessage } from "./records.js";
import type { LinkSession, LinkStream, StreamItem } from "./session.js";
import { member, number } from "./values.js";

/** What the streams need of a computer client. */
export interface StreamOwner {
  session: LinkSession;
  readOnly: boolean;
  /** The terminal id on the computer for a page-wide id. */
  localId(termId: string): string;
}

/** Largest body of one input, paste or upload message. */
export const CHUNK = 48_000;
/** Largest upload: 25 MiB. */
export const UPLOAD_LIMIT = 26_214_400;
/** Each upload step's limit. */
export const UPLOAD_STEP_MS = 20_000;

// Kinds of the terminal stream's messages.
const OUTPUT_REPLAY = 0;
const SIZE_NOTICE = 2;
const INPUT = 0;
const RESIZE = 1;
const PASTE_END = 2;
const PASTE_PART = 3;

export type OutputHandler = (bytes: Uint8Array, replay: boolean) => void | Promise<void>;
export type SizeHandler = (cols: number, rows: number, mine: boolean) => void;

export interface TermHandle {
  /** Completes with the end reason; fails on a size notice that is not JSON. */
  ended: Promise<string>;
  input(data: Uint8Array | string): void;
  paste(text: string): void;
  resize(cols: number, rows: number, take: boolean): void;
  close(): void;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

/**
 * Cuts a body into pieces of at most `size` bytes, never inside a UTF-8
 * sequence: a cut before a continuation byte moves back, but leaves at
 * least one byte.
 */
export function cutBody(body: Uint8Array, size = CHUNK): Uint8Array[] {
  const pieces: Uint8Array[] = [];
  for (let at = 0; at < body.length;) {
    let end = Math.min(at + size, body.length);
    while (end < body.length && end - at > 1 && (body[end]! & 0xc0) === 0x80) end--;
    pieces.push(body.subarray(at, end));
    at = end;
  }
  return pieces;
}

/** A paste as the terminal takes it: LF line ends and no ESC, which could end the paste early. */
export function pasteText(text: string): string {
  return text.replaceAll("\r\n", "\n").replaceAll("\x1b", "");
}

function message(kind: number, body: Uint8Array): Uint8Array {
  const out = new Uint8Array(1 + body.length);
  out[0] = kind;
  out.set(body, 1);
  return out;
}

/**
 * Reads a stream's items until it ends, giving each data item to `onData`;
 * completes with the end reason ("closed", or the reset's). A failure on the
 * way closes the stream, so the computer stops sending to nobody.
 */
async function follow(stream: LinkStream, onData: (data: Uint8Array) => Promise<void> | void): Promise<string> {
  try {
    for (;;) {
      const item: StreamItem | undefined = await stream.recv();
      if (item?.t !== "data") return (item?.t === "reset" && item.reason) || "closed";
      await onData(item.data);
    }
  } finally {
    stream.close();
  }
}

const lost = { ended: Promise.resolve(connectionLostText), close() {} };

export function openTerm(owner: StreamOwner, termId: string, cols: number, rows: number, onOutput: OutputHandler, onSize?: SizeHandler): TermHandle {
  const term = owner.localId(termId);
  let stream: LinkStream;
  try {
    stream = owner.session.open({ kind: "term", term, cols, rows, sizes: onSize !== undefined, readonly: owner.readOnly });
  } catch {
    return { ...lost, input() {}, paste() {}, resize() {} };
  }
  const send = (kind: number, body: Uint8Array): void => {
    if (owner.readOnly) return;
    stream.send(message(kind, body)).catch(() => {});
  };

  const ended = follow(stream, async (data) => {
    if (data.length > 0 && data[0] === SIZE_NOTICE) {
      const notice: unknown = JSON.parse(decoder.decode(data.subarray(1)));
      onSize?.(number(member(notice, "cols")), number(member(notice, "rows")), member(notice, "mine") === true);
    } else if (data.length > 1) {
      const drawn = onOutput(data.subarray(1), data[0] === OUTPUT_REPLAY);
      if (drawn instanceof Promise) await drawn;
    }
    stream.ack(data.length);
  });

  return {
    ended,
    input(data) {
      for (const piece of cutBody(typeof data === "string" ? encoder.encode(data) : data)) send(INPUT, piece);
    },
    paste(text) {
      // One paste however long: every piece but the last says more follows.
      const pieces = cutBody(encoder.encode(pasteText(text)));
      pieces.forEach((piece, i) => send(i === pieces.length - 1 ? PASTE_END : PASTE_PART, piece));
    },
    resize(cols, rows, take) {
      send(RESIZE, encoder.encode(JSON.stringify({ cols, rows, take })));
    },
    close() {
      stream.close();
    },
  };
}

export interface ChatHandle {
  ended: Promise<string>;
  close(): void;
  /** Asks for older rows; fails when the request could not be sent. */
  more(): Promise<void>;
  search(text: string, request: number, before: unknown): Promise<void>;
}

/** Follows one terminal's agent conversation. */
export function chat(owner: StreamOwner, termId: string, onMessage: (message: ChatMessage) => void): ChatHandle {
  const term = owner.localId(termId);
  let stream: LinkStream;
  try {
    stream = owner.session.open({ kind: "chat", term, latest: true });
  } catch {
    const unsent = (): Promise<void> => Promise.reject(new Error(connectionLostText));
    return { ...lost, more: unsent, search: unsent };
  }
  const ended = follow(stream, (data) => {
    stream.ack(data.length);
    let parsed: unknown;
    try {
      parsed = JSON.parse(decoder.decode(data));
    } catch {
      return;
    }
    onMessage(readChatMessage(parsed));
  });
  const send = (text: string): Promise<void> => stream.send(text);
  return {
    ended,
    close: () => stream.close(),
    more: () => send('{"more":true}'),
    search: (text, request, before) => send(JSON.stringify({ search: text, request, before })),
  };
}

/** Sends one file; completes with where the computer stored it. Aborting closes the stream. */
export async function upload(owner: StreamOwner, name: string, bytes: Uint8Array, signal?: AbortSignal): Promise<string> {
  if (owner.readOnly) throw new Error("This computer is read only.");
  if (bytes.length === 0) throw new Error("the file is empty");
  if (bytes.length > UPLOAD_LIMIT) throw new Error("the file is larger than 25 MB");
  signal?.throwIfAborted();
  const stream = owner.session.open({ kind: "upload", name, size: bytes.length });
  const late = "the computer did not answer";
  const abort = (): void => stream.close();
  signal?.addEventListener("abort", abort);
  try {
    for (let at = 0; at < bytes.length; at += CHUNK) {
      await within(stream.send(bytes.subarray(at, at + CHUNK)), UPLOAD_STEP_MS, late);
    }
    const item = await within(stream.recv(), UPLOAD_STEP_MS, late);
    if (item?.t !== "data") throw new Error((item?.t === "reset" && item.reason) || "the connection ended");
    stream.ack(item.data.length);
    const path = member(JSON.parse(decoder.decode(item.data)), "path");
    if (typeof path !== "string") throw new Error("the computer did not say where the file is");
    return path;
  } finally {
    signal?.removeEventListener("abort", abort);
    stream.close();
  }
}
