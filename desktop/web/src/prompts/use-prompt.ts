// One terminal's waiting prompt as a card, a Watch tile or the asking bar
// use it: the told prompt read every second, the dwell that a press must
// outlast, and the answer, the choice and their errors.
import { useEffect, useRef, useState } from "react";

import type { ComputerClient } from "../core/client.js";
import type { Choice } from "../core/records.js";
import { clock, pageHidden } from "../kit/clock.js";
import { text } from "../texts/texts.js";
import {
  type AllowStep,
  type CardKind,
  Dwell,
  NOT_TOLD,
  type PromptRow,
  type TextBox,
  type Told,
  allowStep,
  answerError,
  identityOf,
  seenOf,
  toldFor,
} from "./prompt-rules.js";

export type PromptRequests = Pick<ComputerClient, "asks" | "answer" | "choose">;

export const ASKS_EVERY_MS = 1_000;

export interface PromptInput {
  term: string;
  row: PromptRow | undefined;
  client: PromptRequests | undefined;
  /** The prompt is on screen: its text is read while this holds. */
  live: boolean;
}

/** What a press acts on: the full text's box and the ways to show more. */
export interface PressPlace {
  box(): TextBox;
  open(): void;
  scroll(): void;
  terminal(): void;
}

/** How an answer ended: sent, or its error's line. */
export type Outcome = { ok: true; allowed: boolean } | { ok: false; error: string };

export interface Prompt {
  told: Told;
  error: string;
  busy: boolean;
  /** Notes the prompt anew (the card moved). */
  note(): void;
  /** One Allow press; gives the step it took. */
  allow(kind: CardKind | undefined, place: PressPlace, done?: (outcome: Outcome) => void): AllowStep;
  /** Deny when the press counts; whether it was sent. */
  deny(done?: (outcome: Outcome) => void): boolean;
  choose(choice: Choice, menuId?: string): Promise<boolean>;
}

const windowFocused = (): boolean => typeof document !== "undefined" && document.hasFocus();

export function usePrompt({ term, row, client, live }: PromptInput): Prompt {
  const [asked, setAsked] = useState<Awaited<ReturnType<PromptRequests["asks"]>>>();
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const dwell = useRef(new Dwell());
  const updatedAt = row?.updatedAt ?? 0;
  const told = row ? toldFor(asked, updatedAt) : NOT_TOLD;
  const identity = identityOf(term, updatedAt, told.mark);
  const reading = live && client !== undefined && row !== undefined && row.state === "blocked" && row.answerable;

  // Read right away, then every second; a new updatedAt starts over.
  useEffect(() => {
    if (!reading || !client) return;
    let current = true;
    const ask = (): void => {
      if (pageHidden()) return;
      client.asks(term).then(
        (answer) => current && setAsked(answer),
        () => {},
      );
    };
    ask();
    const stop = clock.every(ASKS_EVERY_MS, ask);
    return () => {
      current = false;
      stop();
    };
  }, [reading, client, term, updatedAt]);

  // The dwell starts when the identity is on screen and again at every focus change.
  useEffect(() => {
    dwell.current.see(identity, windowFocused(), clock.now());
    const again = (): void => dwell.current.note(identity, windowFocused(), clock.now());
    window.addEventListener("focus", again);
    window.addEventListener("blur", again);
    return () => {
      window.removeEventListener("focus", again);
      window.removeEventListener("blur", again);
    };
  }, [identity]);

  // An error belongs to the prompt it came from.
  useEffect(() => setError(""), [term, updatedAt]);

  const note = (): void => dwell.current.note(identity, windowFocused(), clock.now());
  const counts = (): boolean => !busy && dwell.current.counts(identity, clock.now());

  const send = (allow: boolean, done?: (outcome: Outcome) => void): void => {
    if (!client) return;
    setBusy(true);
    setError("");
    client.answer(term, allow, updatedAt, told.mark).then(
      () => {
        setBusy(false);
        done?.({ ok: true, allowed: allow });
      },
      (failed: unknown) => {
        const line = answerError(failed, text("askChanged"));
        setBusy(false);
        setError(line);
        note();
        done?.({ ok: false, error: line });
      },
    );
  };

  return {
    told,
    error,
    busy,
    note,
    allow(kind, place, done) {
      const step = allowStep(kind, counts(), told, seenOf(place.box()));
      if (step === "nothing") return step;
      note();
      if (step === "terminal") place.terminal();
      else if (step === "open") place.open();
      else if (step === "scroll") place.scroll();
      else send(true, done);
      return step;
    },
    deny(done) {
      if (!counts() || !told.all || told.mark === "") return false;
      send(false, done);
      return true;
    },
    async choose(choice, menuId = "") {
      if (!client || busy) return false;
      setBusy(true);
      setError("");
      try {
        await client.choose(term, choice.n, choice.label, menuId);
        return true;
      } catch (failed) {
        setError(answerError(failed, text("askChanged")));
        note();
        return false;
      } finally {
        setBusy(false);
      }
    },
  };
}
