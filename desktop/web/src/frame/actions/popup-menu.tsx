// The page's pop-up menu: placed at a point inside the window, a danger
// choice with a confirmation runs on its second click.
import { type ReactNode, useLayoutEffect, useRef, useState } from "react";

import { useDismiss } from "../dismiss.js";
import { Icon, type IconName } from "../looks/icons.js";

export interface MenuChoice {
  label: string;
  icon?: IconName;
  danger?: boolean;
  /** Shown in place of the label after the first click; the second runs it. */
  sure?: string;
  act: () => void;
}

const MARGIN = 8;

/** Where a menu of this size opens at the point so that it stays inside the window. */
export function menuPlace(point: { x: number; y: number }, menu: { width: number; height: number }, room: { width: number; height: number }) {
  return {
    left: Math.min(point.x, room.width - menu.width - MARGIN),
    top: Math.min(point.y, room.height - menu.height - MARGIN),
  };
}

export function PopupMenu({ at, choices, close }: { at: { x: number; y: number }; choices: readonly MenuChoice[]; close: () => void }): ReactNode {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | undefined>(undefined);
  const [armed, setArmed] = useState<number | undefined>(undefined);
  useDismiss(box, close);
  useLayoutEffect(() => {
    const measured = box.current?.getBoundingClientRect();
    if (measured) setPlace(menuPlace(at, measured, { width: window.innerWidth, height: window.innerHeight }));
  }, [at]);

  return (
    <div
      className="popup-menu"
      role="menu"
      ref={box}
      style={place ? { left: place.left, top: place.top } : { left: at.x, top: at.y, visibility: "hidden" }}
    >
      {choices.map((choice, i) => (
        <button
          key={choice.label}
          type="button"
          role="menuitem"
          className={choice.danger ? "menu-choice danger" : "menu-choice"}
          onClick={() => {
            if (choice.sure !== undefined && armed !== i) return setArmed(i);
            close();
            choice.act();
          }}
        >
          {choice.icon ? <Icon name={choice.icon} size={14} /> : <span className="icon-room" />}
          {armed === i ? choice.sure : choice.label}
        </button>
      ))}
    </div>
  );
}
