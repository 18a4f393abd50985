// The sidebar: the merged terminal list grouped, its filters, and its footer.
import "./sidebar.css";
import { type ReactNode, useRef, useState } from "react";
import { useOpenPreview } from "../preview/sheet.js";
import type { DeskRow } from "../model/cache.js";
import { useObserved } from "../kit/observed.js";
import { keyTip, shownKeys } from "../actions/actions.js";
import { Icon, termIcon } from "../looks/icons.js";
import { LooksPopover } from "../looks/looks-popover.js";
import { text } from "../texts/texts.js";
import { useOpenTransfer } from "../transfer/transfer-sheet.js";
import {
  type SidebarComputer,
  dotState,
  filtered,
  groupRows,
  lastPart,
  offersByComputer,
  phoneLine,
  renameTo,
  startCollapsed,
} from "../model/terminal-list.js";
import type { DeskProps } from "./desk-props.js";
import { useResizeHandle } from "../kit/resize-handle.js";
import { type Place, terminalMenu } from "./terminal-menu.js";
import type { BeginDrag } from "./use-drag.js";

const toneDot = { ok: "done", wait: "working", bad: "error", off: "idle" } as const;

export function Sidebar(
  props: DeskProps & {
    drag: BeginDrag;
    rows: DeskRow[];
    hosts: SidebarComputer[];
    places: (host: string) => Place;
    focusTerm: string | undefined;
    shownTerms: Set<string>;
    newHere: (at: { host: string; folder: string }) => void;
  },
): ReactNode {
  const { view, run, rows, hosts: computers, places, menu } = props;
  const [collapsed, setCollapsed] = useState(startCollapsed);
  const [renaming, setRenaming] = useState<string>();
  const here = useObserved(props.local);
  const list = filtered(rows, computers, view.left.host);
  const names = new Map(computers.filter((c) => c.id !== "").map((c) => [c.id, c.name]));
  const onlineText = (c: SidebarComputer) => (c.online ? text(c.readOnly ? "readOnly" : "online") : text(c.connecting ? "connecting" : "offline"));
  const groups = groupRows(list, view.left.by, names, onlineText, (state) => text(state));
  const line = phoneLine(here.local, props.shell?.configured === true);
  const side = useRef<HTMLElement>(null);
  const looksButton = useRef<HTMLButtonElement>(null);
  const [looks, setLooks] = useState(false);
  // The edge keeps the pointer's offset from the sidebar's right side at the press.
  const edge = useResizeHandle(
    (at) => at.clientX - view.left.width,
    (at, offset) => run({ op: "leftWidth", width: at.clientX - offset }),
  );
  const openPreview = useOpenPreview();
  const openTransfer = useOpenTransfer();

  const commitRename = (row: DeskRow, typed: string) => {
    setRenaming(undefined);
    const name = renameTo(row.name, typed);
    if (name !== undefined)
      places(row.host ?? "")
        .client?.rename(row.id, name)
        .catch(() => {});
  };

  const rowView = (row: DeskRow): ReactNode => {
    const place =
      view.left.by === "state"
        ? [names.get(row.host ?? "") ?? text("thisComputer"), lastPart(row.folder)].join(" · ")
        : view.left.by === "computer"
          ? lastPart(row.folder)
          : "";
    const state = dotState(row);
    const classes = [
      "side-row",
      places(row.host ?? "").known ? "" : "placeholder",
      row.id === props.focusTerm ? "on" : "",
      props.shownTerms.has(row.id) ? "shown" : "",
    ]
      .filter(Boolean)
      .join(" ");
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
    <aside ref={side} className="sidebar" style={{ width: view.left.width }}>
      <div className="side-top">
        <button type="button" className="tool" title={keyTip(text("sidebar"), "left")} aria-label={text("sidebar")} onClick={() => run({ op: "toggleLeft" })}>
          <Icon name="sidebar" />
        </button>
        <button type="button" className="button go-to" onClick={props.openPalette}>
          {text("goTo")} <span className="keys">{shownKeys("palette")}</span>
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
            <button
              type="button"
              role="tab"
              key={by}
              aria-selected={view.left.by === by}
              className={view.left.by === by ? "on" : ""}
              onClick={() => run({ op: "leftBy", by })}
            >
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
                  {group.folder ? (
                    <button
                      type="button"
                      className="tool new-here"
                      title={text("newHere")}
                      aria-label={text("newHere")}
                      onClick={(event) => {
                        event.stopPropagation();
                        props.newHere({ host: group.folder!.host, folder: group.folder!.path });
                      }}
                    >
                      <Icon name="plus" size={11} />
                    </button>
                  ) : null}
                </div>
                {open ? <ul className="side-rows">{group.rows.map(rowView)}</ul> : null}
              </section>
            );
          })
        )}
      </div>
      <div className="side-foot">
        {/* A team computer has no phone line; its Settings stay. */}
        {props.shell?.team === true ? null : (
          <>
            <span className={`dot ${toneDot[line.tone]}`} title={line.why} />
            <span className="phone-line">{text(line.key as "connected")}</span>
            <button type="button" className="tool" title={text("addPhone")} aria-label={text("addPhone")} onClick={() => props.openPage("pair")}>
              <Icon name="phone" />
            </button>
          </>
        )}
        <button
          type="button"
          className="tool"
          title={keyTip(text("settings"), "settings")}
          aria-label={text("settings")}
          onClick={() => props.openPage("settings")}
        >
          <Icon name="gear" />
        </button>
        <button
          type="button"
          ref={looksButton}
          className="tool"
          aria-label={text("looks")}
          title={text("looks")}
          aria-expanded={looks}
          onClick={() => setLooks(!looks)}
        >
          <Icon name="sliders" />
        </button>
      </div>
      {looks ? <LooksPopover close={() => setLooks(false)} opener={looksButton} corner={side} /> : null}
      <div className="side-edge" {...edge} />
    </aside>
  );
}
