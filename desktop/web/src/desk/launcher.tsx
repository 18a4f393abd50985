// The launcher of an empty pane: a computer, a folder and an agent to start there.
import "./launcher.css";
import { type KeyboardEvent as KeyEvent, type ReactNode, useEffect, useReducer, useRef } from "react";
import { productName } from "../core/agent-view.js";
import { nativeCall } from "../bridge/native.js";
import type { DeskRow } from "../model/cache.js";
import { Icon, termIcon } from "../looks/icons.js";
import { text } from "../texts/texts.js";
import { completionQuery, completions, folderUsed, knownFolders, lastStartFolder, rememberFolder, rememberedFolders } from "./launcher-rules.js";
import { FolderBrowser } from "./folder-browser.js";
import { LaunchOptions } from "./launch-options.js";
import { type LaunchChoice, hasLaunchOptions, launchFields } from "./launch-rules.js";
import { launcherNotice, launcherStart, launcherStep } from "./launcher-state.js";
import { PastConversations } from "./past-conversations.js";
import { type SidebarComputer, byRowOrder, dotState, lastPart, shortenPath } from "../model/terminal-list.js";
import type { Place } from "./terminal-menu.js";
import { errorText } from "../core/error-text.js";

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

export function Launcher({
  computers,
  places,
  rows,
  shown,
  start,
  take,
  context,
  focused,
}: {
  computers: SidebarComputer[];
  places: (host: string) => Place;
  rows: DeskRow[];
  shown: Set<string>;
  start: (term: string) => void;
  take: (term: string) => void;
  context: { host: string; folder: string };
  focused: boolean;
}): ReactNode {
  // The pane's defaults, taken once: the launcher stays mounted with its pane.
  const [state, dispatch] = useReducer(launcherStep, context, launcherStart);
  const { host, folder, listing, lit, why, busy, asked, refreshing, browsing, optionsOf } = state;
  const agentsBox = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const client = places(host).client;
  const notice = launcherNotice(host, computers, client);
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
    dispatch({ t: "refreshing" });
    client.agentsNow().then(
      (found) => dispatch({ t: "agents", asked: { client, agents: found } }),
      () => dispatch({ t: "agents", asked: undefined }),
    );
  };
  // Asked once when the launcher opens for a client.
  useEffect(askAgents, [client]);
  const mine = rows.filter((row) => (row.host ?? "") === host).sort(byRowOrder);
  const known = knownFolders(rememberedFolders(host), [...new Set(mine.map((row) => row.folder))]);
  const running = mine.filter((row) => (row.running || row.dead) && !shown.has(row.id)).slice(0, RUNNING_SHOWN);
  const query = completionQuery(folder);
  const offered = listing && !listing.failed ? completions(listing.names, query.part) : [];

  // Each listing is numbered; the reducer keeps only the answer to the latest one asked while the field has the focus.
  const listings = useRef(0);
  const list = (field: string) => {
    if (!client) return;
    const n = ++listings.current;
    dispatch({ t: "list", n });
    const { parent } = completionQuery(field);
    client.dirs(parent === "" ? "~" : parent).then(
      (answer) => dispatch({ t: "listed", n, names: dirNames(answer), failed: false }),
      () => dispatch({ t: "listed", n, names: [], failed: true }),
    );
  };
  const unlist = () => dispatch({ t: "unlist" });
  const choose = (name: string) => {
    const next = `${query.parent}${name}/`;
    dispatch({ t: "folder", folder: next });
    list(next);
  };
  const chooseHost = (id: string) => dispatch({ t: "host", host: id, folder: lastStartFolder(rows, id) });
  // This computer's own folder dialog; null when it was closed.
  const pickFolder = () => {
    nativeCall("pick_folder").then(
      (path) => {
        if (path === null) return;
        dispatch({ t: "folder", folder: path });
        dispatch({ t: "why", why: "" });
      },
      (refused: unknown) => dispatch({ t: "why", why: typeof refused === "string" ? refused : String(refused) }),
    );
  };
  // A past conversation starts in its own folder, even while the browser is open.
  const launch = (agent: string, choice?: LaunchChoice, past?: { id: string; cwd: string }) => {
    const used = past ? past.cwd : folderUsed(folder.trim());
    if (!client || busy || (browsing && !past) || client.readOnly || used === "") return;
    dispatch({ t: "starting" });
    client.create(agent, used, LAUNCH_SIZE.cols, LAUNCH_SIZE.rows, past?.id ?? "", launchFields(choice)).then(
      (id) => {
        rememberFolder(host, used);
        start(id);
      },
      (error: unknown) => dispatch({ t: "startFailed", why: errorText(error) }),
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
      {notice === "teamReadOnly" ? (
        <div className="why launcher-notice">{text(notice)}</div>
      ) : (
        <>
          <label className="launcher-folder">
            {text("inFolder")}
            <input
              className="mono"
              value={folder}
              spellCheck={false}
              onFocus={() => list(folder)}
              onBlur={unlist}
              onChange={(event) => {
                const typed = event.currentTarget.value;
                const before = completionQuery(folder).parent;
                dispatch({ t: "folder", folder: typed });
                if (completionQuery(typed).parent !== before || !listing) list(typed);
              }}
              onKeyDown={(event) => {
                if (event.key === "ArrowDown" || event.key === "ArrowUp") {
                  event.preventDefault();
                  if (offered.length > 0) dispatch({ t: "lit", lit: (lit + (event.key === "ArrowDown" ? 1 : offered.length - 1)) % offered.length });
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
                <button
                  type="button"
                  key={path}
                  className={folderUsed(folder) === folderUsed(path) ? "button on" : "button"}
                  title={path}
                  onClick={() => dispatch({ t: "folder", folder: path })}
                >
                  {known.filter((other) => lastPart(other) === lastPart(path)).length > 1 ? shortenPath(path) : lastPart(path)}
                </button>
              ))}
              {client ? (
                <button type="button" className={browsing ? "button browse on" : "button browse"} onClick={() => dispatch({ t: "browsing", on: !browsing })}>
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
                dispatch({ t: "folder", folder: path });
                dispatch({ t: "browsing", on: false });
              }}
            />
          ) : null}
          <div className="launcher-agents" ref={agentsBox}>
            {agents.map((agent) => (
              <span key={agent} className="launcher-agent">
                <button
                  type="button"
                  className="button"
                  data-agent={agent}
                  disabled={!client || busy || browsing || (client?.readOnly ?? false)}
                  onClick={() => launch(agent)}
                >
                  <Icon name={termIcon(agent)} /> {agent === "shell" ? text("shell") : (productName(agent) ?? agent)}
                </button>
                {hasLaunchOptions(agent) && client && !client.readOnly ? (
                  <button
                    type="button"
                    className={optionsOf === agent ? "button options on" : "button options"}
                    data-options={agent}
                    onClick={() => dispatch({ t: "options", agent: optionsOf === agent ? undefined : agent })}
                  >
                    {text("controlsModel")}
                  </button>
                ) : null}
              </span>
            ))}
          </div>
          {optionsOf && client && agents.includes(optionsOf) ? (
            <LaunchOptions key={optionsOf} client={client} agent={optionsOf} busy={busy || browsing} start={(choice) => launch(optionsOf, choice)} />
          ) : null}
          {client && agents.length === 1 ? (
            <div className="why">
              {text("agentsOnlyShell")}{" "}
              <button type="button" className="button" disabled={refreshing} onClick={askAgents}>
                {text(refreshing ? "refreshing" : "refresh")}
              </button>
            </div>
          ) : null}
          {notice ? <div className="why launcher-notice">{text(notice)}</div> : null}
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
          {client ? <PastConversations client={client} busy={busy} resume={(entry) => launch(entry.agent, undefined, entry)} /> : null}
        </>
      )}
    </div>
  );
}
