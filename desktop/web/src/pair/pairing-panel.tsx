// The pairing panel: the one-time code the native side holds, as a QR
// picture and a copy button, mirrored by polling pair_current once a second.
// Every call takes a generation number; only the newest one's answer counts.
import "./pairing-panel.css";
import { type ReactNode, useEffect, useEffectEvent, useRef, useState } from "react";

import { accountErrorText } from "../kit/account-error.js";
import type { PairOffer } from "../bridge/calls.js";
import { nativeCall } from "../bridge/native.js";
import { clock, pageHidden } from "../kit/clock.js";
import { Icon } from "../looks/icons.js";
import { text } from "../texts/texts.js";
import { type LocalStatus, relayStatus, timeLeft } from "./pairing.js";

export const PAIR_POLL_MS = 1_000;

interface PanelState {
  /** undefined before the first answer, null when no offer is valid. */
  offer: PairOffer | null | undefined;
  error: string;
  copied: string;
  now: number;
  busy: boolean;
}

const qrSource = (svg: string): string => `data:image/svg+xml,${encodeURIComponent(svg)}`;

export interface PairingPanelProps {
  local: LocalStatus;
  instruction?: string | undefined;
  /** Offered beside a failure while this computer is not set up. */
  setUp?: (() => void) | undefined;
}

export function PairingPanel({ local, instruction, setUp }: PairingPanelProps): ReactNode {
  const [state, setState] = useState<PanelState>(() => ({ offer: undefined, error: "", copied: "", now: clock.now(), busy: false }));
  const generation = useRef(0);
  const change = (update: Partial<PanelState>) => setState((now) => ({ ...now, ...update }));

  const run = (call: () => Promise<PairOffer | null>): void => {
    const mine = ++generation.current;
    const newest = () => mine === generation.current;
    change({ busy: true, copied: "", error: "" });
    call()
      .then(
        (offer) => newest() && change({ now: clock.now(), offer }),
        (rejected: unknown) => newest() && change({ offer: null, error: accountErrorText(rejected) }),
      )
      .finally(() => newest() && change({ busy: false }));
  };
  const begin = () => run(() => nativeCall("pair_begin"));
  const renew = () => run(() => nativeCall("pair_renew"));
  const revoke = (url: string) => run(() => nativeCall("pair_revoke", { url }).then(() => null));

  const beginShown = useEffectEvent(begin);
  useEffect(() => {
    beginShown();
    return () => {
      generation.current += 1;
      nativeCall("pair_end").catch(() => {});
    };
  }, []);

  const showing = typeof state.offer === "object" && state.offer !== null;
  const seeCurrent = useEffectEvent((url: string | null) => {
    if (url === state.offer?.url) return;
    // Another offer is out (another window made it): fetch that one.
    if (url) begin();
    else change({ offer: null });
  });
  const lookAgain = useEffectEvent(() => {
    change({ now: clock.now() });
    if (state.busy || pageHidden()) return;
    const mine = generation.current;
    nativeCall("pair_current").then(
      (url) => mine === generation.current && seeCurrent(url),
      (rejected: unknown) => mine === generation.current && change({ error: accountErrorText(rejected) }),
    );
  });
  useEffect(() => {
    if (!showing) return;
    const look = () => lookAgain();
    const stop = clock.every(PAIR_POLL_MS, look);
    document.addEventListener("visibilitychange", look);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", look);
    };
  }, [showing]);

  // The clipboard item's text is fetched at the moment of writing, so the
  // link is never held in the page longer than the copy itself.
  const copy = (offer: PairOffer): void => {
    const failed = () => change({ error: text("clipboardError") });
    if (typeof ClipboardItem === "undefined" || typeof navigator.clipboard?.write !== "function") return failed();
    const mine = generation.current;
    const content = nativeCall("pair_current").then((url) => {
      if (url !== offer.url || offer.until <= clock.now()) throw new Error("the code is no longer valid");
      return new Blob([url], { type: "text/plain" });
    });
    content.catch(() => {});
    navigator.clipboard.write([new ClipboardItem({ "text/plain": content })]).then(() => mine === generation.current && change({ copied: offer.url }), failed);
  };

  const { offer, error, now } = state;
  if (!offer || offer.until <= now) {
    return (
      <div className="pairing over">
        <Icon name="clock" size={28} />
        {error ? (
          <div className="alert" role="alert">
            {error}
          </div>
        ) : (
          <p role="status">{offer === undefined ? text("opening") : text("codeOver")}</p>
        )}
        {error && setUp ? (
          <button type="button" className="button primary pair-set-up" onClick={setUp}>
            {text("setUpHere")}
          </button>
        ) : null}
        {offer !== undefined ? (
          <button type="button" className="button" onClick={renew}>
            <Icon name="again" /> {text("renewCode")}
          </button>
        ) : null}
      </div>
    );
  }
  const reach = local !== undefined && local !== "old" ? relayStatus(local.relay.configured, local) : undefined;
  const copied = state.copied === offer.url;
  return (
    <div className="pairing">
      {instruction ? <p className="instruction">{instruction}</p> : null}
      {reach?.tone === "bad" ? (
        <p className="pair-warning" title={reach.why}>
          {text(reach.say)} · {text("relayFailed")}
        </p>
      ) : null}
      <img className="qr" src={qrSource(offer.svg)} alt={text("qrLabel")} draggable={false} />
      <p className="pair-timer">
        <Icon name="clock" /> {text("validFor")} <span className="mono">{timeLeft(offer.until, now)}</span>{" "}
        <button type="button" className="link" onClick={renew}>
          <Icon name="again" /> {text("renewCode")}
        </button>
      </p>
      <button type="button" className="button pair-copy" aria-live="polite" onClick={() => copy(offer)}>
        {copied ? (
          <>
            <Icon name="check" /> {text("copied")}
          </>
        ) : (
          <>
            <Icon name="copy" /> {text("copyPair")}
          </>
        )}
      </button>
      {error ? (
        <div className="alert" role="alert">
          {error}
        </div>
      ) : null}
      <p className="faint">{text("pairKeep")}</p>
      <button type="button" className="link" onClick={() => revoke(offer.url)}>
        {text("revokePair")}
      </button>
    </div>
  );
}
