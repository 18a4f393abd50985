// The paged reader behind the changes list, a diff and a file view: pages
// are merged while the computer says the revision is the same, and a new
// revision starts over. Pure state changes; the panel's hook drives them.
import { type Cancel, clock, pageHidden } from "../kit/clock.js";

export interface Paged {
  revision?: string;
  nextPage?: string;
}

export interface Reader<T extends Paged> {
  data: T | undefined;
  /** A next page is being fetched. */
  busy: boolean;
  error: string;
  /** The cursor of a next page that failed; the more button asks for it again. */
  retry: string | undefined;
}

export const POLL_MS = 3_000;
export const badCursorText = "Invalid review cursor";

// The link's and the client's words for a connection that went; the data
// on screen stays under them.
const lostTexts = new Set(["The computer did not answer.", "The connection ended.", "stream closed", "connection lost"]);

export const emptyReader = <T extends Paged>(): Reader<T> => ({ data: undefined, busy: false, error: "", retry: undefined });

/** The cursor the more button fetches, when it may fetch one now. */
export function nextCursor<T extends Paged>(reader: Reader<T>): string | undefined {
  if (reader.busy) return undefined;
  return reader.retry ?? reader.data?.nextPage;
}

export const fetching = <T extends Paged>(reader: Reader<T>): Reader<T> => ({ ...reader, busy: true });

/**
 * An answer to the first page (no cursor) or to the page at `cursor`. Gives
 * the reader back unchanged when there is nothing to publish.
 */
export function answered<T extends Paged>(reader: Reader<T>, cursor: string | undefined, page: T, join: (data: T, page: T) => T): Reader<T> {
  const { data } = reader;
  if (data === undefined || page.revision === undefined || page.revision !== data.revision) {
    return { data: page, busy: false, error: "", retry: undefined };
  }
  if (cursor === undefined) return reader.error === "" ? reader : { ...reader, error: "" };
  if (page.nextPage === cursor) {
    // The same cursor again would ask for the same page for ever.
    const { nextPage: _, ...stopped } = data;
    return { data: stopped as T, busy: false, error: badCursorText, retry: undefined };
  }
  return { data: join(data, page), busy: false, error: "", retry: undefined };
}

export function failed<T extends Paged>(reader: Reader<T>, cursor: string | undefined, message: string): Reader<T> {
  if (cursor !== undefined) return { ...reader, busy: false, error: message, retry: cursor };
  return { data: lostTexts.has(message) ? reader.data : undefined, busy: false, error: message, retry: undefined };
}

/** Runs `work` every poll period while the page is shown. */
export const poll = (work: () => void): Cancel =>
  clock.every(POLL_MS, () => {
    if (!pageHidden()) work();
  });
