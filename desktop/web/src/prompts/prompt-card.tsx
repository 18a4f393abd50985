// The card above a conversation's composer while its agent waits: a
// permission prompt (Allow only after its whole text was shown) or look, or
// the question's choices.
import "./prompt-card.css";
import { type ReactNode, type RefObject, useEffect, useEffectEvent, useLayoutEffect, useRef, useState } from "react";

import type { Choice } from "../core/records.js";
import { useDeskMemory } from "../kit/desk-memory.js";
import { text } from "../texts/texts.js";
import { takeAllow } from "../kit/allow-target.js";
import {
  type CardKind,
  type PromptConversation,
  type PromptRow,
  type TextBox,
  cardKind,
  choicesKey,
  isOwnWords,
  readHint,
  scrollStep,
  summaryLine,
} from "./prompt-rules.js";
import { type PressPlace, type Prompt, type PromptRequests, usePrompt } from "./use-prompt.js";

export interface PromptCardProps {
  term: string;
  row: PromptRow | undefined;
  conversation: PromptConversation | undefined;
  client: PromptRequests | undefined;
  readOnly: boolean;
  /** The pane is on screen. */
  visible: boolean;
  /** The pane has the focus: the ⌘↩ hint shows and `allow` reaches this card. */
  focused: boolean;
  showTerminal(): void;
  focusComposer(): void;
  /** An own-words choice is being chosen: the composer waits until it is marked. */
  choosing?: ((on: boolean) => void) | undefined;
}

/** The prompt's full text with the one-line summary over it, and how far it was read. */
export function usePromptText(about: string) {
  const [open, setOpen] = useState(false);
  const [atEnd, setAtEnd] = useState(false);
  const full = useRef<HTMLPreElement>(null);
  const line = useRef<HTMLButtonElement>(null);
  const measure = (): void => {
    const box = full.current;
    setAtEnd(box ? box.scrollHeight - box.scrollTop - box.clientHeight <= 4 : false);
  };
  useLayoutEffect(measure, [open, about]);
  const box = (): TextBox => {
    const shown = full.current;
    const summary = line.current;
    return {
      open: open && shown !== null,
      scrollTop: shown?.scrollTop ?? 0,
      scrollHeight: shown?.scrollHeight ?? 0,
      clientHeight: shown?.clientHeight ?? 0,
      summaryFits: summary ? summary.scrollWidth <= summary.clientWidth && !about.trim().includes("\n") : false,
    };
  };
  const place = (terminal: () => void): PressPlace => ({
    box,
    open: () => setOpen(true),
    scroll: () => {
      const shown = full.current;
      if (shown) shown.scrollTop += scrollStep(shown.clientHeight);
      measure();
    },
    terminal,
  });
  return { open, setOpen, atEnd, full, line, measure, place };
}

export function PromptText({ about, all, shown }: { about: string; all: boolean; shown: ReturnType<typeof usePromptText> }): ReactNode {
  return (
    <>
      <button type="button" ref={shown.line} className="prompt-line" onClick={() => shown.setOpen(!shown.open)}>
        {summaryLine(about) || text("isWaiting")}
      </button>
      {shown.open ? (
        <>
          <pre ref={shown.full} className="prompt-full mono" onScroll={shown.measure}>
            {about}
          </pre>
          <div className="prompt-hint">{text(readHint(all, shown.atEnd))}</div>
        </>
      ) : null}
    </>
  );
}

const placeOf = (element: HTMLElement): string => {
  const { left, top, width, height } = element.getBoundingClientRect();
  return [left, top, width, height].map(Math.round).join(",");
};

/**
 * Notes the prompt anew whenever the card's place on the page changes, so a
 * press never counts on a card that has just slid under the pointer: checked
 * after every drawing, when the window resizes and when the card, the foot
 * it sits in or the pane changes size.
 */
function useNoteOnMove(card: RefObject<HTMLDivElement | null>, note: () => void): void {
  const was = useRef<string>(undefined);
  const check = useEffectEvent(() => {
    const element = card.current;
    if (!element) return;
    const place = placeOf(element);
    if (was.current !== undefined && place !== was.current) note();
    was.current = place;
  });
  useLayoutEffect(() => check());
  useEffect(() => {
    const element = card.current;
    const moved = () => check();
    window.addEventListener("resize", moved);
    const observer = element && typeof ResizeObserver !== "undefined" ? new ResizeObserver(moved) : undefined;
    for (const each of [element, element?.closest(".chat-foot"), element?.closest(".pane")]) if (each) observer?.observe(each);
    return () => {
      window.removeEventListener("resize", moved);
      observer?.disconnect();
    };
  }, [card]);
}

function PermissionCard(props: PromptCardProps & { kind: CardKind; prompt: Prompt }): ReactNode {
  const { kind, prompt, row } = props;
  const about = prompt.told.about || row?.message || "";
  const shown = usePromptText(about);
  const card = useRef<HTMLDivElement>(null);
  useNoteOnMove(card, prompt.note);
  const allow = (): void => void prompt.allow(kind, shown.place(props.showTerminal));
  const allowNow = useEffectEvent(allow);
  const memory = useDeskMemory();
  useEffect(
    () => (props.focused && props.visible ? takeAllow(memory, props.term, () => allowNow()) : undefined),
    [memory, props.term, props.focused, props.visible],
  );
  const partial = prompt.told.known && !prompt.told.all;
  return (
    <div className="prompt-card" data-kind={kind} ref={card}>
      <PromptText about={about} all={prompt.told.all} shown={shown} />
      <div className="prompt-buttons">
        {kind === "permission" && !partial ? (
          <>
            <button type="button" className="button" disabled={prompt.busy} onClick={() => prompt.deny()}>
              {text("deny")}
            </button>
            <button type="button" className="button primary" disabled={prompt.busy} onClick={allow}>
              {text("allow")}
              {props.focused ? <span className="keys">⌘↩</span> : null}
            </button>
          </>
        ) : (
          <button type="button" className="button" onClick={props.showTerminal}>
            {text("look")}
          </button>
        )}
      </div>
      {prompt.error !== "" ? <div className="prompt-error">{prompt.error}</div> : null}
    </div>
  );
}

function ChoicesCard(props: PromptCardProps & { conversation: PromptConversation; prompt: Prompt }): ReactNode {
  const { conversation, prompt } = props;
  const pick = async (choice: Choice): Promise<void> => {
    if (!isOwnWords(choice.label)) {
      await prompt.choose(choice);
      return;
    }
    props.focusComposer();
    if (choice.marked) return;
    props.choosing?.(true);
    try {
      await prompt.choose(choice);
    } finally {
      props.choosing?.(false);
    }
  };
  return (
    <div className="prompt-card" data-kind="choices">
      <div className="prompt-about">{conversation.about}</div>
      <div className="prompt-choices">
        {conversation.choices.map((choice) => (
          <button
            type="button"
            key={choice.n}
            className={["button", choice.marked ? "on" : "", isOwnWords(choice.label) ? "own-words" : ""].filter(Boolean).join(" ")}
            disabled={prompt.busy}
            onClick={() => void pick(choice)}
          >
            {choice.label}
          </button>
        ))}
      </div>
      {conversation.more ? (
        <div className="prompt-more">
          {text("chatMoreInTerminal")}{" "}
          <button type="button" className="button" onClick={props.showTerminal}>
            {text("seeTerminal")}
          </button>
        </div>
      ) : null}
      {prompt.error !== "" ? <div className="prompt-error">{prompt.error}</div> : null}
    </div>
  );
}

export function PromptCard(props: PromptCardProps): ReactNode {
  const { row, conversation } = props;
  const [held, setHeld] = useState<string>();
  const kind = cardKind(row, conversation, props.readOnly, held);
  const prompt = usePrompt({ term: props.term, row, client: props.client, live: props.visible && kind !== undefined });
  // While a permission or look card shows, its question's choices are this
  // card's; the same list after the answer is not a new question.
  const choices = conversation?.asks ? choicesKey(conversation.choices) : undefined;
  useEffect(() => {
    if (kind === "permission" || kind === "look") setHeld(choices);
    else if (choices === undefined) setHeld(undefined);
  }, [kind, choices]);
  if (kind === undefined) return null;
  if (kind === "choices") return <ChoicesCard {...props} conversation={conversation!} prompt={prompt} />;
  return <PermissionCard {...props} kind={kind} prompt={prompt} />;
}
