// The desk of a window: the sidebar with the merged terminal list, the tab
// strip, and the active tab's panes on a canvas of absolute boxes keyed by
// pane id (the six most recent tabs stay mounted, so their terminals keep
// their screens). An empty pane shows the launcher.
import "./desk.css";
import { type ReactNode, useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { hostOf } from "../core/terminal-id.js";
import { ChangesPanel } from "../changes/panel.js";
import { type PreviewAsk, PreviewOpener, PreviewSheet } from "../preview/sheet.js";
import { clock } from "../kit/clock.js";
import { LocalNotice, NOTICE_DELAY_MS, useHeldFor } from "../computers/local-notice.js";
import { useObserved } from "../kit/observed.js";
import { Icon } from "../looks/icons.js";
import { keyTip } from "../actions/actions.js";
import { updateDisplay } from "../settings/update-display.js";
import { text, textName } from "../texts/texts.js";
import { WATCH, panes } from "../view/view.js";
import { dividers, focusedPane, paneRects, paneView } from "../model/layout.js";
import { launchContext } from "./launcher-rules.js";
import { allowFor } from "../kit/allow-target.js";
import { DeskMemory, DeskMemoryContext, plainShelf } from "../kit/desk-memory.js";
import { askFind } from "../kit/find-ask.js";
import { followSaved } from "../messages/store.js";
import { setAskingActions } from "../kit/asking-actions.js";
import { AskingBar } from "../watch/asking-bar.js";
import { SEEN_EVERY_MS, allowRoute, askers, nextAsker } from "../watch/watch-rules.js";
import { WatchView } from "../watch/watch-view.js";
import { PaneGuard } from "./pane-guard.js";
import { ConversationWithMessages } from "../composer/conversation-messages.js";
import { SignInSheet } from "../signin/sign-in-sheet.js";
import { offerAgain } from "../messages/use-messages.js";
import { TransferOpener, TransferSheet } from "../transfer/transfer-sheet.js";
import { chatOffered } from "../model/conversation-view.js";
import { TermPane } from "./term-pane.js";
import { asksPerson, displayState, filtered, mergedRows, sidebarComputers } from "../model/terminal-list.js";
import { DividerHandle } from "./divider.js";
import { Launcher } from "./launcher.js";
import { PaneHead } from "./pane-head.js";
import { paneNotice } from "./pane-notice.js";
import { Sidebar } from "./sidebar.js";
import { TabStrip } from "./tab-strip.js";
import type { Place } from "./terminal-menu.js";
import { useDrag } from "./use-drag.js";
import type { DeskProps } from "./desk-props.js";

const MOUNTED_TABS = 6;

// The computer and folder a folder group's new-here button gave a pane's launcher.
const launchedHere = plainShelf<{ host: string; folder: string }>("pane");

// A button of the strip's right end, running the action `id`; a toggle shows whether it is on.
function stripTool(label: string, icon: Parameters<typeof Icon>[0]["name"], id: string, act: (id: string) => void, pressed?: boolean): ReactNode {
  return (
    <button type="button" className="tool" aria-label={label} title={keyTip(label, id)} aria-pressed={pressed} onClick={() => act(id)}>
      <Icon name={icon} />
    </button>
  );
}

export function Desk(props: DeskProps): ReactNode {
  const { view, run } = props;
  const here = useObserved(props.local);
  const { machines } = useObserved(props.computers);
  const { activity, setActivity } = props;
  const [memory] = useState(() => new DeskMemory());
  useEffect(() => followSaved(memory), [memory]);
  const preview: PreviewAsk | undefined = activity?.sheet === "preview" ? activity : undefined;
  const signingIn = activity?.sheet === "signIn" ? activity : undefined;
  const transferring = activity?.sheet === "transfer" ? activity.term : undefined;
  const closeSheet = (): void => setActivity(undefined);
  const canvas = useRef<HTMLDivElement>(null);
  const viewNow = useRef(view);
  viewNow.current = view;
  const { begin, ghost, target } = useDrag(() => viewNow.current, run);
  const away = useHeldFor(here.client === undefined && machines.length === 0, NOTICE_DELAY_MS);
  const [recent, setRecent] = useState<string[]>([]);
  const computers = sidebarComputers(here, machines, text("thisComputer"));
  const rows = useMemo(() => mergedRows(here, machines), [here, machines]);
  const byId = new Map(rows.map((row) => [row.id, row]));
  const names = new Map(computers.filter((c) => c.id !== "").map((c) => [c.id, c.name]));
  const places = (host: string): Place => {
    if (host === "") return { client: here.client, known: here.known };
    const entry = machines.find((m) => m.id === host);
    return { client: entry?.client, known: entry?.known ?? false };
  };

  useEffect(() => {
    if (view.active === WATCH) return;
    setRecent((was) => [view.active, ...was.filter((id) => id !== view.active)].slice(0, MOUNTED_TABS));
  }, [view.active]);

  const active = view.tabs.find((tab) => tab.id === view.active);
  const focused = focusedPane(view);
  const mounted = view.tabs.filter((tab) => tab === active || recent.includes(tab.id));
  const shownTerms = new Set(active ? panes(active.root).map((p) => p.term) : []);
  const shownList = filtered(rows, computers, view.left.host);
  const watchPlace = (host: string) => ({ client: places(host).client, name: host === "" ? text("thisComputer") : (names.get(host) ?? host) });
  const barAllow = useRef<() => void>(undefined);
  const [firstAsker, setFirstAsker] = useState<string>();
  const focusedTerm = active && focused && focused.term !== "" ? focused.term : undefined;
  // The last terminal that had the focus gives new launchers their computer and folder.
  const lastFocused = useRef<string>(undefined);
  if (focusedTerm !== undefined) lastFocused.current = focusedTerm;
  // A folder group's new-here button gives the next new launcher its computer and folder; each launcher keeps its own.
  const launchAt = useRef<{ host: string; folder: string }>(undefined);
  const newHere = (at: { host: string; folder: string }) => {
    launchAt.current = at;
    run({ op: "newTab" });
  };
  const contextOf = (pane: string) => {
    const kept = memory.on(launchedHere).get(pane);
    if (kept) return kept;
    if (!launchAt.current) return context;
    const at = launchAt.current;
    memory.on(launchedHere).set(pane, at);
    launchAt.current = undefined;
    return at;
  };
  // What the desk kept of a terminal goes when a list that is known no longer has it; of a pane, when no tab has it.
  useEffect(() => {
    const listed = new Set(rows.map((row) => row.id));
    const known = (host: string): boolean => (host === "" ? here.known : (machines.find((m) => m.id === host)?.known ?? true));
    memory.forget("term", (id) => listed.has(id) || !known(hostOf(id)));
    const open = new Set(view.tabs.flatMap((tab) => panes(tab.root).map((pane) => pane.id)));
    memory.forget("pane", (id) => open.has(id));
  }, [memory, rows, here.known, machines, view.tabs]);
  const context = launchContext(
    rows,
    shownList.filtered ? view.left.host : undefined,
    lastFocused.current === undefined ? undefined : byId.get(lastFocused.current),
  );
  const allowPlace = {
    focusedTerm,
    hidden: focusedTerm !== undefined && !shownList.rows.some((row) => row.id === focusedTerm),
    readOnly: focusedTerm !== undefined && (places(hostOf(focusedTerm)).client?.readOnly ?? false),
    cardTakes: focusedTerm !== undefined && allowFor(memory, focusedTerm) !== undefined,
    watchShown: view.active === WATCH,
    firstAsker,
  };
  // A finished terminal in the focused pane is seen while the window has the focus.
  const focusedRow = focusedTerm !== undefined ? byId.get(focusedTerm) : undefined;
  const seenClient = focusedRow && displayState(focusedRow) === "done" ? places(focusedRow.host ?? "").client : undefined;
  useEffect(() => {
    if (!seenClient || seenClient.readOnly || focusedTerm === undefined) return;
    const send = () => {
      if (document.hasFocus()) seenClient.seen(focusedTerm).catch(() => {});
    };
    send();
    return clock.every(SEEN_EVERY_MS, send);
  }, [seenClient, focusedTerm, focusedRow?.updatedAt]);
  const asking = useRef({ allowPlace, shownRows: shownList.rows });
  asking.current = { allowPlace, shownRows: shownList.rows };
  useEffect(
    () =>
      setAskingActions({
        allow: () => {
          const { allowPlace: now } = asking.current;
          const route = allowRoute(now);
          if (route === "card" && now.focusedTerm !== undefined) allowFor(memory, now.focusedTerm)?.();
          else if (route === "bar") barAllow.current?.();
        },
        nextAsking: () => {
          const { allowPlace: now, shownRows } = asking.current;
          const next = nextAsker(askers(shownRows, undefined), now.focusedTerm);
          if (next) run({ op: "openTerminal", term: next.id });
        },
        find: (pane) => askFind(memory, pane),
      }),
    [run, memory],
  );

  const previewMachine = preview ? machines.find((m) => m.id === hostOf(preview.term)) : undefined;
  const previewClient = preview ? places(hostOf(preview.term)).client : undefined;
  return (
    <DeskMemoryContext.Provider value={memory}>
      <PreviewOpener.Provider value={(term, url) => setActivity(url === undefined ? { sheet: "preview", term } : { sheet: "preview", term, url })}>
        <TransferOpener.Provider value={(term) => setActivity({ sheet: "transfer", term })}>
          <div className="desk-area">
            {view.left.open ? (
              <Sidebar
                {...props}
                drag={begin}
                rows={rows}
                hosts={computers}
                places={places}
                focusTerm={focused?.term}
                shownTerms={shownTerms}
                newHere={newHere}
              />
            ) : null}
            <main className="desk-main">
              <div className="desk-bar">
                {view.left.open ? null : (
                  <button
                    type="button"
                    className="tool"
                    title={keyTip(text("sidebar"), "left")}
                    aria-label={text("sidebar")}
                    onClick={() => run({ op: "toggleLeft" })}
                  >
                    <Icon name="sidebar" />
                  </button>
                )}
                <TabStrip
                  view={view}
                  run={run}
                  rowOf={(term) => byId.get(term)}
                  drag={begin}
                  mark={target?.at === "tab" ? target.index : undefined}
                  asking={shownList.rows.filter((row) => displayState(row) === "blocked").length}
                  menu={props.menu}
                />
                <span className="strip-tools">
                  {stripTool(text("splitRight"), "right", "split-right", props.act)}
                  {stripTool(text("splitDown"), "down", "split-down", props.act)}
                  {stripTool(text("changes"), "changes", "right", props.act, view.right.open)}
                </span>
                {updateDisplay(props.update?.state).chip ? (
                  <button type="button" className="button primary restart-chip" onClick={props.restart}>
                    {text("restartToUpdate")}
                  </button>
                ) : null}
              </div>
              {props.banner}
              <div className="pane-canvas" ref={canvas}>
                {active && !active.zoom
                  ? dividers(active.root).map((divider) => (
                      <DividerHandle
                        key={`${divider.split}-${divider.index}`}
                        divider={divider}
                        tab={active.id}
                        canvas={canvas}
                        view={() => viewNow.current}
                        run={run}
                      />
                    ))
                  : null}
                {view.active === WATCH ? (
                  <WatchView
                    rows={shownList.rows}
                    known={shownList.known}
                    place={watchPlace}
                    open={(term) => run({ op: "openTerminal", term })}
                    newTerminal={() => run({ op: "newTab" })}
                  />
                ) : null}
                {mounted
                  .flatMap((tab) => paneRects(tab.root).map((place) => ({ tab, ...place })))
                  .sort((a, b) => (a.pane.id < b.pane.id ? -1 : 1))
                  .map(({ tab, pane, rect }) => {
                    const shown = tab === active;
                    const zoomedAway = tab.zoom && pane.id !== tab.focus;
                    const visible = shown && !zoomedAway;
                    const box = tab.zoom && pane.id === tab.focus ? { x: 0, y: 0, w: 1, h: 1 } : rect;
                    const place = places(hostOf(pane.term));
                    const isFocus = shown && pane.id === tab.focus;
                    const canChat = (term: string) => chatOffered(byId.get(term));
                    const shows = paneView(pane, canChat);
                    const notice =
                      pane.term === ""
                        ? undefined
                        : paneNotice(pane.term, byId.get(pane.term), { client: place.client, machine: machines.find((m) => m.id === hostOf(pane.term)) });
                    return (
                      <section
                        key={pane.id}
                        className={["pane", isFocus ? "focused" : "", asksPerson(byId.get(pane.term)) ? "asking" : ""].filter(Boolean).join(" ")}
                        data-pane={pane.id}
                        hidden={!visible}
                        style={{ left: `${box.x * 100}%`, top: `${box.y * 100}%`, width: `${box.w * 100}%`, height: `${box.h * 100}%` }}
                        onMouseDown={() => !isFocus && run({ op: "focusPane", pane: pane.id })}
                      >
                        {target?.at === "pane" && target.pane === pane.id ? <div className={`drop-mark ${target.side}`} /> : null}
                        <PaneHead
                          pane={pane.id}
                          term={pane.term}
                          row={byId.get(pane.term)}
                          client={place.client}
                          computer={names.get(hostOf(pane.term)) ?? ""}
                          split={tab.root.t === "split"}
                          zoomed={tab.zoom}
                          tab={tab.id}
                          shows={pane.term !== "" && (shows === "chat" || canChat(pane.term)) ? shows : undefined}
                          toggleView={() => run({ op: "toggleChatTerm", pane: pane.id, canChat })}
                          run={run}
                          menu={props.menu}
                          drag={begin}
                        />
                        <div className="pane-body">
                          <PaneGuard>
                            {notice ? (
                              <div className="pane-notice notice">
                                {"words" in notice ? notice.words : notice.key === "notReached" ? textName("notReached", notice.name) : text(notice.key)}
                              </div>
                            ) : pane.term === "" ? (
                              visible ? (
                                <Launcher
                                  computers={computers}
                                  places={places}
                                  rows={rows}
                                  shown={shownTerms}
                                  start={(term) => run({ op: "launched", pane: pane.id, term })}
                                  take={(term) => run({ op: "setPaneTerm", pane: pane.id, term })}
                                  context={contextOf(pane.id)}
                                  focused={isFocus}
                                />
                              ) : null
                            ) : shows === "chat" ? (
                              <ConversationWithMessages
                                pane={pane.id}
                                term={pane.term}
                                row={byId.get(pane.term)}
                                client={place.client}
                                known={place.known}
                                visible={visible}
                                focused={isFocus}
                                showTerminal={() => run({ op: "setPaneAs", pane: pane.id, as: "term" })}
                                close={() => run({ op: "closePane", pane: pane.id })}
                                signIn={() => setActivity({ sheet: "signIn", term: pane.term, agent: byId.get(pane.term)?.agent ?? "" })}
                                openPreview={(url) => setActivity({ sheet: "preview", term: pane.term, url })}
                                openFile={(path) => run({ op: "showFile", term: pane.term, path })}
                              />
                            ) : (
                              <TermPane
                                term={pane.term}
                                row={byId.get(pane.term)}
                                client={place.client}
                                known={place.known}
                                visible={visible}
                                focused={isFocus}
                                focus={() => run({ op: "focusPane", pane: pane.id })}
                                close={() => run({ op: "closePane", pane: pane.id })}
                              />
                            )}
                          </PaneGuard>
                        </div>
                      </section>
                    );
                  })}
              </div>
              <AskingBar
                list={shownList}
                place={watchPlace}
                open={(term) => run({ op: "openTerminal", term })}
                takesAllow={allowRoute({ ...allowPlace, cardTakes: false }) === "bar"}
                allowRef={barAllow}
                onFirst={setFirstAsker}
              />
            </main>
            {view.right.open && active ? (
              <ChangesPanel
                view={view}
                run={run}
                term={focused && (byId.get(focused.term)?.running || byId.get(focused.term)?.dead) ? focused.term : undefined}
                clientOf={(term) => places(hostOf(term)).client}
              />
            ) : null}
            {ghost}
            {away ? <LocalNotice store={props.local} running={here.running} shell={props.shell} /> : null}
            {props.sheetLayer
              ? createPortal(
                  <>
                    {transferring !== undefined ? (
                      <TransferSheet
                        term={transferring}
                        row={byId.get(transferring)}
                        client={places(hostOf(transferring)).client}
                        computerName={names.get(hostOf(transferring)) ?? text("thisComputer")}
                        openTerminal={(term) => run({ op: "openTerminal", term })}
                        close={closeSheet}
                      />
                    ) : null}
                    {signingIn ? (
                      <div className="sheet-backdrop">
                        <SignInSheet
                          term={signingIn.term}
                          agent={signingIn.agent}
                          computerName={names.get(hostOf(signingIn.term)) ?? text("thisComputer")}
                          client={places(hostOf(signingIn.term)).client}
                          done={() => offerAgain(memory, signingIn.term)}
                          close={closeSheet}
                          terminalPane={(term) => (
                            <TermPane
                              term={term}
                              row={byId.get(term)}
                              client={places(hostOf(term)).client}
                              known={false}
                              visible
                              focused
                              focus={() => {}}
                              close={closeSheet}
                            />
                          )}
                        />
                      </div>
                    ) : null}
                    {preview ? (
                      <PreviewSheet
                        ask={preview}
                        client={previewClient}
                        place={{
                          host: hostOf(preview.term),
                          readOnly: previewClient?.readOnly ?? true,
                          ...(hostOf(preview.term) === ""
                            ? {}
                            : {
                                remote: {
                                  known: previewMachine !== undefined,
                                  pipe: previewMachine?.pipe,
                                  ownsClient: previewMachine?.client === previewClient,
                                },
                              }),
                        }}
                        names={[names.get(hostOf(preview.term)) ?? text("thisComputer"), byId.get(preview.term)?.name || (byId.get(preview.term)?.agent ?? "")]}
                        close={closeSheet}
                      />
                    ) : null}
                  </>,
                  props.sheetLayer,
                )
              : null}
          </div>
        </TransferOpener.Provider>
      </PreviewOpener.Provider>
    </DeskMemoryContext.Provider>
  );
}
