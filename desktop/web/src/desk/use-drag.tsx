// Dragging a terminal row, a tab or a pane to a drop place or out of the window.
import "./use-drag.css";
import { useEffect, useEffectEvent, useRef, useState } from "react";
import { Icon } from "../looks/icons.js";
import type { ViewRecord } from "../view/view.js";
import { type DropPlaces, dropTarget, movedEnough } from "./drag.js";
import type { DeskOp, DragItem, DropTarget } from "../model/layout.js";
import { paneToWindow, tabToWindow } from "./to-window.js";

export type BeginDrag = (item: DragItem, label: string) => (event: { button: number; pointerType: string; clientX: number; clientY: number }) => void;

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
    panes: Array.from(document.querySelectorAll<HTMLElement>(".pane:not([hidden])"), (element) => ({
      pane: element.dataset["pane"] ?? "",
      box: boxOf(element),
    })),
  };
}

/** The drag in progress and how a press starts one. */
export function useDrag(view: () => ViewRecord, run: (op: DeskOp) => void) {
  const drag = useRef<Drag>(undefined);
  const [ghost, setGhost] = useState<{ x: number; y: number; label: string; target: DropTarget }>();
  const dropped = useEffectEvent(({ item, target }: Drag): void => {
    if (target?.at !== "outside") return run({ op: "drop", item, target });
    if (item.kind === "tab") tabToWindow(view(), item.tab, run);
    else if (item.kind === "pane") paneToWindow(item.pane, item.term, run);
  });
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
      dropped(now);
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
