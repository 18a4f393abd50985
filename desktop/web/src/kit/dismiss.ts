// Pop-ups (menus, the palette, the looks pop-over): Escape (not while
// composing text) or a pointer press outside closes one, and the Escape is
// taken so that it closes nothing else. A press on the button that opened
// it counts as inside, so that button's own click can close it. A placed
// pop-up stays invisible until it has been measured.
import { type CSSProperties, type RefObject, useEffect, useEffectEvent, useLayoutEffect, useRef, useState } from "react";

export type PopupPlace =
  /** A menu opened at a point, kept inside the window. */
  | { at: { x: number; y: number } }
  /** Near the bottom left corner of an element (the looks pop-over in the sidebar). */
  | { corner: RefObject<HTMLElement | null> };

interface Box {
  left: number;
  bottom: number;
}
interface Size {
  width: number;
  height: number;
}

const WINDOW_MARGIN = 8;
const CORNER_LEFT = 12;
const CORNER_BOTTOM = 42;

/** Where a pop-up of `size` goes: at the point within 8 of the window's edges, or 12 in and 42 up from the corner. */
export function popupPlace(place: { at: { x: number; y: number } } | { corner: Box }, size: Size, room: Size): { left: number; top: number } {
  if ("at" in place) {
    return {
      left: Math.min(place.at.x, room.width - size.width - WINDOW_MARGIN),
      top: Math.min(place.at.y, room.height - size.height - WINDOW_MARGIN),
    };
  }
  return { left: place.corner.left + CORNER_LEFT, top: place.corner.bottom - CORNER_BOTTOM - size.height };
}

export function usePopup(
  close: () => void,
  { opener, place }: { opener?: RefObject<HTMLElement | null>; place?: PopupPlace } = {},
): { ref: RefObject<HTMLDivElement | null>; style: CSSProperties } {
  const ref = useRef<HTMLDivElement>(null);
  const closing = useEffectEvent(close);
  const [placed, setPlaced] = useState<{ left: number; top: number } | undefined>(undefined);

  useEffect(() => {
    const key = (event: KeyboardEvent): void => {
      if (event.key !== "Escape" || event.isComposing) return;
      event.preventDefault();
      event.stopPropagation();
      closing();
    };
    const press = (event: PointerEvent): void => {
      const target = event.target as Node;
      if (ref.current?.contains(target) || opener?.current?.contains(target)) return;
      closing();
    };
    window.addEventListener("keydown", key, true);
    window.addEventListener("pointerdown", press, true);
    return () => {
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("pointerdown", press, true);
    };
  }, [opener]);

  const at = place && "at" in place ? place.at : undefined;
  const corner = place && "corner" in place ? place.corner : undefined;
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box || (!at && !corner)) return;
    const size = box.getBoundingClientRect();
    const room = { width: window.innerWidth, height: window.innerHeight };
    if (at) return setPlaced(popupPlace({ at }, size, room));
    const edge = corner?.current?.getBoundingClientRect() ?? { left: 0, bottom: room.height };
    setPlaced(popupPlace({ corner: edge }, size, room));
  }, [at, corner]);

  if (!place) return { ref, style: {} };
  return { ref, style: placed ? { left: placed.left, top: placed.top } : { left: at?.x ?? 0, top: at?.y ?? 0, visibility: "hidden" } };
}
