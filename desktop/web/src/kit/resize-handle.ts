// A handle dragged to resize something (the sidebar's edge, the changes
// panel's edge, a divider between panes). It holds the pointer from the
// press to the release, so a quick drag does not slip off the thin handle
// and a release outside the window still ends it.
import { type PointerEvent, useRef } from "react";

export interface Point {
  clientX: number;
  clientY: number;
}

export interface ResizeHandlers {
  onPointerDown: (event: PointerEvent<HTMLElement>) => void;
  onPointerMove: (event: PointerEvent<HTMLElement>) => void;
  onPointerUp: (event: PointerEvent<HTMLElement>) => void;
  onPointerCancel: (event: PointerEvent<HTMLElement>) => void;
  onLostPointerCapture: (event: PointerEvent<HTMLElement>) => void;
}

/** `press` notes what the moves need at the press; `move` gets each position with it. */
export function useResizeHandle<Pressed>(press: (at: Point) => Pressed, move: (at: Point, pressed: Pressed) => void): ResizeHandlers {
  const held = useRef<{ pointer: number; pressed: Pressed }>(undefined);
  const end = (event: PointerEvent<HTMLElement>) => {
    if (held.current?.pointer === event.pointerId) held.current = undefined;
  };
  return {
    onPointerDown: (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      event.currentTarget.setPointerCapture(event.pointerId);
      held.current = { pointer: event.pointerId, pressed: press(event) };
    },
    onPointerMove: (event) => {
      const now = held.current;
      if (now?.pointer === event.pointerId) move(event, now.pressed);
    },
    onPointerUp: end,
    onPointerCancel: end,
    onLostPointerCapture: end,
  };
}
