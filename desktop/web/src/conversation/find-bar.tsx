// The find bar over a conversation: the field, the count, stepping through
// the hits, and the line with the current hit's context. A computer search
// goes out 180 ms after the query, the history or the last item changes.
import "./find-bar.css";
import { type KeyboardEvent, type ReactNode, useEffect, useMemo, useRef, useState } from "react";

import { clock } from "../kit/clock.js";
import { Icon } from "../looks/icons.js";
import { text } from "../texts/texts.js";
import type { ConversationState } from "../model/conversation-state.js";
import { SEARCH_AFTER_MS, contextOf, countText, findView, reachHit, stepHit } from "./find.js";

export interface FindBarProps {
  state: ConversationState;
  search(query: string, before?: number): void;
  more(): void;
  /** The item of the current hit, once it is loaded; nothing without one. */
  current(id: string | undefined): void;
  close(): void;
  /** Counts the openings: each one focuses the field and selects its text. */
  opened: number;
}

export function FindBar({ state, search, more, current, close, opened }: FindBarProps): ReactNode {
  const field = useRef<HTMLInputElement>(null);
  const [value, setValue] = useState("");
  const [index, setIndex] = useState(0);
  const [unreached, setUnreached] = useState(false);
  const query = value.trim();
  // Scanned again only when what it reads changes, not on every render of the pane.
  const { items, searchable, search: answer, older } = state;
  const view = useMemo(() => findView({ items, searchable, search: answer, older }, query), [items, searchable, answer, older, query]);
  const at = Math.min(index, Math.max(0, view.hits.length - 1));
  const hit = view.hits[at];
  const lastItem = state.items.at(-1)?.id ?? "";

  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, [opened]);

  useEffect(() => {
    setIndex(0);
  }, [query]);

  useEffect(() => {
    if (!state.searchable || state.waiting || query === "") return;
    return clock.after(SEARCH_AFTER_MS, () => search(query));
    // The search is sent again over a new history or a new last item.
  }, [query, state.searchable, state.waiting, state.historyRevision, lastItem, search]);

  const reach = hit ? reachHit(state, hit.id) : undefined;
  const hitId = hit?.id;
  useEffect(() => {
    setUnreached(reach === "failed");
    if (reach === "more") more();
    current(reach === "show" ? hitId : undefined);
  }, [reach, hitId, at, more, current]);

  useEffect(() => () => current(undefined), [current]);

  const step = (by: 1 | -1): void => setIndex(stepHit(at, view.hits.length, by));
  const keys = (event: KeyboardEvent<HTMLInputElement>): void => {
    if (event.key === "Escape") {
      event.preventDefault();
      close();
    } else if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      step(event.shiftKey ? -1 : 1);
    }
  };

  const failed = view.failed || unreached;
  const count = query === "" ? "" : failed ? "" : countText(view, at, { loading: text("chatLoading"), noMatch: text("noMatch") });
  const around = hit ? contextOf(hit) : undefined;
  const moreResults = state.searchable && view.next !== undefined && !view.loading;
  const line = query !== "" && (around !== undefined || moreResults || view.limited || failed);
  return (
    <div className="find-bar" role="search">
      <div className="find-row">
        <Icon name="search" />
        <input
          ref={field}
          className="find-field"
          placeholder={text("chatFind")}
          aria-label={text("chatFind")}
          spellCheck={false}
          value={value}
          onChange={(event) => setValue(event.target.value)}
          onKeyDown={keys}
        />
        <span className="find-count">{count}</span>
        {view.hits.length > 1 ? (
          <>
            <button type="button" className="tool" title={text("history.previous")} aria-label={text("history.previous")} onClick={() => step(-1)}>
              ↑
            </button>
            <button type="button" className="tool" title={text("history.next")} aria-label={text("history.next")} onClick={() => step(1)}>
              ↓
            </button>
          </>
        ) : null}
        <button type="button" className="tool" title={text("close")} aria-label={text("close")} onClick={close}>
          <Icon name="x" />
        </button>
      </div>
      {line ? (
        <div className="find-line">
          {around ? (
            <span className="find-context">
              {around.left}
              <mark>{around.found}</mark>
              {around.right}
            </span>
          ) : null}
          {moreResults ? (
            <button type="button" className="button" onClick={() => search(query, view.next)}>
              {text("history.moreResults")}
            </button>
          ) : null}
          {view.limited ? <span className="find-note">{text("history.limited")}</span> : null}
          {failed ? <span className="find-note error">{text("chatFailed")}</span> : null}
        </div>
      ) : null}
    </div>
  );
}
