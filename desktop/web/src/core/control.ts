// Control requests: one stream per request, the request sent whole or in
// slices, the answer joined from the computer's pieces. Each wait has its
// own time limit, so a long answer that keeps coming is not cut short.
import { endedText, noAnswerText } from "./ends.js";
import type { LinkSession, LinkStream, StreamItem } from "./session.js";
import { type Fields, isRecord } from "./values.js";

export const DEFAULT_LIMIT_MS = 10_000;
/** The largest request a computer takes, in UTF-8 bytes. */
export const MAX_REQUEST = 4_194_304;
/** Up to this a request goes as one message, to any computer. */
export const WHOLE_REQUEST = 60_000;
export const SLICE = 4_096;
/** What the joiner holds of one answer, so a computer cannot grow the page's memory without bound. */
export const MAX_JOINED = 16 * 1024 * 1024;
/** First byte of a piece that more pieces follow. */
const MORE = 1;

const answerTooLongReason = "answer too long";

// Sessions whose greeting said they take requests in slices; kept for the session's life.
const longSessions = new WeakSet<LinkSession>();

export const understandsLong = (session: LinkSession): boolean => longSessions.has(session);

/** A stream as sending needs it. */
export interface Sender {
  send(data: Uint8Array): Promise<void>;
}

/** The joined answer grew past what the page holds. */
export class AnswerTooLong extends Error {
  constructor() {
    super(endedText);
  }
}

/** The request message: the operation's own fields, then id, op and parts. */
export const requestText = (op: string, fields: Fields): string => JSON.stringify({ ...fields, id: 1, op, parts: true });

/** Fails with `text` when the promise is not settled within the limit. */
export async function within<T>(work: Promise<T>, limitMs: number, text = noAnswerText): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(text)), limitMs);
  });
  try {
    return await Promise.race([work, late]);
  } finally {
    clearTimeout(timer);
  }
}

/** The stream's next item, or nothing when the limit passed first. */
async function nextItem(stream: LinkStream, limitMs: number): Promise<StreamItem | undefined> {
  try {
    return await within(stream.recv(), limitMs);
  } catch {
    return undefined;
  }
}

/**
 * Sends a request whole up to 60,000 bytes; longer ones only to a computer
 * that takes slices, each slice within the limit.
 */
export async function sendInPieces(stream: Sender, text: string, long: boolean, limitMs: number): Promise<void> {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length > MAX_REQUEST) throw new Error("The encoded request exceeds 4 MiB. Send a file or split the message.");
  if (bytes.length <= WHOLE_REQUEST) {
    await stream.send(bytes);
    return;
  }
  if (!long) throw new Error("Update Corvanel on the computer to send a message this long.");
  for (let at = 0; at < bytes.length; at += SLICE) {
    const slice = bytes.subarray(at, at + SLICE);
    let message = slice;
    if (at + SLICE < bytes.length) {
      message = new Uint8Array(slice.length + 1);
      message[0] = MORE;
      message.set(slice, 1);
    }
    await within(stream.send(message), limitMs);
  }
}

/** Joins one reader's pieces; a whole message gives its parsed JSON. */
export class PieceJoiner {
  #decoder = new TextDecoder("utf-8", { fatal: true });
  #text = "";
  #held = 0;

  /** The parsed message once it is whole; nothing while pieces are still coming. */
  take(message: Uint8Array): { value: unknown } | undefined {
    const piece = message[0] === MORE;
    this.#held += piece ? message.length - 1 : message.length;
    if (this.#held > MAX_JOINED) throw new AnswerTooLong();
    if (piece) {
      this.#text += this.#decoder.decode(message.subarray(1), { stream: true });
      return undefined;
    }
    const whole = this.#text + this.#decoder.decode(message);
    this.#text = "";
    this.#held = 0;
    return { value: JSON.parse(whole) as unknown };
  }
}

/** The answer to this stream's request: `re` 1. */
const isAnswer = (value: unknown): value is Fields => isRecord(value) && value["re"] === 1;

/** One request on a stream of its own; completes with the answer's `data`. */
export async function controlRequest(session: LinkSession, op: string, fields: Fields, limitMs = DEFAULT_LIMIT_MS): Promise<unknown> {
  const stream = session.open({ kind: "control" });
  try {
    await sendInPieces(stream, requestText(op, fields), understandsLong(session), limitMs);
    const joiner = new PieceJoiner();
    for (;;) {
      const item = await nextItem(stream, limitMs);
      if (!item) throw new Error(noAnswerText);
      if (item.t !== "data") throw new Error(endedText);
      stream.ack(item.data.length);
      let whole;
      try {
        whole = joiner.take(item.data);
      } catch (error) {
        if (error instanceof AnswerTooLong) stream.reset(answerTooLongReason);
        throw error;
      }
      if (!whole || !isAnswer(whole.value)) continue;
      const answer = whole.value;
      if (answer["ok"] !== true) {
        const error = answer["error"];
        throw new Error(typeof error === "string" && error !== "" ? error : "request failed");
      }
      const data = answer["data"];
      if (op === "hello" && isRecord(data) && data["long"] === true) longSessions.add(session);
      return data;
    }
  } finally {
    stream.close();
  }
}
