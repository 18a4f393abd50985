// One window's frame: its state (the view, the shell state, the first-run
// request, the update state, which pages are open), the page mode worked
// out from it, the events it follows, and the guard that rebuilds it after
// a failure while drawing.
import { Component, type ErrorInfo, type MouseEvent, type ReactNode, useEffect, useReducer, useRef } from "react";

import { type FirstScreen, firstScreen } from "../first/first-screen.js";
import { type ViewRecord, emptyView, goToTerminal, readView } from "../view/view.js";
import type { PendingEvent, ShellState, UpdateAnswer } from "./calls.js";
import { keepsMouseDown } from "./mouse.js";
import { listenWindow, nativeCall } from "./native.js";

export interface FirstRequest {
  first: FirstScreen;
  then?: string;
}

export interface FrameState {
  view: ViewRecord;
  /** undefined until shell_state first answers, null when it failed. */
  shell: ShellState | null | undefined;
  first: FirstRequest | undefined;
  update: UpdateAnswer | undefined;
  updateWhy: string;
  settings: boolean;
  pair: boolean;
  /** The open activity sheet's terminal (fork, sign-in, preview). */
  activity: { term: string } | undefined;
}

export type PageMode = "firstRun" | "page" | undefined;

export function pageMode(state: FrameState): PageMode {
  if (state.activity || state.shell === undefined || state.first) return "firstRun";
  if (state.settings || state.pair) return "page";
  return undefined;
}

type Action =
  | { t: "shell"; shell: ShellState | null; first?: FirstRequest }
  | { t: "update"; update: UpdateAnswer }
  | { t: "go"; term: string }
  | { t: "open"; page: "settings" | "pair" };

function frameStart(view: ViewRecord): FrameState {
  return { view, shell: undefined, first: undefined, update: undefined, updateWhy: "", settings: false, pair: false, activity: undefined };
}

function reduce(state: FrameState, action: Action): FrameState {
  switch (action.t) {
    case "shell":
      return { ...state, shell: action.shell, first: action.first ?? state.first };
    case "update":
      return { ...state, update: action.update };
    case "go": {
      const { host: _, ...left } = state.view.left;
      return { ...state, settings: false, pair: false, view: goToTerminal({ ...state.view, left }, action.term) };
    }
    case "open":
      return action.page === "settings" ? { ...state, settings: true } : { ...state, pair: true };
  }
}

const isUpdate = (value: unknown): value is UpdateAnswer =>
  typeof value === "object" && value !== null && typeof (value as { state?: { is?: unknown } }).state?.is === "string";

function stopFileDrops(event: DragEvent): void {
  if (event.dataTransfer?.types.includes("Files")) event.preventDefault();
}

export interface FrameProps {
  view: ViewRecord;
  pending: PendingEvent | null;
}

export function AppFrame({ view, pending }: FrameProps): ReactNode {
  const [state, dispatch] = useReducer(reduce, view, frameStart);
  const latest = useRef(state);
  latest.current = state;
  const held = useRef(pending);
  // The go and menu handlers, for the pending event of the window's start.
  const replay = useRef<(event: PendingEvent) => void>(() => {});

  useEffect(() => {
    let live = true;
    const go = (term: unknown) => {
      if (typeof term === "string" && pageMode(latest.current) !== "firstRun") dispatch({ t: "go", term });
    };
    const menu = (id: unknown) => {
      if (typeof id !== "string") return;
      if (id === "new-window") return void nativeCall("new_window", { view: null }).catch(() => {});
      if (id === "close-window") return void nativeCall("close_window").catch(() => {});
      const mode = pageMode(latest.current);
      if (mode === "firstRun") return;
      if (id === "settings") dispatch({ t: "open", page: "settings" });
      if (id === "add-phone") dispatch({ t: "open", page: latest.current.shell?.team ? "settings" : "pair" });
    };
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
    const unlisten = [listenWindow("account-changed", changed), listenWindow("machines-changed", changed)];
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
    };
  }, []);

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

  const mode = pageMode(state);
  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (!keepsMouseDown(event.target as Element, event.currentTarget)) event.preventDefault();
  };
  return (
    <div className="frame">
      <div className="desk" inert={mode !== undefined} onMouseDown={onMouseDown} />
      {state.shell === undefined || state.first ? <div className="first-run" data-screen={state.first?.first} /> : null}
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
          <h1>This pane ran into a problem</h1>
          <div className="why mono">{failure.message}</div>
          <div className="actions">
            <button type="button" className="button primary" onClick={() => void this.loadAgain()}>
              Load it again
            </button>
            <button type="button" className="button" onClick={this.startEmpty}>
              Start with an empty window
            </button>
          </div>
        </div>
      );
    }
    const Frame = this.props.frame ?? AppFrame;
    return <Frame key={built} view={view} pending={pending} />;
  }
}
