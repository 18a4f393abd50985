// The looks pop-over: one button per theme and the terminal text size.
import "./looks-popover.css";
import { type ReactNode, type RefObject, useEffect, useRef, useSyncExternalStore } from "react";

import { text } from "../texts/texts.js";
import { usePopup } from "../kit/dismiss.js";
import { chooseTheme, currentTheme, onLook, setTextSize, textSize, themes } from "./themes.js";

const lookNow = (): string => `${currentTheme().name}\n${textSize()}`;

/** The current theme and text size, redrawn after every application of the look. */
export function useLook(): { theme: string; size: number } {
  const now = useSyncExternalStore(onLook, lookNow);
  const [theme = "", size = ""] = now.split("\n");
  return { theme, size: Number(size) };
}

/** `opener` is the button that toggles it; it opens near the bottom left corner of `corner` (the sidebar). */
export function LooksPopover({
  close,
  opener,
  corner,
}: {
  close: () => void;
  opener: RefObject<HTMLElement | null>;
  corner: RefObject<HTMLElement | null>;
}): ReactNode {
  const { theme, size } = useLook();
  const { ref: box, style } = usePopup(close, { opener, place: { corner } });
  const pressed = useRef<HTMLButtonElement>(null);
  useEffect(() => pressed.current?.focus(), []);
  return (
    <div className="looks rise box" ref={box} style={style}>
      <div role="group" aria-label={text("theme")} className="looks-themes">
        <div className="looks-title">{text("theme")}</div>
        {themes.map((each) => (
          <button
            key={each.name}
            type="button"
            className="looks-theme"
            aria-pressed={each.name === theme}
            ref={each.name === theme ? pressed : undefined}
            onClick={() => chooseTheme(each.name)}
          >
            <span className="swatch" style={{ background: each.bg }}>
              <span style={{ background: each.accent }} />
              <span style={{ background: each.fg }} />
            </span>
            {each.name}
          </button>
        ))}
      </div>
      <div className="looks-size">
        <span>{text("lookText")}</span>
        <button type="button" className="tool small" aria-label={text("textSmaller")} onClick={() => setTextSize(size - 1)}>
          −
        </button>
        <span className="mono">{size}</span>
        <button type="button" className="tool small" aria-label={text("textBigger")} onClick={() => setTextSize(size + 1)}>
          +
        </button>
      </div>
    </div>
  );
}
