// One paged reader for a view: the first page when the view comes (and on
// every poll), a next page on the more button; a newer fetch makes an older
// answer count for nothing, and leaving the view stops it.
import { useEffect, useRef, useState } from "react";

import { type Paged, type Reader, answered, emptyReader, failed, fetching, nextCursor, poll } from "./reader.js";
import { errorText } from "../core/error-text.js";

export function usePaged<T extends Paged>(
  /** What the reader reads (a change of key starts over). */
  key: string,
  fetch: ((cursor?: string) => Promise<T>) | undefined,
  join: (data: T, page: T) => T,
  polls: boolean,
): { reader: Reader<T>; more: () => void } {
  const [reader, setReader] = useState(emptyReader<T>);
  const now = useRef(reader);
  const asked = useRef(0);
  const fetchNow = useRef(fetch);
  fetchNow.current = fetch;
  const load = useRef((cursor?: string) => {
    const read = fetchNow.current;
    if (!read) return;
    const mine = ++asked.current;
    const publish = (next: Reader<T>) => {
      if (mine !== asked.current || next === now.current) return;
      now.current = next;
      setReader(next);
    };
    if (cursor !== undefined) publish(fetching(now.current));
    read(cursor).then(
      (page) => publish(answered(now.current, cursor, page, join)),
      (error: unknown) => publish(failed(now.current, cursor, errorText(error))),
    );
  });
  useEffect(() => {
    now.current = emptyReader<T>();
    setReader(now.current);
    load.current();
    // A poll waits for a next page being fetched, which it would make void.
    const stop = polls ? poll(() => now.current.busy || load.current()) : undefined;
    return () => {
      asked.current += 1;
      stop?.();
    };
  }, [key, polls]);
  const more = () => {
    const cursor = nextCursor(now.current);
    if (cursor !== undefined) load.current(cursor);
  };
  return { reader, more };
}
