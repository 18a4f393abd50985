// One conversation's controls: the card or panel open, the change under way
// and its notice, shared by the toolbar (in the composer's tools row) and
// the sheet above the composer.
import { useEffect, useReducer, useRef, useState } from "react";

import { type PendingChange, isModelMenu } from "../core/agent-view.js";
import type { ComputerClient } from "../core/client.js";
import type { Choice, TermRow } from "../core/records.js";
import type { ConversationState } from "../model/conversation-state.js";
import { clock } from "../kit/clock.js";
import { type ActionState, type ControlCommand, type Route, busyReason, noAction, reduceAction, route, underWay } from "./controls-rules.js";
import { errorText } from "../core/error-text.js";

export type ControlRequests = Pick<ComputerClient, "press" | "focusModel" | "choose" | "models" | "codexSettings" | "readOnly">;

export type Card = "details" | "compact" | "codex" | undefined;

export interface ControlsInput {
  term: string;
  row: Pick<TermRow, "running" | "dead" | "kind" | "state" | "agent" | "name"> | undefined;
  state: ConversationState;
  client: ControlRequests | undefined;
  /** Messages are pending or queued. */
  busy: boolean;
  showTerminal(): void;
  /** Runs one of the agent's commands through the composer, whose notices tell a held or unsure answer or an error; whether it went. */
  say(text: string): Promise<boolean>;
}

export interface Controls {
  input: ControlsInput;
  card: Card;
  setCard(card: Card): void;
  action: ActionState;
  /** The card closed with this notice (a text key). */
  closedWith: "askChanged" | undefined;
  reason: ReturnType<typeof busyReason>;
  menuOnScreen: boolean;
  /** The model-menu sheet shows: the prompt card gives way. */
  menuOpen: boolean;
  /** The composer waits: a model menu on screen, an action under way, or a card other than details open. */
  holdsComposer: boolean;
  /** The model button, or a command the composer hands over. */
  run(command: ControlCommand): Route;
  /** Sends one change and follows it until the snapshot shows it. */
  act(pending: PendingChange, send: () => Promise<unknown>): void;
  say(text: string): void;
  closeCard(notice?: "askChanged"): void;
  dismiss(): void;
}

export function useControls(input: ControlsInput): Controls {
  const { term, row, state, client } = input;
  const [card, setCardState] = useState<Card>();
  const [closedWith, setClosedWith] = useState<"askChanged">();
  const [action, dispatch] = useReducer(reduceAction, noAction);
  const seq = useRef(0);
  seq.current = action.seq;
  const agent = row?.agent ?? "";

  // Cards, panel, notice and the change under way belong to one terminal, agent and client.
  useEffect(() => {
    setCardState(undefined);
    setClosedWith(undefined);
    dispatch({ t: "reset" });
  }, [term, agent, client]);

  useEffect(() => dispatch({ t: "chat", chat: state }), [state]);

  const finished = action.finishedAt !== undefined && action.pending !== undefined;
  useEffect(() => (finished ? clock.every(500, () => dispatch({ t: "tick", now: clock.now() })) : undefined), [finished]);

  const reason = busyReason(row, state, client !== undefined, client?.readOnly ?? false, input.busy);
  const menuOnScreen = isModelMenu(state);
  const permission = row?.kind === "permission" && row.state === "blocked";
  const menuOpen = menuOnScreen && !permission;
  const going = underWay(action);

  const setCard = (next: Card): void => {
    setClosedWith(undefined);
    setCardState(next);
  };

  const act = (pending: PendingChange, send: () => Promise<unknown>): void => {
    if (!client || reason !== undefined || going) return;
    setClosedWith(undefined);
    dispatch({ t: "start", pending: { ...pending, previous: state.settings } });
    const mine = seq.current + 1;
    send().then(
      (result) => dispatch(result === "held" ? { t: "held", seq: mine } : { t: "finished", seq: mine, now: clock.now() }),
      (error: unknown) => dispatch({ t: "failed", seq: mine, message: errorText(error) }),
    );
  };

  // The composer switches to the terminal for a command shown there.
  const say = (text: string): void => {
    if (client) void input.say(text);
  };

  return {
    input,
    card,
    setCard,
    action,
    closedWith,
    reason,
    menuOnScreen,
    menuOpen,
    holdsComposer: menuOnScreen || going || (card !== undefined && card !== "details"),
    run(command) {
      const where = route(command, {
        agent,
        chatAgent: state.agent,
        settings: state.settings,
        reason,
        underWay: going,
        menuOnScreen,
        panelOpen: card === "codex",
      });
      if (where.to === "details") setCard(command === "model" && card === "details" ? undefined : "details");
      else if (where.to === "codex" || where.to === "compact") setCard(where.to);
      else if (where.waits) {
        act({ action: "open" }, async () => ((await input.say(where.text)) ? "sent" : "held"));
      } else say(where.text);
      return where;
    },
    act,
    say,
    closeCard(notice) {
      setCardState(undefined);
      setClosedWith(notice);
    },
    dismiss() {
      setClosedWith(undefined);
      dispatch({ t: "dismiss" });
    },
  };
}

/** The menu's marked choice. */
export const markedChoice = (choices: readonly Choice[]): Choice | undefined => choices.find((choice) => choice.marked);
