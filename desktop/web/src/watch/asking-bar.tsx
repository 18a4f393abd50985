// The bar along the bottom of the desk: the terminal that has waited
// longest for an answer, answered by the card's staged rules, or a summary
// of the shown terminals when none asks.
import "./asking-bar.css";
import { type ReactNode, type RefObject, useEffect, useEffectEvent, useState } from "react";

import type { DeskRow } from "../model/cache.js";
import { clock } from "../kit/clock.js";
import { Logo } from "../looks/icons.js";
import { PromptText, usePromptText } from "../prompts/prompt-card.js";
import { type Outcome, usePrompt } from "../prompts/use-prompt.js";
import { text } from "../texts/texts.js";
import { type ListView, lastPart } from "../model/terminal-list.js";
import { type Answered, askers, barSummary } from "./watch-rules.js";
import type { WatchPlace } from "./watch-view.js";

export const RESULT_MS = 1_400;
export const FAILED_MS = 5_000;

export interface AskingBarProps {
  list: Pick<ListView, "rows" | "running" | "known">;
  place(host: string): WatchPlace;
  open(term: string): void;
  /** The ⌘↩ hint shows: the `allow` action would reach this bar. */
  takesAllow: boolean;
  /** Where the bar puts its Allow for the `allow` action. */
  allowRef: RefObject<(() => void) | undefined>;
  /** Tells the desk who asks first, for the `allow` action's route. */
  onFirst(term: string | undefined): void;
}

// The logo nods once for an allowed prompt.
const BarLogo = ({ nod }: { nod: boolean }): ReactNode => (
  <span className={nod ? "bar-logo nod" : "bar-logo"}>
    <Logo height={18} />
  </span>
);

export function AskingBar(props: AskingBarProps): ReactNode {
  const [answered, setAnswered] = useState<Answered>();
  const [result, setResult] = useState<{ text: string; nod: boolean }>();
  const waiting = askers(props.list.rows, answered);
  const asker = waiting[0];
  const place = props.place(asker?.host ?? "");
  const client = place.client;
  const prompt = usePrompt({ term: asker?.id ?? "", row: asker, client, live: asker !== undefined });
  const about = prompt.told.about || asker?.message || "";
  const shown = usePromptText(about);
  const answerable = asker !== undefined && asker.answerable && client !== undefined && !client.readOnly && !(prompt.told.known && !prompt.told.all);

  const first = asker?.id;
  const tellFirst = useEffectEvent((term: string | undefined) => props.onFirst(term));
  useEffect(() => tellFirst(first), [first]);
  useEffect(() => {
    if (!result) return;
    return clock.after(result.nod ? RESULT_MS : FAILED_MS, () => setResult(undefined));
  }, [result]);

  const ended = (row: DeskRow) => (outcome: Outcome) => {
    if (outcome.ok) {
      setResult({ text: `${text(outcome.allowed ? "allowed" : "denied")} · ${row.name || row.agent}`, nod: outcome.allowed });
    } else {
      setAnswered(undefined);
      setResult({ text: outcome.error, nod: false });
    }
  };
  const hide = (row: DeskRow) => setAnswered({ id: row.id, updatedAt: row.updatedAt });
  const allow = (): void => {
    if (!asker || !answerable) return;
    const step = prompt.allow(
      "permission",
      shown.place(() => props.open(asker.id)),
      ended(asker),
    );
    if (step === "answer") hide(asker);
  };
  const deny = (): void => {
    if (asker && prompt.deny(ended(asker))) hide(asker);
  };
  props.allowRef.current = asker && answerable ? allow : asker ? () => props.open(asker.id) : undefined;

  if (!asker) {
    const summary = barSummary(props.list);
    return (
      <div className="asking-bar quiet">
        <BarLogo nod={result?.nod ?? false} />
        <span className="bar-summary">
          {result ? result.text : summary.key === "counts" ? summary.counts.map(({ key, n }) => text(key, n)).join(" · ") : text(summary.key)}
        </span>
      </div>
    );
  }
  const where = [place.name, lastPart(asker.folder)].join(" · ");
  return (
    <div className="asking-bar" data-term={asker.id}>
      {shown.open ? null : <BarLogo nod={result?.nod ?? false} />}
      {result ? <span className="bar-result">{result.text}</span> : null}
      <button type="button" className="bar-asker" onClick={() => props.open(asker.id)}>
        <span className="name mono">{asker.name || asker.agent}</span> <span className="place">{where}</span>
      </button>
      <div className="bar-prompt">
        <PromptText about={about} all={prompt.told.all} shown={shown} />
      </div>
      {answerable ? (
        <>
          <button type="button" className="button" disabled={prompt.busy} onClick={deny}>
            {text("deny")}
          </button>
          <button type="button" className="button primary" disabled={prompt.busy} onClick={allow}>
            {text("allow")}
            {props.takesAllow ? <span className="keys">⌘↩</span> : null}
          </button>
        </>
      ) : (
        <button type="button" className="button" onClick={() => props.open(asker.id)}>
          {text("look")} <span className="keys">⌘J</span>
        </button>
      )}
      {waiting.length > 1 ? (
        <button type="button" className="button bar-more" onClick={() => props.open(waiting[1]!.id)}>
          {text("more", waiting.length - 1)}
        </button>
      ) : null}
    </div>
  );
}
