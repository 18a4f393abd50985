// The two notices over the desk while this computer's service is out of
// reach and no kept computer exists; they wait 1.2 s so a short reconnect
// shows nothing.
import "./local-notice.css";
import { type ReactNode, useEffect, useState } from "react";

import type { ShellState } from "../bridge/calls.js";
import { nativeCall } from "../bridge/native.js";
import { text } from "../texts/texts.js";
import { clock } from "../kit/clock.js";
import { Logo } from "../looks/icons.js";
import type { LocalStore } from "./local-store.js";

export const NOTICE_DELAY_MS = 1_200;

/** True once `condition` has held for `ms` without a break. */
export function useHeldFor(condition: boolean, ms: number): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    setHeld(false);
    return condition ? clock.after(ms, () => setHeld(true)) : undefined;
  }, [condition, ms]);
  return held && condition;
}

export function LocalNotice({ store, running, shell }: { store: LocalStore; running: boolean; shell: ShellState | null | undefined }): ReactNode {
  const [starting, setStarting] = useState(false);
  const [failure, setFailure] = useState("");
  const diskImage = shell?.place === "diskImage";
  if (running) {
    return (
      <div className="local-notice" role="alert">
        <b>{text("lost")}</b>
        <span>{text("lostKeep")}</span>
        <button type="button" className="button" onClick={() => store.retry()}>
          {text("again")}
        </button>
      </div>
    );
  }
  const start = (): void => {
    setStarting(true);
    setFailure("");
    nativeCall("local_start")
      .then(
        () => store.retry(),
        (rejected: unknown) => setFailure(typeof rejected === "string" ? rejected : JSON.stringify(rejected)),
      )
      .finally(() => setStarting(false));
  };
  return (
    <div className="local-notice start">
      <Logo height={96} nod={starting} />
      <h1>{text("notRunning")}</h1>
      <p>{text("notRunningLead")}</p>
      <button type="button" className="button primary big" disabled={starting || diskImage} onClick={start}>
        {starting ? text("starting") : text("startHost")}
      </button>
      {diskImage ? <p>{text("diskImage")}</p> : null}
      {failure ? <div className="why mono">{failure}</div> : null}
    </div>
  );
}
