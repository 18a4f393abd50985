// The page's pop-up menu: placed at a point inside the window, a danger
// choice with a confirmation runs on its second click.
import "./popup-menu.css";
import { type ReactNode, useState } from "react";

import { usePopup } from "../kit/dismiss.js";
import { Icon, type IconName } from "../looks/icons.js";

export interface MenuChoice {
  label: string;
  icon?: IconName;
  danger?: boolean;
  /** Shown in place of the label after the first click; the second runs it. */
  sure?: string;
  act: () => void;
}

export function PopupMenu({ at, choices, close }: { at: { x: number; y: number }; choices: readonly MenuChoice[]; close: () => void }): ReactNode {
  const { ref, style } = usePopup(close, { place: { at } });
  const [armed, setArmed] = useState<number | undefined>(undefined);

  return (
    <div className="popup-menu" role="menu" ref={ref} style={style}>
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
