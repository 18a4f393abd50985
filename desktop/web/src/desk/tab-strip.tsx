// The tab strip: the Watch tab, the tabs with their states and keys, and a new tab.
import "./tab-strip.css";
import { type ReactNode, useEffect, useRef } from "react";
import type { DeskRow } from "../model/cache.js";
import { keyTip, shownKeys } from "../actions/actions.js";
import { Icon, Logo } from "../looks/icons.js";
import { text } from "../texts/texts.js";
import { type Tab, type ViewRecord, WATCH, panes } from "../view/view.js";
import type { DeskOp } from "../model/layout.js";
import { tabToWindow } from "./to-window.js";
import { mostUrgent } from "../model/terminal-list.js";
import type { DeskProps } from "./desk-props.js";
import type { BeginDrag } from "./use-drag.js";

export function TabStrip(props: {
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
        <Logo height={14} />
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
          <span className="tab-title mono">{title(tab)}</span>
          {panes(tab.root).length > 1 ? <span className="count">{panes(tab.root).length}</span> : null}
          {(() => {
            const urgent = mostUrgent(panes(tab.root).flatMap((p) => rowOf(p.term) ?? []));
            return urgent ? <span className={`dot ${urgent}`} title={text(urgent)} /> : null;
          })()}
          {i < 9 ? <span className="keys">{shownKeys(`tab ${i + 1}`)}</span> : null}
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
      <button type="button" className="tool" aria-label={text("newTab")} title={keyTip(text("newTab"), "new-tab")} onClick={() => run({ op: "newTab" })}>
        <Icon name="plus" />
      </button>
    </div>
  );
}
