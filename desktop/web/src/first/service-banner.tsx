// The banner over the desk while this computer's service is older than the
// one that came with the app, or the account removed this computer.
import "./service-banner.css";
import { type ReactNode, useRef, useState } from "react";

import type { ShellState } from "../bridge/calls.js";
import { nativeCall } from "../bridge/native.js";
import type { LocalStatus } from "../pair/pairing.js";
import { text } from "../texts/texts.js";
import { type EnableFailure, enableFailure, needsSignIn, registerAgain, wantsFreshSetUp } from "./enable-failure.js";
import { FailureBlock } from "./failure-block.js";

export type BannerKind = "old" | "removed";

export function bannerKind(local: LocalStatus): BannerKind | undefined {
  if (local === "old") return "old";
  return local?.relay.removed ? "removed" : undefined;
}

export interface BannerProps {
  kind: BannerKind;
  shell: ShellState | null | undefined;
  /** Opens the first-run screen at the sign-in, running `then` after it. */
  signInThen: (then: () => void) => void;
}

/** Keyed by its kind, so a change of kind starts it afresh. */
export function ServiceBanner({ kind, shell, signInThen }: BannerProps): ReactNode {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<EnableFailure | undefined>(undefined);
  const running = useRef(false);
  const fresh = useRef(false);
  const diskImage = shell?.place === "diskImage";

  const attempt = async (): Promise<void> => {
    if (kind === "old") return void (await nativeCall("take_over"));
    if ((await nativeCall("account_state")) === null) return signInThen(press);
    await registerAgain(fresh.current);
  };
  const press = (): void => {
    if (running.current || diskImage) return;
    running.current = true;
    setBusy(true);
    setFailure(undefined);
    attempt()
      .then(
        () => {},
        (rejected: unknown) => {
          fresh.current ||= wantsFreshSetUp(rejected);
          if (kind === "removed" && needsSignIn(rejected)) signInThen(press);
          else setFailure(enableFailure(rejected));
        },
      )
      .finally(() => {
        running.current = false;
        setBusy(false);
      });
  };

  const old = kind === "old";
  const label = busy ? text(old ? "updating" : "reEnabling") : failure?.retry ? text("retry") : text(old ? "update" : "reEnable");
  return (
    <div className="service-banner" data-kind={kind}>
      <div className="banner-line">
        <span className={`dot ${old ? "working" : "error"}`} />
        <b>{text(old ? "oldService" : "removedTitle")}</b>
        <span>{diskImage ? text("diskImage") : text(old ? "oldServiceKeep" : "relayFailed")}</span>
        <button type="button" className="button" disabled={busy || diskImage} onClick={press}>
          {label}
        </button>
      </div>
      {failure ? (
        <div className="banner-failure">
          <FailureBlock failure={failure} />
          {failure.accountPage ? (
            <button type="button" className="button" onClick={() => void nativeCall("open_account_page").catch(() => {})}>
              {text("accountPage")}
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
