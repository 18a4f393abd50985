import "./pane-head.css";
import { type ReactNode, useState } from "react";
import { useOpenPreview } from "../preview/sheet.js";
import type { DeskRow } from "../model/cache.js";
import type { LinkClient } from "../computers/link-client.js";
import { Icon, termIcon } from "../looks/icons.js";
import { text } from "../texts/texts.js";
import type { DeskOp } from "../model/layout.js";
import { useOpenTransfer } from "../transfer/transfer-sheet.js";
import { dotState, renameTo, shortenPath } from "../model/terminal-list.js";
import type { DeskProps } from "./desk-props.js";
import { previews, terminalMenu } from "./terminal-menu.js";
import type { BeginDrag } from "./use-drag.js";

// A pane's header: its terminal's icon, name (renamed in place on a double
// click), place and state, its buttons, its menu; and the pane's drag handle.
export function PaneHead(props: {
  pane: string;
  term: string;
  row: DeskRow | undefined;
  client: LinkClient | undefined;
  computer: string;
  split: boolean;
  zoomed: boolean;
  tab: string;
  /** What the pane shows, when it can switch between its terminal and its conversation. */
  shows: "term" | "chat" | undefined;
  toggleView: () => void;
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
        {props.shows ? tool(text(props.shows === "chat" ? "showTerm" : "showChat"), props.shows === "chat" ? "terminal" : "chat", props.toggleView) : null}
        {tool(text("splitRight"), "right", () => run({ op: "splitPane", pane, side: "right" }))}
        {tool(text("splitDown"), "down", () => run({ op: "splitPane", pane, side: "down" }))}
        {props.split ? tool(text(props.zoomed ? "unzoom" : "zoom"), props.zoomed ? "small" : "big", () => run({ op: "toggleZoom", tab: props.tab })) : null}
        {tool(text("closePane"), "x", () => run({ op: "closePane", pane }))}
      </span>
      {row ? <span className={`dot ${dotState(row)}`} title={text(dotState(row))} /> : null}
    </header>
  );
}
