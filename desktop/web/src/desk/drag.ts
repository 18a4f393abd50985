// Dragging tabs, pane headers and sidebar rows: when a press becomes a
// drag, what lies under the pointer, and what a drop does to the view.
import type { Side } from "../view/view.js";

export const DRAG_AFTER_PX = 6;
export const OUTSIDE_PX = 20;

import type { DragItem, DropTarget } from "../model/layout.js";

export type { DragItem, DropTarget };

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface DropPlaces {
  window: { width: number; height: number };
  strip: Box;
  /** The strip's tabs, left to right. */
  tabs: Box[];
  panes: { pane: string; box: Box }[];
}

export const movedEnough = (from: { x: number; y: number }, to: { x: number; y: number }): boolean => Math.hypot(to.x - from.x, to.y - from.y) >= DRAG_AFTER_PX;

const inside = (box: Box, x: number, y: number): boolean => x >= box.left && x < box.left + box.width && y >= box.top && y < box.top + box.height;

export function dropTarget(item: DragItem, x: number, y: number, places: DropPlaces): DropTarget {
  const { width, height } = places.window;
  const away = x < -OUTSIDE_PX || y < -OUTSIDE_PX || x > width + OUTSIDE_PX || y > height + OUTSIDE_PX;
  if (away) return item.kind === "term" ? undefined : { at: "outside" };
  if (inside(places.strip, x, y)) {
    const index = places.tabs.findIndex((box) => box.left + box.width / 2 > x);
    return { at: "tab", index: index < 0 ? places.tabs.length : index };
  }
  if (item.kind === "tab") return undefined;
  const over = places.panes.find(({ box }) => inside(box, x, y));
  if (!over || (item.kind === "pane" && over.pane === item.pane)) return undefined;
  const { box } = over;
  const distances: [Side, number][] = [
    ["left", (x - box.left) / box.width],
    ["right", (box.left + box.width - x) / box.width],
    ["up", (y - box.top) / box.height],
    ["down", (box.top + box.height - y) / box.height],
  ];
  const side = distances.reduce((best, next) => (next[1] < best[1] ? next : best))[0];
  return { at: "pane", pane: over.pane, side };
}
