// The command palette: a filtered list of terminals, commands and themes,
// run by Enter or a click (with Ctrl, an entry's second action).
import "./palette.css";
import { type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from "react";

import { text } from "../texts/texts.js";
import { usePopup } from "../kit/dismiss.js";
import { Icon, type IconName } from "../looks/icons.js";
import { paletteScore } from "./keys.js";

export interface PaletteEntry {
  id: string;
  label: string;
  note?: string;
  /** The shortcut as shown. */
  keys?: string;
  icon: IconName;
  mono?: boolean;
  act: () => void;
  beside?: () => void;
}

/** The entries that show for the query, best first (ties keep the list's order). */
export function paletteMatches(entries: readonly PaletteEntry[], query: string): PaletteEntry[] {
  if (query === "") return [...entries];
  return entries
    .map((entry, order) => ({ entry, order, score: paletteScore(query, `${entry.label} ${entry.note ?? ""}`) }))
    .filter((scored): scored is { entry: PaletteEntry; order: number; score: number } => scored.score !== undefined)
    .sort((a, b) => a.score - b.score || a.order - b.order)
    .map((scored) => scored.entry);
}

export function Palette({ entries, close }: { entries: readonly PaletteEntry[]; close: () => void }): ReactNode {
  const [query, setQuery] = useState("");
  const [lit, setLit] = useState(0);
  const { ref: box } = usePopup(close);
  const list = useRef<HTMLUListElement>(null);
  const shown = paletteMatches(entries, query);
  const at = shown.length === 0 ? -1 : Math.min(lit, shown.length - 1);

  useEffect(() => {
    list.current?.children[at]?.scrollIntoView?.({ block: "nearest" });
  }, [at]);

  const run = (entry: PaletteEntry, second: boolean): void => {
    close();
    (second && entry.beside ? entry.beside : entry.act)();
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>): void => {
    if (event.nativeEvent.isComposing) return;
    const step = event.key === "ArrowDown" ? 1 : event.key === "ArrowUp" ? -1 : 0;
    if (step !== 0 && shown.length > 0) {
      event.preventDefault();
      setLit((at + step + shown.length) % shown.length);
    } else if (event.key === "Enter" && at >= 0) {
      event.preventDefault();
      run(shown[at]!, event.ctrlKey);
    }
  };

  return (
    <div className="palette-layer backdrop">
      <div className="palette rise box" role="dialog" aria-label={text("palette")} ref={box}>
        <input
          className="palette-field"
          autoFocus
          spellCheck={false}
          placeholder={text("goTo")}
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            setLit(0);
          }}
          onKeyDown={onKey}
        />
        {shown.length === 0 ? (
          <div className="palette-none">{text("nothingFound")}</div>
        ) : (
          <ul className="palette-list" role="listbox" ref={list}>
            {shown.map((entry, i) => (
              <li
                key={entry.id}
                role="option"
                aria-selected={i === at}
                className={i === at ? "palette-entry lit" : "palette-entry"}
                onPointerMove={() => i !== at && setLit(i)}
                onClick={(event) => run(entry, event.ctrlKey)}
              >
                <Icon name={entry.icon} />
                <span className={entry.mono ? "label mono" : "label"}>{entry.label}</span>
                {entry.note ? <span className="note">{entry.note}</span> : null}
                {entry.keys ? <span className="keys">{entry.keys}</span> : null}
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
