// What the frame shows on the desk until the desk's own screens take its
// place: every computer's terminals from the stores (placeholders until a
// live list arrives), a terminal menu, the looks pop-over and the local
// notices.
import { type ReactNode, useState } from "react";

import type { ShellState } from "../bridge/calls.js";
import { nativeCall } from "../bridge/native.js";
import { text } from "../texts/texts.js";
import { newTab } from "../desk/layout.js";
import { emptyView } from "../view/view.js";
import type { MenuChoice } from "./actions/popup-menu.js";
import type { DeskRow } from "./computers/cache.js";
import type { ComputersStore } from "./computers/computers-store.js";
import { LocalNotice, NOTICE_DELAY_MS, useHeldFor } from "./computers/local-notice.js";
import type { LocalStore } from "./computers/local-store.js";
import { useObserved } from "./computers/observed.js";
import { Icon, termIcon } from "./looks/icons.js";
import { LooksPopover } from "./looks/looks-popover.js";

export interface DeskStandInProps {
  local: LocalStore;
  computers: ComputersStore;
  shell: ShellState | null | undefined;
  open: (term: string) => void;
  menu: (at: { x: number; y: number }, choices: readonly MenuChoice[]) => void;
}

function Rows({ rows, known, open, menu }: { rows: readonly DeskRow[]; known: boolean } & Pick<DeskStandInProps, "open" | "menu">): ReactNode {
  return (
    <ul className="desk-rows">
      {rows.map((row) => (
        <li
          key={row.id}
          className={known ? "desk-row" : "desk-row placeholder"}
          data-term={row.id}
          onClick={() => open(row.id)}
          onContextMenu={(event) => {
            event.preventDefault();
            menu({ x: event.clientX, y: event.clientY }, [
              {
                label: text("openWindow"),
                icon: "window",
                act: () => void nativeCall("new_window", { view: newTab(emptyView(), row.id) }).catch(() => {}),
              },
            ]);
          }}
        >
          <span className={`dot ${row.state}`} />
          <Icon name={termIcon(row.agent)} />
          <span className="mono">{row.name}</span>
        </li>
      ))}
    </ul>
  );
}

export function DeskStandIn({ local, computers, shell, open, menu }: DeskStandInProps): ReactNode {
  const here = useObserved(local);
  const { machines } = useObserved(computers);
  const [looks, setLooks] = useState(false);
  const away = useHeldFor(here.client === undefined && machines.length === 0, NOTICE_DELAY_MS);
  return (
    <div className="desk-stand-in">
      <div className="desk-bar">
        <button type="button" className="tool" aria-label={text("looks")} title={text("looks")} onClick={() => setLooks(!looks)}>
          <Icon name="sliders" />
        </button>
      </div>
      <section className="desk-computer" data-computer="">
        <h3>{text("thisComputer")}</h3>
        <Rows rows={here.list} known={here.known} open={open} menu={menu} />
      </section>
      {machines.map((entry) => (
        <section className="desk-computer" key={entry.id} data-computer={entry.id}>
          <h3>{entry.name}</h3>
          <Rows rows={entry.list} known={entry.known} open={open} menu={menu} />
        </section>
      ))}
      {away ? <LocalNotice store={local} running={here.running} shell={shell} /> : null}
      {looks ? <LooksPopover close={() => setLooks(false)} /> : null}
    </div>
  );
}
