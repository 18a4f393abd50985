// The account sign-in: an e-mail step that asks the service to mail a code,
// and a code step that signs in with it. The form's state is a reducer; the
// code lives only in it and is never stored.
import "./sign-in.css";
import { type FormEvent, type KeyboardEvent, type ReactNode, useEffect, useReducer } from "react";

import { nativeCall } from "../bridge/native.js";
import { isRecord } from "../core/values.js";
import { clock } from "../kit/clock.js";
import { text } from "../texts/texts.js";
import { accountErrorText } from "../kit/account-error.js";

/** The wait before another code may be asked for, in seconds. */
export const RESEND_WAIT_S = 50;

export interface SignInState {
  email: string;
  step: "email" | "code";
  code: string;
  busy: "send" | "sign" | undefined;
  error: string;
  countdown: number;
}

export type SignInAction =
  | { t: "email"; email: string }
  | { t: "code"; typed: string }
  | { t: "sending" }
  | { t: "sent" }
  | { t: "sendFailed"; rejected: unknown }
  | { t: "signing" }
  | { t: "signFailed"; rejected: unknown }
  | { t: "tick" }
  | { t: "otherEmail" };

export const signInStart: SignInState = { email: "", step: "email", code: "", busy: undefined, error: "", countdown: 0 };

/** What the code field keeps of a typed or pasted text: its digits, at most six. */
const codeDigits = (typed: string): string => typed.replace(/\D/g, "").slice(0, 6);

export const canSend = (state: SignInState): boolean => state.busy === undefined && state.countdown === 0 && state.email.trim() !== "";
const canSign = (state: SignInState): boolean => state.busy === undefined && /^\d{6}$/.test(state.code.trim());

const justSent = (rejected: unknown): boolean => isRecord(rejected) && rejected["code"] === "CODE_JUST_SENT";

export function signInReduce(state: SignInState, action: SignInAction): SignInState {
  switch (action.t) {
    case "email":
      return { ...state, email: action.email };
    case "code":
      return { ...state, code: codeDigits(action.typed) };
    case "sending":
      return { ...state, busy: "send", error: "" };
    case "sent":
      return { ...state, busy: undefined, step: "code", countdown: RESEND_WAIT_S, code: "" };
    case "sendFailed": {
      // A code mailed a moment ago is still good: go on to it.
      const moved = justSent(action.rejected) ? { step: "code" as const, countdown: RESEND_WAIT_S } : {};
      return { ...state, ...moved, busy: undefined, error: accountErrorText(action.rejected) };
    }
    case "signing":
      return { ...state, busy: "sign", error: "" };
    case "signFailed":
      return { ...state, busy: undefined, error: accountErrorText(action.rejected) };
    case "tick":
      return state.countdown > 0 ? { ...state, countdown: state.countdown - 1 } : state;
    case "otherEmail":
      return { ...state, step: "email", countdown: 0, code: "", error: "" };
  }
}

export interface SignInProps {
  signedIn: (email: string) => void;
  skip?: (() => void) | undefined;
  cancel?: (() => void) | undefined;
}

// Holding Enter on a button must not press it again and again.
function noRepeat(event: KeyboardEvent<HTMLFormElement>): void {
  if (event.repeat && event.key === "Enter") event.preventDefault();
}

export function SignInForm({ signedIn, skip, cancel }: SignInProps): ReactNode {
  const [state, dispatch] = useReducer(signInReduce, signInStart);
  const counting = state.countdown > 0;
  useEffect(() => (counting ? clock.every(1_000, () => dispatch({ t: "tick" })) : undefined), [counting]);

  const send = (): void => {
    if (!canSend(state)) return;
    dispatch({ t: "sending" });
    nativeCall("send_code", { email: state.email }).then(
      () => dispatch({ t: "sent" }),
      (rejected: unknown) => dispatch({ t: "sendFailed", rejected }),
    );
  };
  const sign = (event: FormEvent): void => {
    event.preventDefault();
    if (!canSign(state)) return;
    dispatch({ t: "signing" });
    nativeCall("sign_in", { email: state.email, code: state.code.trim() }).then(
      (email) => signedIn(email),
      (rejected: unknown) => dispatch({ t: "signFailed", rejected }),
    );
  };
  const busy = state.busy !== undefined;
  return (
    <div className="sign-in">
      <h1>{text("signInTitle")}</h1>
      <p className="lead">{text("signInLead")}</p>
      {state.step === "email" ? (
        <form
          className="sign-in-form"
          onKeyDown={noRepeat}
          onSubmit={(event) => {
            event.preventDefault();
            send();
          }}
        >
          <label className="field-label">
            {text("email")}
            <input
              className="field"
              type="email"
              name="email"
              required
              autoFocus
              autoCapitalize="none"
              spellCheck={false}
              disabled={busy}
              value={state.email}
              onChange={(event) => dispatch({ t: "email", email: event.target.value })}
            />
          </label>
          <button type="submit" className="button primary big" disabled={busy || state.email.trim() === ""}>
            {state.busy === "send" ? text("sending") : text("sendCode")}
          </button>
        </form>
      ) : (
        <form className="sign-in-form" onKeyDown={noRepeat} onSubmit={sign}>
          <p className="sent-to">
            {text("codeSentTo")} <b>{state.email}</b>{" "}
            <button type="button" className="link" disabled={busy} onClick={() => dispatch({ t: "otherEmail" })}>
              {text("otherEmail")}
            </button>
          </p>
          <label className="field-label">
            {text("digits")}
            <input
              className="field code mono"
              name="code"
              inputMode="numeric"
              autoComplete="one-time-code"
              required
              autoFocus
              disabled={busy}
              value={state.code}
              onChange={(event) => dispatch({ t: "code", typed: event.target.value })}
            />
          </label>
          <button type="submit" className="button primary big" disabled={busy || state.code.length !== 6}>
            {state.busy === "sign" ? text("signingIn") : text("signIn")}
          </button>
          <p className="resend">
            <button type="button" className="link" disabled={busy || counting} onClick={send}>
              {state.busy === "send" ? text("sending") : text("newCode")}
            </button>
            {counting ? ` (${state.countdown}s)` : null}
          </p>
        </form>
      )}
      {state.error ? (
        <div className="alert" role="alert">
          {state.error}
        </div>
      ) : null}
      <footer className="sign-in-foot">
        {skip ? (
          <>
            <button type="button" className="link" onClick={skip}>
              {text("notNow")}
            </button>
            <p className="faint">{text("notNowNote")}</p>
          </>
        ) : null}
        {cancel ? (
          <button type="button" className="link" onClick={cancel}>
            {text("cancel")}
          </button>
        ) : null}
      </footer>
    </div>
  );
}
