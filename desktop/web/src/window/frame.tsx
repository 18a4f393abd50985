// One window's frame: its state (the view, the shell state, the first-run
// request, the update state, which pages are open), the page mode worked
// out from it, the events it follows, the screens over the desk (first
// run, the service banner, Settings, Pair device), and the guard that
// rebuilds it after a failure while drawing.
import "./frame.css";
import { Component, type ErrorInfo, type MouseEvent, type ReactNode, useEffect, useReducer, useRef, useState } from "react";

import { accountErrorText } from "../kit/account-error.js";
import { type FirstRequest, FirstRun } from "../first/first-run.js";
import { firstScreen, setUpMissing } from "../first/first-screen.js";
import { ServiceBanner, bannerKind } from "../first/service-banner.js";
import { type ActionContext, type DeskActions, type PageMode, actionTable, keyDecision, menuRuns } from "../actions/actions.js";
import { paletteEntries } from "../actions/entries.js";
import type { KeyPress } from "../actions/keys.js";
import { Palette } from "../actions/palette.js";
import { type MenuChoice, PopupMenu } from "../actions/popup-menu.js";
import { ComputersStore } from "../computers/computers-store.js";
import { LocalStore } from "../computers/local-store.js";
import { useObserved } from "../kit/observed.js";
import { text } from "../texts/texts.js";
import { chatOffered } from "../model/conversation-view.js";
import type { Activity } from "../desk/activity.js";
import { Desk } from "../desk/desk.js";
import { type CanChat, type DeskOp, applyDesk, focusedPane, goToTerminal, stillListed } from "../model/layout.js";
import { filtered, mergedRows, sidebarComputers } from "../model/terminal-list.js";
import { tabToWindow } from "../desk/to-window.js";
import type { DeskRow } from "../model/cache.js";
import { PairSheet } from "../pair/pair-sheet.js";
import { SettingsPage } from "../settings/settings-page.js";
import { type ViewRecord, emptyView, readView } from "../view/view.js";
import { askingActions } from "../kit/asking-actions.js";
import type { PendingEvent, ShellState, UpdateAnswer } from "../bridge/calls.js";
import { keepsMouseDown } from "./mouse.js";
import { listenWindow, nativeCall } from "../bridge/native.js";

export interface FrameState {
  view: ViewRecord;
  /** undefined until shell_state first answers, null when it failed. */
  shell: ShellState | null | undefined;
  first: FirstRequest | undefined;
  update: UpdateAnswer | undefined;
  updateWhy: string;
  settings: boolean;
  pair: boolean;
  /** The open activity sheet (fork or hand-off, agent sign-in, web preview). */
  activity: Activity | undefined;
  palette: boolean;
  popup: { at: { x: number; y: number }; choices: readonly MenuChoice[] } | undefined;
}

export function pageMode(state: FrameState): PageMode {
  if (state.activity || state.shell === undefined || state.first) return "firstRun";
  if (state.settings || state.pair) return "page";
  return undefined;
}

type Action =
  | { t: "shell"; shell: ShellState | null; first?: FirstRequest }
  | { t: "first"; first: FirstRequest | undefined }
  | { t: "update"; update: UpdateAnswer }
  | { t: "restarting" }
  | { t: "restartFailed"; why: string }
  | { t: "go"; term: string }
  | { t: "open"; page: "settings" | "pair" }
  | { t: "closePage" }
  | { t: "activity"; activity: Activity | undefined }
  | { t: "palette"; open: boolean }
  | { t: "popup"; popup: FrameState["popup"] }
  | { t: "desk"; op: DeskOp };

function frameStart(view: ViewRecord): FrameState {
  return {
    view,
    shell: undefined,
    first: undefined,
    update: undefined,
    updateWhy: "",
    settings: false,
    pair: false,
    activity: undefined,
    palette: false,
    popup: undefined,
  };
}

function reduce(state: FrameState, action: Action): FrameState {
  switch (action.t) {
    case "shell":
      return { ...state, shell: action.shell, first: action.first ?? state.first };
    case "first":
      return { ...state, first: action.first };
    case "update":
      return { ...state, update: action.update };
    case "restarting":
      return { ...state, updateWhy: "" };
    case "restartFailed":
      // A restart that did not happen is told on Settings.
      return { ...state, updateWhy: action.why, settings: true, pair: false };
    case "go": {
      const { host: _, ...left } = state.view.left;
      return { ...state, settings: false, pair: false, view: goToTerminal({ ...state.view, left }, action.term) };
    }
    case "open":
      // Settings asked for while Pair device is open shows Settings.
      return action.page === "settings" ? { ...state, settings: true, pair: false } : { ...state, pair: true };
    case "closePage":
      return state.pair ? { ...state, pair: false } : { ...state, settings: false };
    case "activity":
      return { ...state, activity: action.activity };
    case "palette":
      return { ...state, palette: action.open };
    case "popup":
      return { ...state, popup: action.popup };
    case "desk":
      return { ...state, view: applyDesk(state.view, action.op) };
  }
}

// The desk's operations as the actions run them, each one op of the reducer.
export function deskActions(view: () => ViewRecord, run: (op: DeskOp) => void, canChat: CanChat = () => false): DeskActions {
  return {
    focusedPane: () => focusedPane(view())?.id,
    activeTab: () => view().tabs.find((tab) => tab.id === view().active)?.id,
    newTab: () => run({ op: "newTab" }),
    splitPane: (pane, side) => run({ op: "splitPane", pane, side }),
    reopenClosed: () => run({ op: "reopenClosed" }),
    closePane: (pane) => run({ op: "closePane", pane }),
    showTab: (tab) => run({ op: "showTab", tab }),
    nthTab: (n) => view().tabs[n - 1]?.id,
    toggleLeft: () => run({ op: "toggleLeft" }),
    toggleRight: () => run({ op: "toggleRight" }),
    toggleZoom: (tab) => run({ op: "toggleZoom", tab }),
    toggleChatTerm: (pane) => run({ op: "toggleChatTerm", pane, canChat }),
    find: askingActions.find,
    nextAsking: askingActions.nextAsking,
    allow: askingActions.allow,
    focusToward: (side) => run({ op: "focusToward", side }),
    stepTab: (by) => run({ op: "stepTab", by: by < 0 ? -1 : 1 }),
    tabToWindow: (tab) => tabToWindow(view(), tab, run),
  };
}

const pressOf = (event: KeyboardEvent): KeyPress => event;

const isUpdate = (value: unknown): value is UpdateAnswer =>
  typeof value === "object" && value !== null && typeof (value as { state?: { is?: unknown } }).state?.is === "string";

function stopFileDrops(event: DragEvent): void {
  if (event.dataTransfer?.types.includes("Files")) event.preventDefault();
}

export interface FrameProps {
  view: ViewRecord;
  pending: PendingEvent | null;
}

interface Stores {
  local: LocalStore;
  computers: ComputersStore;
}

export function AppFrame({ view, pending }: FrameProps): ReactNode {
  const [state, dispatch] = useReducer(reduce, view, frameStart);
  const [sheetLayer, setSheetLayer] = useState<HTMLElement | null>(null);
  const latest = useRef(state);
  latest.current = state;
  const held = useRef(pending);
  const stores = useRef<Stores>(undefined);
  stores.current ??= { local: new LocalStore(), computers: new ComputersStore() };
  const { local, computers } = stores.current;
  const here = useObserved(local);
  const kept = useObserved(computers);
  const rows = useRef<DeskRow[]>([]);
  rows.current = mergedRows(here, kept.machines);
  const desk = useRef(
    deskActions(
      () => latest.current.view,
      (op) => dispatch({ t: "desk", op }),
      (term) => chatOffered(rows.current.find((row) => row.id === term)),
    ),
  );
  const context = (): ActionContext => ({
    desk: desk.current,
    paletteOpen: latest.current.palette,
    togglePalette: () => dispatch({ t: "palette", open: !latest.current.palette }),
    closePopups: () => {
      dispatch({ t: "palette", open: false });
      dispatch({ t: "popup", popup: undefined });
    },
    openPage: (page) => dispatch({ t: "open", page }),
    team: latest.current.shell?.team === true,
  });
  // The go and menu handlers, for the pending event of the window's start.
  const replay = useRef<(event: PendingEvent) => void>(() => {});
  const reloadShell = useRef<() => void>(() => {});
  const openFirst = (first: FirstRequest): void => dispatch({ t: "first", first });
  const restart = (): void => {
    dispatch({ t: "restarting" });
    nativeCall("update_restart").catch((rejected: unknown) => dispatch({ t: "restartFailed", why: accountErrorText(rejected) }));
  };
  // The screen may have just started or restarted the service: its state
  // and this computer's link are read again at once, not on the next round.
  const closeFirst = (): void => {
    dispatch({ t: "first", first: undefined });
    reloadShell.current();
    local.retry();
  };

  useEffect(() => {
    let live = true;
    const go = (term: unknown) => {
      if (typeof term === "string" && pageMode(latest.current) !== "firstRun") dispatch({ t: "go", term });
    };
    const menu = (id: unknown) => {
      if (typeof id === "string" && menuRuns(id, pageMode(latest.current))) actionTable(id)?.(context());
    };
    // Escape closes an activity sheet (not from inside the sign-in terminal)
    // or, on a page, Pair device before Settings; otherwise it goes on.
    const escape = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing) return;
      const now = latest.current;
      const fromSignIn = event.target instanceof Element && event.target.closest(".sign-in-terminal") !== null;
      if (now.activity && !fromSignIn) dispatch({ t: "activity", activity: undefined });
      else if (!now.activity && pageMode(now) === "page") dispatch({ t: "closePage" });
      else return;
      event.preventDefault();
      event.stopPropagation();
    };
    const shortcut = (event: KeyboardEvent) => {
      const now = latest.current;
      const inPalette = event.target instanceof Element && event.target.closest(".palette") !== null;
      const decided = keyDecision(pressOf(event), { sheet: now.activity !== undefined, mode: pageMode(now), inPalette });
      if (!decided.take) return;
      event.preventDefault();
      event.stopPropagation();
      if (decided.run !== undefined) actionTable(decided.run)?.(context());
    };
    window.addEventListener("keydown", escape, true);
    window.addEventListener("keydown", shortcut, true);
    // Before the first answer is in, that answer decides the first screen.
    const changed = () => {
      nativeCall("shell_state").then(
        (shell) => live && latest.current.shell !== undefined && dispatch({ t: "shell", shell }),
        () => {},
      );
    };

    nativeCall("shell_state").then(
      (shell) => {
        if (!live) return;
        const first = firstScreen(shell);
        dispatch(first === "desk" ? { t: "shell", shell } : { t: "shell", shell, first: { first } });
      },
      () => live && dispatch({ t: "shell", shell: null }),
    );
    reloadShell.current = changed;
    const reload = () => void computers.reload();
    local.start();
    reload();
    const unlisten = [
      listenWindow("account-changed", changed),
      listenWindow("machines-changed", changed),
      listenWindow("account-changed", reload),
      listenWindow("machines-changed", reload),
    ];
    changed();
    nativeCall("update_state").then(
      (update) => live && dispatch({ t: "update", update }),
      () => {},
    );
    unlisten.push(
      listenWindow("update", (update) => isUpdate(update) && dispatch({ t: "update", update })),
      listenWindow("menu", menu),
      listenWindow("go", go),
    );
    window.addEventListener("dragover", stopFileDrops);
    window.addEventListener("drop", stopFileDrops);
    replay.current = (event) => (event.event === "go" ? go(event.payload) : event.event === "menu" && menu(event.payload));
    return () => {
      live = false;
      for (const stop of unlisten) stop();
      window.removeEventListener("dragover", stopFileDrops);
      window.removeEventListener("drop", stopFileDrops);
      window.removeEventListener("keydown", escape, true);
      window.removeEventListener("keydown", shortcut, true);
      local.end();
      computers.end();
    };
  }, [local, computers]);

  // The pending event of the window's start, once the shell state is known.
  useEffect(() => {
    const event = held.current;
    if (state.shell === undefined || !event) return;
    held.current = null;
    replay.current(event);
  }, [state.shell]);

  useEffect(() => {
    nativeCall("save_view", { view: state.view }).catch(() => {});
  }, [state.view]);

  // Once the computers are known: their gone terminals leave the view, and a
  // filter naming a gone computer is cleared.
  useEffect(() => {
    if (!kept.loaded || kept.failure !== undefined) return;
    const ids = kept.machines.map((entry) => entry.id);
    dispatch({ t: "desk", op: { op: "pruneView", exists: stillListed(ids) } });
    const host = latest.current.view.left.host;
    if (host !== undefined && host !== "" && !ids.includes(host)) dispatch({ t: "desk", op: { op: "leftHost", host: undefined } });
  }, [kept.loaded, kept.failure, kept.machines]);

  const mode = pageMode(state);
  const kind = bannerKind(here.local);
  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (!keepsMouseDown(event.target as Element, event.currentTarget)) event.preventDefault();
  };
  return (
    <div className="frame">
      <div className="desk" inert={mode !== undefined} onMouseDown={onMouseDown}>
        <Desk
          banner={
            kind !== undefined ? <ServiceBanner key={kind} kind={kind} shell={state.shell} signInThen={(then) => openFirst({ first: "signIn", then })} /> : null
          }
          local={local}
          computers={computers}
          shell={state.shell}
          update={state.update}
          restart={restart}
          view={state.view}
          run={(op) => dispatch({ t: "desk", op })}
          menu={(at, choices) => dispatch({ t: "popup", popup: { at, choices } })}
          openPalette={() => dispatch({ t: "palette", open: true })}
          act={(id) => actionTable(id)?.(context())}
          openPage={(page) => dispatch({ t: "open", page })}
          activity={state.activity}
          setActivity={(activity) => dispatch({ t: "activity", activity })}
          sheetLayer={sheetLayer}
        />
      </div>
      {/* The desk's activity sheet, above its overlays and outside its inert box. */}
      <div className="sheet-layer" ref={setSheetLayer} />
      {state.settings || state.pair ? (
        <div className="page-layer" data-page={state.pair ? "pair" : "settings"}>
          {state.settings ? (
            <SettingsPage
              shell={state.shell}
              here={here}
              update={state.update}
              updateWhy={state.updateWhy}
              computers={computers}
              actions={{
                close: () => dispatch({ t: "closePage" }),
                openPair: () => dispatch({ t: "open", page: "pair" }),
                openFirst,
                restart,
                reloadShell: () => reloadShell.current(),
                retryLocal: () => local.retry(),
              }}
            />
          ) : null}
          {state.pair ? (
            <PairSheet
              local={here.local}
              close={() => dispatch({ t: "closePage" })}
              setUp={
                setUpMissing(state.shell)
                  ? () => {
                      dispatch({ t: "closePage" });
                      openFirst({ first: "enable" });
                    }
                  : undefined
              }
            />
          ) : null}
        </div>
      ) : null}
      {state.first && state.shell !== undefined ? (
        <FirstRun key={state.first.first} request={state.first} shell={state.shell} local={here.local} close={closeFirst} />
      ) : state.shell === undefined || state.first ? (
        <div className="first-run" data-screen={state.first?.first} />
      ) : null}
      {state.palette && mode === undefined ? (
        <Palette
          entries={paletteEntries(
            // The sidebar's current list: its computer filter holds here too.
            filtered(rows.current, sidebarComputers(here, kept.machines, text("thisComputer")), state.view.left.host).rows.map((row) => {
              const computer = kept.machines.find((entry) => entry.id === row.host)?.name;
              return computer === undefined ? { row } : { row, computer };
            }),
            {
              run: (id) => actionTable(id)?.(context()),
              openTerminal: (term) => dispatch({ t: "desk", op: { op: "openTerminal", term } }),
              openBeside: (term) => dispatch({ t: "desk", op: { op: "openBeside", term, side: "right" } }),
              hasTab: desk.current.activeTab() !== undefined,
            },
          )}
          close={() => dispatch({ t: "palette", open: false })}
        />
      ) : null}
      {state.popup ? <PopupMenu {...state.popup} close={() => dispatch({ t: "popup", popup: undefined })} /> : null}
    </div>
  );
}

interface GuardProps extends FrameProps {
  /** What is guarded; the window's frame unless a test gives another. */
  frame?: (props: FrameProps) => ReactNode;
}

interface GuardState extends FrameProps {
  built: number;
  failure: Error | undefined;
}

// Two failures less than this apart leave the notice on screen.
const RELOAD_GAP_MS = 10_000;

export class FrameGuard extends Component<GuardProps, GuardState> {
  #lastFailure: number | undefined;

  constructor(props: GuardProps) {
    super(props);
    this.state = { view: props.view, pending: props.pending, built: 0, failure: undefined };
  }

  static getDerivedStateFromError(error: unknown): Partial<GuardState> {
    return { failure: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(_error: unknown, _info: ErrorInfo): void {
    const now = Date.now();
    const reload = this.#lastFailure === undefined || now - this.#lastFailure > RELOAD_GAP_MS;
    this.#lastFailure = now;
    if (reload) void this.loadAgain();
  }

  loadAgain = async (): Promise<void> => {
    let view: ViewRecord;
    try {
      view = readView((await nativeCall("window_state")).view);
    } catch {
      view = emptyView();
    }
    this.rebuild(view);
  };

  startEmpty = (): void => this.rebuild(emptyView());

  rebuild(view: ViewRecord): void {
    this.setState((state) => ({ view, pending: null, built: state.built + 1, failure: undefined }));
  }

  override render(): ReactNode {
    const { failure, view, pending, built } = this.state;
    if (failure) {
      return (
        <div className="broken" role="alert">
          <h1>{text("guard.problem")}</h1>
          <div className="why mono">{failure.message}</div>
          <div className="actions">
            <button type="button" className="button primary" onClick={() => void this.loadAgain()}>
              {text("guard.again")}
            </button>
            <button type="button" className="button" onClick={this.startEmpty}>
              {text("guard.empty")}
            </button>
          </div>
        </div>
      );
    }
    const Frame = this.props.frame ?? AppFrame;
    return <Frame key={built} view={view} pending={pending} />;
  }
}
