// A handle between two panes of a split: dragging moves their boundary,
// a double click balances the split.
import "./divider.css";
import type { ReactNode, RefObject } from "react";

import type { ViewRecord } from "../view/view.js";
import { type DeskOp, type Divider, dividers } from "../model/layout.js";
import { type Point, useResizeHandle } from "../kit/resize-handle.js";

export function DividerHandle({
  divider,
  tab,
  canvas,
  view,
  run,
}: {
  divider: Divider;
  tab: string;
  canvas: RefObject<HTMLDivElement | null>;
  view: () => ViewRecord;
  run: (op: DeskOp) => void;
}): ReactNode {
  const row = divider.dir === "row";
  const { box } = divider;
  const fraction = (at: Point) => {
    const area = canvas.current!.getBoundingClientRect();
    return row ? (at.clientX - area.left) / area.width : (at.clientY - area.top) / area.height;
  };
  // The pointer's offset from the divider at the press, kept while it moves.
  const handle = useResizeHandle(
    (at) => fraction(at) - divider.at,
    (at, offset) => {
      const root = view().tabs.find((t) => t.id === tab)?.root;
      const now = root && dividers(root).find((d) => d.split === divider.split && d.index === divider.index);
      if (!now) return;
      const extent = row ? now.box.w : now.box.h;
      run({ op: "resizeSplit", split: divider.split, divider: divider.index, delta: (fraction(at) - offset - now.at) / extent });
    },
  );
  const style = row
    ? { left: `${divider.at * 100}%`, top: `${box.y * 100}%`, height: `${box.h * 100}%` }
    : { top: `${divider.at * 100}%`, left: `${box.x * 100}%`, width: `${box.w * 100}%` };
  return <div className={`divider ${divider.dir}`} style={style} {...handle} onDoubleClick={() => run({ op: "balanceSplit", split: divider.split })} />;
}
