// The Pair device sheet over the desk: the pairing panel until a new device
// shows up, then its name, and the sheet closes 2 s later.
import "./pair-sheet.css";
import { type ReactNode, useEffect, useEffectEvent, useRef } from "react";

import { clock } from "../kit/clock.js";
import { Icon } from "../looks/icons.js";
import { text, textName } from "../texts/texts.js";
import { PairingPanel } from "./pairing-panel.js";
import { type LocalStatus, NewDevice } from "./pairing.js";

export const ADDED_CLOSE_MS = 2_000;

/** The name of a device paired since the screen first saw the status. */
export function useNewDevice(local: LocalStatus): string | undefined {
  const watch = useRef<NewDevice>(undefined);
  watch.current ??= new NewDevice();
  return watch.current.see(local);
}

export function Added({ name }: { name: string }): ReactNode {
  return (
    <p className="added" role="status">
      <Icon name="check" /> {textName("added", name)}
    </p>
  );
}

export interface PairSheetProps {
  local: LocalStatus;
  close: () => void;
  /** Settings' set-up action, while this computer is not set up. */
  setUp?: (() => void) | undefined;
}

export function PairSheet({ local, close, setUp }: PairSheetProps): ReactNode {
  const added = useNewDevice(local);
  const found = added !== undefined;
  const closeAdded = useEffectEvent(close);
  useEffect(() => (found ? clock.after(ADDED_CLOSE_MS, () => closeAdded()) : undefined), [found]);
  return (
    <div className="sheet-backdrop" onPointerDown={(event) => event.target === event.currentTarget && close()}>
      <div className="sheet pair-sheet" role="dialog" aria-label={text("addPhone")}>
        <header className="sheet-head">
          <h1>{text("addPhone")}</h1>
          <button type="button" className="tool" aria-label={text("close")} title={`${text("close")} (Esc)`} onClick={close}>
            <Icon name="x" />
          </button>
        </header>
        {added !== undefined ? <Added name={added} /> : <PairingPanel local={local} instruction={text("orScan")} setUp={setUp} />}
      </div>
    </div>
  );
}
