// A pane that shows its terminal's agent conversation: the reader while the
// pane is visible, the find bar, the earlier-entries button, the entries,
// the turn indicator, the empty list's notice, and the list's stickiness to
// its bottom. The person's pending messages and the composer come in
// through `below` and `footer`; the foot under the list draws the composer
// with the controls, queue and question it owns.
import "./conversation-pane.css";
import { type ReactNode, useCallback, useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState } from "react";

import { nativeCall } from "../bridge/native.js";
import { groupChanges, productName } from "../core/agent-view.js";
import type { DeskRow } from "../model/cache.js";
import type { LinkClient } from "../computers/link-client.js";
import { clock } from "../kit/clock.js";
import { plainShelf, useDeskMemory } from "../kit/desk-memory.js";
import { text, textName, textWith } from "../texts/texts.js";
import { type ConversationState, emptyConversation, keptWhileWaiting } from "../model/conversation-state.js";
import { CLOCK_MS, SPINNER, SPINNER_MS, emptyNotice, loginNotice, turnLine } from "../model/conversation-view.js";
import { Entries, type EntryActions, entryKey } from "./entries.js";
import { TAIL, type WindowFrom, entryOf, grownFrom, heldAt, windowStart } from "./entry-window.js";
import { onFindAsked } from "../kit/find-ask.js";
import { useFileDrop } from "./file-drop.js";
import { FindBar } from "./find-bar.js";
import { ConversationFoot, type FootParts } from "./foot.js";
import type { OpenLink } from "./markdown.js";
import { ConversationReader } from "./reader.js";

/** The distance from the bottom within which the list follows new entries. */
export const STUCK_PX = 48;
/** The distance from the top within which more entries are drawn above. */
const NEAR_TOP_PX = 400;

// When the desk first saw each terminal's agent running without a chat.
const firstSeen = plainShelf<number>("term");

function useTicks(ms: number, on: boolean): number {
  const [n, setN] = useState(0);
  useEffect(() => (on ? clock.every(ms, () => setN((k) => k + 1)) : undefined), [ms, on]);
  return n;
}

function TurnIndicator({
  state,
  awaited,
}: {
  state: ConversationState;
  awaited: ((shown: ConversationState, now: number) => number | undefined) | undefined;
}): ReactNode {
  const now = clock.now();
  // Read at each tick, so a wait that runs out takes the line away.
  const sentAt = awaited?.(state, now);
  const on = state.turn?.on === true || sentAt !== undefined;
  const frame = useTicks(SPINNER_MS, on) % SPINNER.length;
  useTicks(CLOCK_MS, on);
  const line = turnLine(state, sentAt, now, (key) => text(key));
  const doing = state.doing;
  const writing = doing.endsWith("\n");
  if (line === undefined) return null;
  return (
    <div className="chat-turn" role="status">
      {writing && doing.trim() !== "" ? <div className="chat-writing">{doing.trimEnd()}</div> : null}
      <div className="chat-turn-line">
        <span className="chat-spinner" aria-hidden="true">
          {SPINNER[frame]}
        </span>{" "}
        {line}
      </div>
      {!writing && doing !== "" ? <div className="chat-doing">{doing}</div> : null}
    </div>
  );
}

export interface ConversationPaneProps {
  pane: string;
  term: string;
  row: DeskRow | undefined;
  client: LinkClient | undefined;
  /** The computer's list has been read, so a missing row is gone. */
  known: boolean;
  visible: boolean;
  /** The pane has the focus: its prompt card takes the allow action. */
  focused?: boolean | undefined;
  showTerminal: () => void;
  close: () => void;
  /** Opens a loopback address in the terminal's preview sheet; without one it goes to the browser. */
  openPreview?: ((url: string) => void) | undefined;
  /** Opens a file in the changes panel. */
  openFile?: ((path: string) => void) | undefined;
  /** Opens the agent's sign-in sheet. */
  signIn?: (() => void) | undefined;
  /** Where the turn indicator counts from outside a turn, given the shown conversation and the time; undefined when nothing is awaited. */
  awaited?: ((shown: ConversationState, now: number) => number | undefined) | undefined;
  /** How many messages are pending: when it grows the list goes to the bottom. */
  pending?: number | undefined;
  /** The history revision a clearing command went out at: its entries stay hidden until the next reset. */
  clearedAt?: number | undefined;
  /** Runs a command of the controls through the composer. */
  runCommand?: ((text: string) => Promise<boolean>) | undefined;
  /** After the entries: the pending messages, drawn from the shown conversation. */
  below?: (shown: ConversationState) => ReactNode;
  /** Under the list: the composer, given the foot's controls, queue and question to draw above its field. */
  footer?: (shown: ConversationState, foot: FootParts) => ReactNode;
  /** Attaches files dropped on the conversation; without it a drop is not taken. */
  dropFiles?: ((files: File[]) => void) | undefined;
}

export function ConversationPane(props: ConversationPaneProps): ReactNode {
  const { pane, term, row, client, known, visible, openPreview, openFile } = props;
  const [state, setState] = useState<ConversationState>(emptyConversation);
  const reader = useRef<ConversationReader>(undefined);
  const shown = useRef<{ term: string; state: ConversationState }>(undefined);
  const [kept, setKept] = useState<ConversationState>();
  const [finding, setFinding] = useState(0);
  const [found, setFound] = useState<string>();
  const drop = useFileDrop(props.dropFiles);
  const list = useRef<HTMLDivElement>(null);
  const stuck = useRef(true);
  const [away, setAway] = useState(false);
  const [acted, setActed] = useState<ReadonlySet<string>>(new Set());
  const [from, setFrom] = useState<WindowFrom>(TAIL);

  useEffect(() => {
    const was = shown.current;
    // A new client on the same terminal keeps the old list until its first page.
    setKept(visible && was?.term === term ? was.state : undefined);
    setState(emptyConversation);
    stuck.current = true;
    if (!visible || !client) return;
    const opened = new ConversationReader(client, term, setState);
    reader.current = opened;
    return () => {
      opened.close();
      if (reader.current === opened) reader.current = undefined;
    };
  }, [client, term, visible]);

  const display = keptWhileWaiting(kept, state);
  useEffect(() => {
    if (!state.waiting) setKept(undefined);
  }, [state.waiting]);
  useEffect(() => {
    shown.current = visible ? { term, state: display } : undefined;
  });

  const memory = useDeskMemory();
  useEffect(() => onFindAsked(memory, pane, () => setFinding((n) => n + 1)), [memory, pane]);

  const now = clock.now();
  if (row && row.running && productName(row.agent) !== undefined && row.chat === "") {
    if (!memory.on(firstSeen).has(term)) memory.on(firstSeen).set(term, now);
  } else if (row && row.chat !== "") {
    memory.on(firstSeen).delete(term);
  }

  const login = loginNotice(display, { pending: props.pending ?? 0, agent: row?.agent ?? "", readOnly: client?.readOnly ?? false, acted });
  const cleared = props.clearedAt !== undefined && display.historyRevision === props.clearedAt;
  const listed = useMemo(() => (cleared ? [] : login.hideLast ? display.items.slice(0, -1) : display.items), [display.items, login.hideLast, cleared]);
  const entries = useMemo(() => groupChanges(listed), [listed]);
  const start = windowStart(entries, from);
  const drawn = useMemo(() => entries.slice(start), [entries, start]);
  const openLink = useCallback<OpenLink>(
    (href, place) => {
      if (place === "preview" && openPreview) openPreview(href);
      else nativeCall("open_link", { url: href }).catch(() => {});
    },
    [openPreview],
  );
  const actions = useMemo<EntryActions>(() => ({ openLink, openFile }), [openLink, openFile]);
  const search = useCallback((query: string, before?: number) => reader.current?.search(query, before), []);
  const more = useCallback(() => reader.current?.more(), []);
  const closeFind = useCallback(() => setFinding(0), []);

  // Keeping the place: entries added at the top move the view by the growth; else a stuck list follows the bottom.
  const before = useRef<{ first: string | undefined; height: number }>({ first: undefined, height: 0 });
  const follow = useCallback(() => {
    const box = list.current;
    if (!box || finding > 0) return;
    if (stuck.current) box.scrollTop = box.scrollHeight;
  }, [finding]);
  useLayoutEffect(() => {
    const box = list.current;
    if (!box) return;
    const first = drawn[0] && entryKey(drawn[0]);
    const was = before.current;
    if (finding === 0) {
      const grewAtTop = was.first !== undefined && first !== was.first && drawn.findIndex((entry) => entryKey(entry) === was.first) > 0;
      if (grewAtTop) box.scrollTop += box.scrollHeight - was.height;
      else if (stuck.current) box.scrollTop = box.scrollHeight;
    }
    before.current = { first, height: box.scrollHeight };
  }, [drawn, finding]);

  // While find is open the window holds still: nothing moves. Only the
  // opening holds it; the entries at that moment are the ones meant.
  const findOpen = finding > 0;
  const holdWindow = useEffectEvent(() => setFrom((was) => (was.from === "tail" ? heldAt(entries, start) : was)));
  useEffect(() => {
    if (findOpen) holdWindow();
  }, [findOpen]);

  useEffect(() => {
    const box = list.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => {
      follow();
      before.current.height = box.scrollHeight;
    });
    watch.observe(box);
    if (box.firstElementChild) watch.observe(box.firstElementChild);
    return () => watch.disconnect();
  }, [follow]);

  const pendingBefore = useRef(props.pending ?? 0);
  useLayoutEffect(() => {
    const count = props.pending ?? 0;
    if (count > pendingBefore.current && list.current) {
      stuck.current = true;
      setAway(false);
      list.current.scrollTop = list.current.scrollHeight;
    }
    pendingBefore.current = count;
  }, [props.pending]);

  const rowGone = row === undefined;
  useLayoutEffect(() => {
    stuck.current = true;
    setAway(false);
    setFrom(TAIL);
    if (list.current) list.current.scrollTop = list.current.scrollHeight;
  }, [term, visible, rowGone]);

  // The found entry stands in the middle, drawn first when it lies above the window.
  const showFound = useEffectEvent((id: string) => {
    const at = entryOf(entries, id);
    if (at >= 0 && at < start) {
      setFrom(heldAt(entries, at));
      return;
    }
    const entry = Array.from(list.current?.querySelectorAll<HTMLElement>("[data-id]") ?? []).find((element) => element.dataset["id"] === id);
    entry?.scrollIntoView?.({ block: "center" });
  });
  // Centred again once the window has grown to it, not on every new entry.
  useEffect(() => {
    if (found !== undefined) showFound(found);
  }, [found, start]);

  if (known && !row) {
    return (
      <div className="chat pane-notice">
        <p>{text("gone")}</p>
        <button type="button" className="button" onClick={props.close}>
          {text("close")}
        </button>
      </div>
    );
  }

  const notice = emptyNotice(display, row, memory.on(firstSeen).get(term), now);
  const older = display.older ?? 0;
  const scrolled = (): void => {
    const box = list.current;
    if (!box) return;
    stuck.current = box.scrollHeight - box.scrollTop - box.clientHeight <= STUCK_PX;
    setAway(!stuck.current);
    if (box.scrollTop < NEAR_TOP_PX && start > 0) setFrom(grownFrom(entries, start));
    // Back at the end the window follows the last entries again (not while find holds it).
    else if (stuck.current && finding === 0 && from.from !== "tail") setFrom(TAIL);
  };
  // Asking for earlier entries draws all those loaded, so they land above what is shown.
  const earlier = (): void => {
    setFrom({ from: "top" });
    more();
  };
  const toBottom = (): void => {
    stuck.current = true;
    setAway(false);
    if (list.current) list.current.scrollTop = list.current.scrollHeight;
  };

  return (
    <div className={display.waiting ? "chat waiting" : "chat"} data-term={term} {...drop.handlers}>
      {drop.over ? <div className="chat-drop notice">{text("drop")}</div> : null}
      {finding > 0 ? <FindBar state={display} search={search} more={more} current={setFound} close={closeFind} opened={finding} /> : null}
      <div className="chat-list" ref={list} onScroll={scrolled}>
        <div className="chat-column">
          {older > 0 ? (
            <button type="button" className="button chat-earlier" disabled={!client || display.waiting || display.fetching} onClick={earlier}>
              {display.fetching ? text("chatLoading") : textWith("history.earlier", { n: older })}
            </button>
          ) : null}
          <Entries entries={drawn} current={found} turnOn={display.turn?.on === true} actions={actions} />
          {props.below?.(display)}
          <TurnIndicator state={display} awaited={props.awaited} />
          {login.show ? (
            <div className="chat-notice chat-login">
              <p>{text("chatLogin")}</p>
              {props.signIn ? (
                <button
                  type="button"
                  className="button primary"
                  onClick={() => {
                    setActed(new Set([...acted, display.items.at(-1)!.id]));
                    props.signIn?.();
                  }}
                >
                  {text("login.again")}
                </button>
              ) : null}
            </div>
          ) : null}
          {notice ? (
            <div className="chat-notice">
              <p>{notice.key === "chatStarting" ? textName("chatStarting", notice.name) : text(notice.key)}</p>
              {notice.key === "chatNoAgent" ? (
                <button type="button" className="button" onClick={props.showTerminal}>
                  {text("seeTerminal")}
                </button>
              ) : null}
            </div>
          ) : null}
        </div>
      </div>
      {away && !notice ? (
        <button type="button" className="button chat-latest" onClick={toBottom}>
          {text("chatLatest")}
        </button>
      ) : null}
      <ConversationFoot
        term={term}
        row={row}
        state={display}
        client={client}
        visible={visible}
        focused={props.focused ?? false}
        pending={props.pending}
        showTerminal={props.showTerminal}
        runCommand={props.runCommand}
        composer={props.footer ? (foot) => props.footer?.(display, foot) : undefined}
      />
    </div>
  );
}
