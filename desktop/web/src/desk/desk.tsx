// The desk of a window: the sidebar with the merged terminal list, the tab
// strip, and the active tab's panes on a canvas of absolute boxes keyed by
// pane id (the six most recent tabs stay mounted, so their terminals keep
// their screens). An empty pane shows the launcher.
import { type KeyboardEvent as KeyEvent, type ReactNode, useEffect, useMemo, useRef, useState } from "react";

import type { ShellState, UpdateAnswer } from "../bridge/calls.js";
import { productName } from "../core/agent-view.js";
import { nativeCall } from "../bridge/native.js";
import { ChangesPanel } from "../changes/panel.js";
import { type PreviewAsk, PreviewOpener, PreviewSheet, useOpenPreview } from "../preview/sheet.js";
import { clock } from "../frame/clock.js";
import type { DeskRow } from "../frame/computers/cache.js";
import type { ComputersStore } from "../frame/computers/computers-store.js";
import type { LinkClient } from "../frame/computers/link-client.js";
import { LocalNotice, NOTICE_DELAY_MS, useHeldFor } from "../frame/computers/local-notice.js";
import type { LocalStore } from "../frame/computers/local-store.js";
import { useObserved } from "../frame/computers/observed.js";
import type { MenuChoice } from "../frame/actions/popup-menu.js";
import { Icon, termIcon } from "../frame/looks/icons.js";
import { LooksPopover } from "../frame/looks/looks-popover.js";
import { updateDisplay } from "../settings/update-display.js";
import { text } from "../texts/texts.js";
import { type Tab, type ViewRecord, WATCH, emptyView, panes } from "../view/view.js";
import { type DropPlaces, dropTarget, movedEnough } from "./drag.js";
import { type DeskOp, type DragItem, type DropTarget, dividers, focusedPane, newTab, paneRects, paneView } from "./layout.js";
import { completionQuery, completions, folderUsed, knownFolders, lastStartFolder, launchContext, rememberFolder, rememberedFolders } from "./launcher-rules.js";
import { FolderBrowser } from "./folder-browser.js";
import { LaunchOptions } from "./launch-options.js";
import { type LaunchChoice, hasLaunchOptions, launchFields } from "./launch-rules.js";
import { PastConversations } from "./past-conversations.js";
import { allowFor } from "../prompts/allow-target.js";
import { setAskingActions } from "../watch/asking-actions.js";
import { AskingBar } from "../watch/asking-bar.js";
import { SEEN_EVERY_MS, allowRoute, askers, nextAsker } from "../watch/watch-rules.js";
import { WatchView } from "../watch/watch-view.js";
import { PaneGuard } from "./pane-guard.js";
import { ConversationWithMessages } from "../composer/conversation-messages.js";
import { SignInSheet } from "../signin/sign-in-sheet.js";
import { offerAgain } from "../messages/use-messages.js";
import { TransferOpener, TransferSheet, offersTransfer, useOpenTransfer } from "../transfer/transfer-sheet.js";
import { chatOffered } from "../conversation/conversation-view.js";
import { TermPane } from "./term-pane.js";
import { paneToWindow, tabToWindow } from "./to-window.js";
import {
  type SidebarComputer,
  asksPerson,
  byRowOrder,
  displayState,
  dotState,
  filtered,
  groupRows,
  lastPart,
  mergedRows,
  mostUrgent,
  offersByComputer,
  phoneLine,
  renameTo,
  shortenPath,
  sidebarComputers,
  startCollapsed,
} from "./terminal-list.js";

const MOUNTED_TABS = 6;
const toneDot = { ok: "done", wait: "working", bad: "error", off: "idle" } as const;

export interface DeskProps {
  local: LocalStore;
  computers: ComputersStore;
  shell: ShellState | null | undefined;
  update: UpdateAnswer | undefined;
  restart: () => void;
  view: ViewRecord;
  run: (op: DeskOp) => void;
  menu: (at: { x: number; y: number }, choices: readonly MenuChoice[]) => void;
  openPalette: () => void;
  openPage: (page: "settings" | "pair") => void;
  /** Runs an action of the menus and shortcuts by its id. */
  act: (id: string) => void;
}

interface Place {
  client: LinkClient | undefined;
  known: boolean;
}

const hostOf = (term: string): string => {
  const found = /^remote:([^:]*):/.exec(term);
  return found ? decodeURIComponent(found[1]!) : "";
};

/** Whether a terminal offers its web preview. */
const previews = (row: DeskRow | undefined, client: LinkClient | undefined): boolean => row?.agent !== "login" && !(client?.readOnly ?? true);

// The terminal menu of a row or a pane.
function terminalMenu(row: DeskRow, client: LinkClient | undefined, rename: () => void, preview: (term: string) => void, transfer: (term: string) => void): MenuChoice[] {
  const readOnly = client?.readOnly ?? true;
  const choices: MenuChoice[] = [];
  if (previews(row, client)) choices.push({ label: text("menu.preview"), icon: "globe", act: () => preview(row.id) });
  if (offersTransfer(row, client)) choices.push({ label: text("transfer.title"), act: () => transfer(row.id) });
  if (!readOnly) choices.push({ label: text("rename"), act: rename });
  choices.push({
    label: text("openWindow"),
    icon: "window",
    act: () => void nativeCall("new_window", { view: newTab(emptyView(), row.id) }).catch(() => {}),
  });
  if (!readOnly && client) {
    choices.push({ label: text("end"), danger: true, sure: text("endSure"), act: () => void client.kill(row.id).catch(() => {}) });
  }
  return choices;
}

function Sidebar(props: DeskProps & { drag: BeginDrag; rows: DeskRow[]; hosts: SidebarComputer[]; places: (host: string) => Place; focusTerm: string | undefined; shownTerms: Set<string> }): ReactNode {
  const { view, run, rows, hosts: computers, places, menu } = props;
  const [collapsed, setCollapsed] = useState(startCollapsed);
  const [renaming, setRenaming] = useState<string>();
  const here = useObserved(props.local);
  const list = filtered(rows, computers, view.left.host);
  const names = new Map(computers.filter((c) => c.id !== "").map((c) => [c.id, c.name]));
  const onlineText = (c: SidebarComputer) => (c.online ? text(c.readOnly ? "readOnly" : "online") : text(c.connecting ? "connecting" : "offline"));
  const groups = groupRows(list, view.left.by, names, onlineText, (state) => text(state));
  const line = phoneLine(here.local, props.shell?.configured === true);
  const drag = useRef<number | undefined>(undefined);
  const openPreview = useOpenPreview();
  const openTransfer = useOpenTransfer();

  const commitRename = (row: DeskRow, typed: string) => {
    setRenaming(undefined);
    const name = renameTo(row.name, typed);
    if (name !== undefined) places(row.host ?? "").client?.rename(row.id, name).catch(() => {});
  };

  const rowView = (row: DeskRow): ReactNode => {
    const place = view.left.by === "state" ? [names.get(row.host ?? "") ?? text("thisComputer"), lastPart(row.folder)].join(" · ") : view.left.by === "computer" ? lastPart(row.folder) : "";
    const state = dotState(row);
    const classes = ["side-row", places(row.host ?? "").known ? "" : "placeholder", row.id === props.focusTerm ? "on" : "", props.shownTerms.has(row.id) ? "shown" : ""].filter(Boolean).join(" ");
    return (
      <li
        key={row.id}
        className={classes}
        data-term={row.id}
        data-host={row.host ?? ""}
        onPointerDown={props.drag({ kind: "term", term: row.id }, row.name || row.agent)}
        onClick={(event) => run(event.ctrlKey || event.metaKey ? { op: "openBeside", term: row.id, side: "right" } : { op: "openTerminal", term: row.id })}
        onContextMenu={(event) => {
          event.preventDefault();
          menu({ x: event.clientX, y: event.clientY }, [
            { label: text("open"), act: () => run({ op: "openTerminal", term: row.id }) },
            { label: text("openBeside"), act: () => run({ op: "openBeside", term: row.id, side: "right" }) },
            ...terminalMenu(row, places(row.host ?? "").client, () => setRenaming(row.id), openPreview, openTransfer),
          ]);
        }}
      >
        <Icon name={termIcon(row.agent)} />
        {renaming === row.id ? (
          <input
            className="rename mono"
            defaultValue={row.name}
            autoFocus
            onClick={(event) => event.stopPropagation()}
            onBlur={(event) => commitRename(row, event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") commitRename(row, event.currentTarget.value);
              if (event.key === "Escape") setRenaming(undefined);
            }}
          />
        ) : (
          <span className="name mono">{row.name || row.agent}</span>
        )}
        {state === "blocked" ? <span className="why">{row.message || text("isWaiting")}</span> : null}
        {state === "error" ? <span className="why">{row.message || text("error")}</span> : null}
        {place !== "" ? <span className="place">{place}</span> : null}
        <span className={`dot ${state}`} title={text(state)} />
      </li>
    );
  };

  return (
    <aside
      className="sidebar"
      style={{ width: view.left.width }}
      onPointerMove={(event) => {
        if (drag.current !== undefined) run({ op: "leftWidth", width: event.clientX });
      }}
      onPointerUp={() => (drag.current = undefined)}
    >
      <div className="side-top">
        <button type="button" className="tool" title={text("sidebar")} aria-label={text("sidebar")} onClick={() => run({ op: "toggleLeft" })}>
          <Icon name="sidebar" />
        </button>
        <button type="button" className="button go-to" onClick={props.openPalette}>
          {text("goTo")} <span className="keys">⌘K</span>
        </button>
      </div>
      {computers.length > 1 ? (
        <select
          className="computer-filter"
          value={list.filtered ? view.left.host : "*"}
          onChange={(event) => run({ op: "leftHost", host: event.currentTarget.value === "*" ? undefined : event.currentTarget.value })}
        >
          <option value="*">{text("allComputers")}</option>
          {computers.map((c) => (
            <option key={c.id} value={c.id}>
              {c.online ? (c.readOnly ? `${c.name} · ${text("readOnly")}` : c.name) : `${c.name} · ${text(c.connecting ? "connecting" : "offline")}`}
            </option>
          ))}
        </select>
      ) : null}
      <div className="group-by" role="tablist">
        {(["folder", "state", "computer"] as const)
          .filter((by) => by !== "computer" || offersByComputer(computers.length, view.left.by))
          .map((by) => (
            <button type="button" role="tab" key={by} aria-selected={view.left.by === by} className={view.left.by === by ? "on" : ""} onClick={() => run({ op: "leftBy", by })}>
              {text(by === "folder" ? "byFolder" : by === "state" ? "byState" : "byComputer")}
            </button>
          ))}
      </div>
      <div className="side-list">
        {list.rows.length === 0 && view.left.by !== "computer" ? (
          <div className="side-empty">{text(list.known ? "noTerms" : list.connecting ? "connecting" : "offline")}</div>
        ) : (
          groups.map((group) => {
            const open = !collapsed.has(group.key);
            return (
              <section key={group.key} className="side-group" data-group={group.key}>
                <div
                  className="group-head"
                  onClick={() =>
                    setCollapsed((was) => {
                      const next = new Set(was);
                      if (open) next.add(group.key);
                      else next.delete(group.key);
                      return next;
                    })
                  }
                >
                  <Icon name={open ? "down" : "right"} size={11} />
                  <span className="title">{group.title}</span>
                  {group.place !== "" ? <span className="place">{group.place}</span> : null}
                  <span className="count">{group.rows.length}</span>
                </div>
                {open ? <ul className="side-rows">{group.rows.map(rowView)}</ul> : null}
              </section>
            );
          })
        )}
      </div>
      {props.shell?.team === true ? null : (
        <div className="side-foot">
          <span className={`dot ${toneDot[line.tone]}`} title={line.why} />
          <span className="phone-line">{text(line.key as "connected")}</span>
          <button type="button" className="tool" title={text("addPhone")} aria-label={text("addPhone")} onClick={() => props.openPage("pair")}>
            <Icon name="phone" />
          </button>
          <button type="button" className="tool" title={text("settings")} aria-label={text("settings")} onClick={() => props.openPage("settings")}>
            <Icon name="gear" />
          </button>
        </div>
      )}
      <div className="side-edge" onPointerDown={(event) => (drag.current = event.clientX)} />
    </aside>
  );
}

const LAUNCH_SIZE = { cols: 100, rows: 30 };
const RUNNING_SHOWN = 6;

/** The folder names a `dirs` answer lists. */
const dirNames = (answer: unknown): string[] => {
  const dirs = (answer as { dirs?: unknown } | null)?.dirs;
  return Array.isArray(dirs) ? dirs.filter((name): name is string => typeof name === "string") : [];
};

// An empty pane: choose where and what, and start a terminal there.
// The launcher's start and entry buttons, which the arrow keys step through.
const LAUNCH_BUTTONS = "button[data-agent], .launcher-running button[data-term], button.past-entry";

// Arrow keys on a start or entry button move the focus to the next one, round the ends.
function stepLaunchFocus(event: KeyEvent<HTMLDivElement>): void {
  const by = event.key === "ArrowDown" || event.key === "ArrowRight" ? 1 : event.key === "ArrowUp" || event.key === "ArrowLeft" ? -1 : 0;
  if (by === 0 || !(event.target instanceof HTMLButtonElement)) return;
  const buttons = Array.from(event.currentTarget.querySelectorAll<HTMLButtonElement>(LAUNCH_BUTTONS)).filter((button) => !button.disabled);
  const at = buttons.indexOf(event.target);
  if (at < 0) return;
  event.preventDefault();
  buttons[(at + by + buttons.length) % buttons.length]!.focus();
}

function Launcher({ computers, places, rows, shown, start, take, context, focused }: { computers: SidebarComputer[]; places: (host: string) => Place; rows: DeskRow[]; shown: Set<string>; start: (term: string) => void; take: (term: string) => void; context: { host: string; folder: string }; focused: boolean }): ReactNode {
  // The pane's defaults, taken once: the launcher stays mounted with its pane.
  const [host, setHost] = useState(context.host);
  const [folder, setFolder] = useState(context.folder || "~");
  const [listing, setListing] = useState<{ names: string[]; failed: boolean }>();
  const [lit, setLit] = useState(0);
  const [why, setWhy] = useState("");
  const [busy, setBusy] = useState(false);
  const [asked, setAsked] = useState<{ client: LinkClient; agents: string[] }>();
  const [refreshing, setRefreshing] = useState(false);
  const [browsing, setBrowsing] = useState(false);
  const [optionsOf, setOptionsOf] = useState<string>();
  const agentsBox = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const client = places(host).client;
  // The first agent takes the keys when the pane is focused (or once its
  // computer's client comes), unless a press in the launcher just put them
  // on a field of its own.
  useEffect(() => {
    if (focused && !box.current?.contains(document.activeElement)) agentsBox.current?.querySelector<HTMLButtonElement>("button[data-agent]")?.focus();
  }, [focused, client]);
  const listed = asked && asked.client === client ? asked.agents : (client?.agents ?? []);
  const agents = ["shell", ...listed.filter((agent) => agent !== "shell")];
  const askAgents = () => {
    if (!client) return;
    setRefreshing(true);
    client.agentsNow().then(
      (found) => {
        setAsked({ client, agents: found });
        setRefreshing(false);
      },
      () => setRefreshing(false),
    );
  };
  // Asked once when the launcher opens for a client.
  useEffect(askAgents, [client]);
  const mine = rows.filter((row) => (row.host ?? "") === host).sort(byRowOrder);
  const known = knownFolders(rememberedFolders(host), [...new Set(mine.map((row) => row.folder))]);
  const running = mine.filter((row) => (row.running || row.dead) && !shown.has(row.id)).slice(0, RUNNING_SHOWN);
  const query = completionQuery(folder);
  const offered = listing && !listing.failed ? completions(listing.names, query.part) : [];

  const list = (field: string) => {
    if (!client) return;
    const { parent } = completionQuery(field);
    client.dirs(parent === "" ? "~" : parent).then(
      (answer) => setListing({ names: dirNames(answer), failed: false }),
      () => setListing({ names: [], failed: true }),
    );
  };
  const choose = (name: string) => {
    const next = `${query.parent}${name}/`;
    setFolder(next);
    setLit(0);
    list(next);
  };
  const chooseHost = (id: string) => {
    setHost(id);
    setFolder(lastStartFolder(rows, id) || "~");
    setListing(undefined);
    setBrowsing(false);
  };
  // This computer's own folder dialog; null when it was closed.
  const pickFolder = () => {
    nativeCall("pick_folder").then(
      (path) => {
        if (path === null) return;
        setFolder(path);
        setWhy("");
      },
      (refused: unknown) => setWhy(typeof refused === "string" ? refused : String(refused)),
    );
  };
  // A past conversation starts in its own folder, even while the browser is open.
  const launch = (agent: string, choice?: LaunchChoice, past?: { id: string; cwd: string }) => {
    const used = past ? past.cwd : folderUsed(folder.trim());
    if (!client || busy || (browsing && !past) || client.readOnly || used === "") return;
    setBusy(true);
    setWhy("");
    client.create(agent, used, LAUNCH_SIZE.cols, LAUNCH_SIZE.rows, past?.id ?? "", launchFields(choice)).then(
      (id) => {
        rememberFolder(host, used);
        start(id);
      },
      (error: unknown) => {
        setBusy(false);
        setWhy(error instanceof Error ? error.message : String(error));
      },
    );
  };
  return (
    <div className="launcher" ref={box} onKeyDown={stepLaunchFocus}>
      <h2>{text("start")}</h2>
      {computers.length > 1 ? (
        <div className="launcher-hosts" role="tablist">
          {computers.map((c) => (
            <button type="button" role="tab" key={c.id} className={c.id === host ? "on" : ""} onClick={() => chooseHost(c.id)}>
              <span className={`dot ${c.online ? "done" : "idle"}`} /> {c.name}
            </button>
          ))}
        </div>
      ) : null}
      <label className="launcher-folder">
        {text("inFolder")}
        <input
          className="mono"
          value={folder}
          spellCheck={false}
          onFocus={() => list(folder)}
          onBlur={() => setListing(undefined)}
          onChange={(event) => {
            const typed = event.currentTarget.value;
            const before = completionQuery(folder).parent;
            setFolder(typed);
            setLit(0);
            if (completionQuery(typed).parent !== before || !listing) list(typed);
          }}
          onKeyDown={(event) => {
            if (event.key === "ArrowDown" || event.key === "ArrowUp") {
              event.preventDefault();
              if (offered.length > 0) setLit((lit + (event.key === "ArrowDown" ? 1 : offered.length - 1)) % offered.length);
            } else if (event.key === "Tab" && offered[lit] !== undefined) {
              event.preventDefault();
              choose(offered[lit]);
            } else if (event.key === "Enter" || event.key === "Escape") {
              event.preventDefault();
              agentsBox.current?.querySelector("button")?.focus();
            }
          }}
        />
      </label>
      {listing ? (
        <ul className="folder-list folder-completions">
          {listing.failed ? <li className="faint">{text("noFolder")}</li> : null}
          {offered.map((name, i) => (
            <li key={name} className={i === lit ? "lit mono" : "mono"} onMouseDown={(event) => (event.preventDefault(), choose(name))}>
              {name}
            </li>
          ))}
        </ul>
      ) : null}
      {known.length > 0 || host === "" || client ? (
        <div className="known-folders">
          {known.map((path) => (
            <button type="button" key={path} className={folderUsed(folder) === folderUsed(path) ? "button on" : "button"} title={path} onClick={() => setFolder(path)}>
              {known.filter((other) => lastPart(other) === lastPart(path)).length > 1 ? shortenPath(path) : lastPart(path)}
            </button>
          ))}
          {client ? (
            <button type="button" className={browsing ? "button browse on" : "button browse"} onClick={() => setBrowsing(!browsing)}>
              {text("browse")}
            </button>
          ) : null}
          {host === "" ? (
            <button type="button" className="button choose-folder" onClick={pickFolder}>
              {text("chooseFolder")}
            </button>
          ) : null}
        </div>
      ) : null}
      {browsing && client ? (
        <FolderBrowser
          client={client}
          from={folderUsed(folder.trim()) || "~"}
          use={(path) => {
            setFolder(path);
            setBrowsing(false);
          }}
        />
      ) : null}
      <div className="launcher-agents" ref={agentsBox}>
        {agents.map((agent) => (
          <span key={agent} className="launcher-agent">
            <button type="button" className="button" data-agent={agent} disabled={!client || busy || browsing || (client?.readOnly ?? false)} onClick={() => launch(agent)}>
              <Icon name={termIcon(agent)} /> {agent === "shell" ? text("shell") : (productName(agent) ?? agent)}
            </button>
            {hasLaunchOptions(agent) && client && !client.readOnly ? (
              <button type="button" className={optionsOf === agent ? "button options on" : "button options"} data-options={agent} onClick={() => setOptionsOf(optionsOf === agent ? undefined : agent)}>
                {text("controlsModel")}
              </button>
            ) : null}
          </span>
        ))}
      </div>
      {optionsOf && client && agents.includes(optionsOf) ? <LaunchOptions key={optionsOf} client={client} agent={optionsOf} busy={busy || browsing} start={(choice) => launch(optionsOf, choice)} /> : null}
      {client && agents.length === 1 ? (
        <div className="why">
          {text("agentsOnlyShell")}{" "}
          <button type="button" className="button" disabled={refreshing} onClick={askAgents}>
            {text(refreshing ? "refreshing" : "refresh")}
          </button>
        </div>
      ) : null}
      {!client ? <div className="why">{text("lost")}</div> : null}
      {why !== "" ? <div className="why mono">{why}</div> : null}
      {running.length > 0 ? (
        <section className="launcher-running">
          <h3>{text("running")}</h3>
          {running.map((row) => (
            <button type="button" key={row.id} className="side-row" data-term={row.id} onClick={() => take(row.id)}>
              <Icon name={termIcon(row.agent)} />
              <span className="name mono">{row.name || row.agent}</span>
              <span className="place">{shortenPath(row.folder)}</span>
              <span className={`dot ${dotState(row)}`} />
            </button>
          ))}
        </section>
      ) : null}
      {client && client.teamRole !== "viewer" ? <PastConversations client={client} busy={busy} resume={(entry) => launch(entry.agent, undefined, entry)} /> : null}
    </div>
  );
}

// A pane's header: its terminal's icon, name (renamed in place on a double
// click), place and state, its buttons, its menu; and the pane's drag handle.
function PaneHead(props: {
  pane: string;
  term: string;
  row: DeskRow | undefined;
  client: LinkClient | undefined;
  computer: string;
  split: boolean;
  zoomed: boolean;
  tab: string;
  run: (op: DeskOp) => void;
  menu: DeskProps["menu"];
  drag: BeginDrag;
}): ReactNode {
  const { pane, term, row, client, run } = props;
  const [renaming, setRenaming] = useState(false);
  const openPreview = useOpenPreview();
  const openTransfer = useOpenTransfer();
  const readOnly = client?.readOnly ?? true;
  const name = term === "" ? text("newTerminal") : row ? row.name || row.agent : term;
  const commit = (typed: string) => {
    setRenaming(false);
    const next = row ? renameTo(row.name, typed) : undefined;
    if (next !== undefined) client?.rename(term, next).catch(() => {});
  };
  const place = row ? [props.computer, shortenPath(row.cwd || row.folder)].filter((part) => part !== "").join(" · ") : "";
  const tool = (label: string, icon: Parameters<typeof Icon>[0]["name"], act: () => void) => (
    <button type="button" className="tool" aria-label={label} title={label} onClick={act}>
      <Icon name={icon} size={12} />
    </button>
  );
  return (
    <header
      className="pane-head"
      onPointerDown={props.drag({ kind: "pane", pane, term }, term === "" ? text("fresh") : name)}
      onContextMenu={(event) => {
        event.preventDefault();
        props.menu({ x: event.clientX, y: event.clientY }, [
          ...(props.split ? [{ label: text("toTab"), act: () => run({ op: "paneToTab", pane }) }] : []),
          ...(row ? terminalMenu(row, client, () => setRenaming(true), openPreview, openTransfer) : []),
          { label: text("close"), act: () => run({ op: "closePane", pane }) },
        ]);
      }}
    >
      <Icon name={termIcon(row?.agent ?? "")} size={12} />
      {renaming ? (
        <input
          className="rename mono"
          defaultValue={row?.name ?? ""}
          autoFocus
          onBlur={(event) => commit(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") commit(event.currentTarget.value);
            if (event.key === "Escape") setRenaming(false);
          }}
        />
      ) : (
        <span className="name mono" onDoubleClick={() => row && !readOnly && setRenaming(true)}>
          {name}
        </span>
      )}
      {place !== "" ? <span className="place">{place}</span> : null}
      <span className="head-tools">
        {term !== "" && previews(row, client) ? tool(text("menu.preview"), "globe", () => openPreview(term)) : null}
        {tool(text("splitRight"), "right", () => run({ op: "splitPane", pane, side: "right" }))}
        {tool(text("splitDown"), "down", () => run({ op: "splitPane", pane, side: "down" }))}
        {props.split ? tool(text(props.zoomed ? "unzoom" : "zoom"), props.zoomed ? "small" : "big", () => run({ op: "toggleZoom", tab: props.tab })) : null}
        {tool(text("closePane"), "x", () => run({ op: "closePane", pane }))}
      </span>
      {row ? <span className={`dot ${dotState(row)}`} title={text(dotState(row))} /> : null}
    </header>
  );
}

function TabStrip(props: {
  view: ViewRecord;
  run: (op: DeskOp) => void;
  rowOf: (term: string) => DeskRow | undefined;
  drag: BeginDrag;
  mark: number | undefined;
  asking: number;
  menu: DeskProps["menu"];
}): ReactNode {
  const { view, run, rowOf, drag, mark, asking } = props;
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    strip.current?.querySelector(".tab.on")?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [view.active]);
  const title = (tab: Tab): string => {
    const shown = panes(tab.root).find((p) => p.id === tab.focus) ?? panes(tab.root)[0]!;
    const row = rowOf(shown.term);
    return shown.term === "" ? text("fresh") : row ? row.name || row.agent : shown.term;
  };
  return (
    <div className="tab-strip" role="tablist" ref={strip}>
      <button type="button" role="tab" className={view.active === WATCH ? "tab on" : "tab"} onClick={() => run({ op: "showTab", tab: WATCH })}>
        {text("watch")}
        {asking > 0 ? <span className="badge">{asking}</span> : null}
      </button>
      {view.tabs.map((tab, i) => (
        <div
          key={tab.id}
          role="tab"
          data-tab={tab.id}
          className={["tab", tab.id === view.active ? "on" : "", mark === i ? "drop-before" : ""].filter(Boolean).join(" ")}
          onPointerDown={drag({ kind: "tab", tab: tab.id }, panes(tab.root).some((p) => p.term !== "") ? title(tab) : text("newTab"))}
          onClick={() => run({ op: "showTab", tab: tab.id })}
          onAuxClick={(event) => event.button === 1 && run({ op: "closeTab", tab: tab.id })}
          onContextMenu={(event) => {
            event.preventDefault();
            props.menu({ x: event.clientX, y: event.clientY }, [
              { label: text("toWindow"), act: () => tabToWindow(view, tab.id, run) },
              { label: text("close"), act: () => run({ op: "closeTab", tab: tab.id }) },
            ]);
          }}
        >
          <span className="mono">{title(tab)}</span>
          {panes(tab.root).length > 1 ? <span className="count">{panes(tab.root).length}</span> : null}
          {(() => {
            const urgent = mostUrgent(panes(tab.root).flatMap((p) => rowOf(p.term) ?? []));
            return urgent ? <span className={`dot ${urgent}`} title={text(urgent)} /> : null;
          })()}
          {i < 9 ? <span className="keys">{`⌘${i + 1}`}</span> : null}
          <button
            type="button"
            className="tab-close"
            aria-label={text("close")}
            onClick={(event) => {
              event.stopPropagation();
              run({ op: "closeTab", tab: tab.id });
            }}
          >
            <Icon name="x" size={11} />
          </button>
        </div>
      ))}
      <button type="button" className="tool" aria-label={text("newTab")} title={text("newTab")} onClick={() => run({ op: "newTab" })}>
        <Icon name="plus" />
      </button>
    </div>
  );
}

// A button of the strip's right end; a toggle shows whether it is on.
function stripTool(label: string, icon: Parameters<typeof Icon>[0]["name"], keys: string, act: () => void, pressed?: boolean): ReactNode {
  return (
    <button type="button" className="tool" aria-label={label} title={`${label} ${keys}`} aria-pressed={pressed} onClick={act}>
      <Icon name={icon} />
    </button>
  );
}

type BeginDrag = (item: DragItem, label: string) => (event: { button: number; pointerType: string; clientX: number; clientY: number }) => void;

interface Drag {
  item: DragItem;
  label: string;
  from: { x: number; y: number };
  started: boolean;
  target: DropTarget;
}

const boxOf = (element: Element) => {
  const { left, top, width, height } = element.getBoundingClientRect();
  return { left, top, width, height };
};

function placesNow(): DropPlaces {
  const strip = document.querySelector(".tab-strip");
  return {
    window: { width: window.innerWidth, height: window.innerHeight },
    strip: strip ? boxOf(strip) : { left: 0, top: 0, width: 0, height: 0 },
    tabs: Array.from(document.querySelectorAll(".tab-strip [data-tab]"), boxOf),
    panes: Array.from(document.querySelectorAll<HTMLElement>(".pane:not([hidden])"), (element) => ({ pane: element.dataset["pane"] ?? "", box: boxOf(element) })),
  };
}

/** The drag in progress and how a press starts one. */
function useDrag(view: () => ViewRecord, run: (op: DeskOp) => void) {
  const drag = useRef<Drag>(undefined);
  const [ghost, setGhost] = useState<{ x: number; y: number; label: string; target: DropTarget }>();
  useEffect(() => {
    const end = () => {
      drag.current = undefined;
      setGhost(undefined);
    };
    const move = (event: PointerEvent) => {
      const now = drag.current;
      if (!now) return;
      if (!now.started && !movedEnough(now.from, { x: event.clientX, y: event.clientY })) return;
      if (!now.started) window.getSelection()?.removeAllRanges();
      now.started = true;
      now.target = dropTarget(now.item, event.clientX, event.clientY, placesNow());
      setGhost({ x: event.clientX, y: event.clientY, label: now.label, target: now.target });
    };
    const up = () => {
      const now = drag.current;
      end();
      if (!now?.started) return;
      // The release's click is not a click on what lies under it.
      window.addEventListener("click", (event) => event.stopPropagation(), { capture: true, once: true });
      const { item, target } = now;
      if (target?.at !== "outside") return run({ op: "drop", item, target });
      if (item.kind === "tab") tabToWindow(view(), item.tab, run);
      else if (item.kind === "pane") paneToWindow(item.pane, item.term, run);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || !drag.current) return;
      event.preventDefault();
      event.stopPropagation();
      end();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", end);
    window.addEventListener("keydown", escape, true);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", end);
      window.removeEventListener("keydown", escape, true);
    };
  }, []);
  const begin: BeginDrag = (item, label) => (event) => {
    if (event.button !== 0 || event.pointerType === "touch") return;
    drag.current = { item, label, from: { x: event.clientX, y: event.clientY }, started: false, target: undefined };
  };
  const ghostView = ghost ? (
    <div className="drag-ghost" style={{ left: ghost.x + 10, top: ghost.y + 8 }}>
      {ghost.target?.at === "outside" ? <Icon name="window" size={12} /> : null}
      <span className="mono">{ghost.label}</span>
    </div>
  ) : null;
  return { begin, ghost: ghostView, target: ghost?.target };
}

export function Desk(props: DeskProps): ReactNode {
  const { view, run } = props;
  const here = useObserved(props.local);
  const { machines } = useObserved(props.computers);
  const [looks, setLooks] = useState(false);
  const [preview, setPreview] = useState<PreviewAsk>();
  const [signingIn, setSigningIn] = useState<{ term: string; agent: string }>();
  const [transferring, setTransferring] = useState<string>();
  const canvas = useRef<HTMLDivElement>(null);
  const resizing = useRef<{ offset: number }>(undefined);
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
  const context = launchContext(rows, shownList.filtered ? view.left.host : undefined, lastFocused.current === undefined ? undefined : byId.get(lastFocused.current));
  const allowPlace = {
    focusedTerm,
    hidden: focusedTerm !== undefined && !shownList.rows.some((row) => row.id === focusedTerm),
    readOnly: focusedTerm !== undefined && (places(hostOf(focusedTerm)).client?.readOnly ?? false),
    cardTakes: focusedTerm !== undefined && allowFor(focusedTerm) !== undefined,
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
          if (route === "card" && now.focusedTerm !== undefined) allowFor(now.focusedTerm)?.();
          else if (route === "bar") barAllow.current?.();
        },
        nextAsking: () => {
          const { allowPlace: now, shownRows } = asking.current;
          const next = nextAsker(askers(shownRows, undefined), now.focusedTerm);
          if (next) run({ op: "openTerminal", term: next.id });
        },
      }),
    [run],
  );

  const previewMachine = preview ? machines.find((m) => m.id === hostOf(preview.term)) : undefined;
  const previewClient = preview ? places(hostOf(preview.term)).client : undefined;
  return (
    <PreviewOpener.Provider value={(term, url) => setPreview(url === undefined ? { term } : { term, url })}>
    <TransferOpener.Provider value={setTransferring}>
    <div className="desk-area">
      {view.left.open ? <Sidebar {...props} drag={begin} rows={rows} hosts={computers} places={places} focusTerm={focused?.term} shownTerms={shownTerms} /> : null}
      <main className="desk-main">
        <div className="desk-bar">
          {view.left.open ? null : (
            <button type="button" className="tool" title={text("sidebar")} aria-label={text("sidebar")} onClick={() => run({ op: "toggleLeft" })}>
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
            {stripTool(text("splitRight"), "right", "⌘D", () => props.act("split-right"))}
            {stripTool(text("splitDown"), "down", "⇧⌘D", () => props.act("split-down"))}
            {stripTool(text("changes"), "changes", "⇧⌘B", () => props.act("right"), view.right.open)}
          </span>
          {updateDisplay(props.update?.state).chip ? (
            <button type="button" className="button primary restart-chip" onClick={props.restart}>
              {text("restartToUpdate")}
            </button>
          ) : null}
          <button type="button" className="tool" aria-label={text("looks")} title={text("looks")} onClick={() => setLooks(!looks)}>
            <Icon name="sliders" />
          </button>
        </div>
        <div className="pane-canvas" ref={canvas}>
          {active && !active.zoom
            ? dividers(active.root).map((divider) => {
                const row = divider.dir === "row";
                const { box } = divider;
                const style = row
                  ? { left: `${divider.at * 100}%`, top: `${box.y * 100}%`, height: `${box.h * 100}%` }
                  : { top: `${divider.at * 100}%`, left: `${box.x * 100}%`, width: `${box.w * 100}%` };
                // The pointer's offset from the divider at the press, kept while it moves.
                const fraction = (event: { clientX: number; clientY: number }) => {
                  const area = canvas.current!.getBoundingClientRect();
                  return row ? (event.clientX - area.left) / area.width : (event.clientY - area.top) / area.height;
                };
                return (
                  <div
                    key={`${divider.split}-${divider.index}`}
                    className={`divider ${divider.dir}`}
                    style={style}
                    onPointerDown={(event) => {
                      event.currentTarget.setPointerCapture(event.pointerId);
                      resizing.current = { offset: fraction(event) - divider.at };
                    }}
                    onPointerMove={(event) => {
                      if (!resizing.current) return;
                      const tab = viewNow.current.tabs.find((t) => t.id === active.id);
                      const now = tab && dividers(tab.root).find((d) => d.split === divider.split && d.index === divider.index);
                      if (!now) return;
                      const extent = row ? now.box.w : now.box.h;
                      run({ op: "resizeSplit", split: divider.split, divider: divider.index, delta: (fraction(event) - resizing.current.offset - now.at) / extent });
                    }}
                    onPointerUp={() => (resizing.current = undefined)}
                    onDoubleClick={() => run({ op: "balanceSplit", split: divider.split })}
                  />
                );
              })
            : null}
          {view.active === WATCH ? <WatchView rows={shownList.rows} known={shownList.known} place={watchPlace} open={(term) => run({ op: "openTerminal", term })} newTerminal={() => run({ op: "newTab" })} /> : null}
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
                    run={run}
                    menu={props.menu}
                    drag={begin}
                  />
                  <div className="pane-body">
                    <PaneGuard>
                    {pane.term === "" ? (
                      visible ? (
                          <Launcher
                            computers={computers}
                            places={places}
                            rows={rows}
                            shown={shownTerms}
                            start={(term) => run({ op: "launched", pane: pane.id, term })}
                            take={(term) => run({ op: "setPaneTerm", pane: pane.id, term })}
                            context={context}
                            focused={isFocus}
                          />
                        ) : null
                    ) : paneView(pane, (term) => chatOffered(byId.get(term))) === "chat" ? (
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
                        signIn={() => setSigningIn({ term: pane.term, agent: byId.get(pane.term)?.agent ?? "" })}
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
        <AskingBar list={shownList} place={watchPlace} open={(term) => run({ op: "openTerminal", term })} takesAllow={allowRoute({ ...allowPlace, cardTakes: false }) === "bar"} allowRef={barAllow} onFirst={setFirstAsker} />
      </main>
      {view.right.open && active ? (
        <ChangesPanel view={view} run={run} term={focused && (byId.get(focused.term)?.running || byId.get(focused.term)?.dead) ? focused.term : undefined} clientOf={(term) => places(hostOf(term)).client} />
      ) : null}
      {ghost}
      {away ? <LocalNotice store={props.local} running={here.running} shell={props.shell} /> : null}
      {looks ? <LooksPopover close={() => setLooks(false)} /> : null}
      {transferring !== undefined ? (
        <TransferSheet
          term={transferring}
          row={byId.get(transferring)}
          client={places(hostOf(transferring)).client}
          computerName={names.get(hostOf(transferring)) ?? text("thisComputer")}
          openTerminal={(term) => run({ op: "openTerminal", term })}
          close={() => setTransferring(undefined)}
        />
      ) : null}
      {signingIn ? (
        <div className="sheet-backdrop">
          <SignInSheet
            term={signingIn.term}
            agent={signingIn.agent}
            computerName={names.get(hostOf(signingIn.term)) ?? text("thisComputer")}
            client={places(hostOf(signingIn.term)).client}
            done={() => offerAgain(signingIn.term)}
            close={() => setSigningIn(undefined)}
            terminalPane={(term) => (
              <TermPane term={term} row={byId.get(term)} client={places(hostOf(term)).client} known={false} visible focused focus={() => {}} close={() => setSigningIn(undefined)} />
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
            ...(hostOf(preview.term) === "" ? {} : { remote: { known: previewMachine !== undefined, pipe: previewMachine?.pipe, ownsClient: previewMachine?.client === previewClient } }),
          }}
          names={[names.get(hostOf(preview.term)) ?? text("thisComputer"), byId.get(preview.term)?.name || (byId.get(preview.term)?.agent ?? "")]}
          close={() => setPreview(undefined)}
        />
      ) : null}
    </div>
    </TransferOpener.Provider>
    </PreviewOpener.Provider>
  );
}
