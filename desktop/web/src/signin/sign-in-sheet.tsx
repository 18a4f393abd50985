// The sheet that signs a conversation's agent in again from here: the
// computer runs the agent's sign-in command in a terminal of its own, and
// the sheet follows its steps (a page to open, a device code, a code to
// paste back) until the agent is in. Closing the sheet ends that terminal.
import "./sign-in-sheet.css";
import { type ReactNode, useEffect, useEffectEvent, useRef, useState } from "react";

import { nativeCall } from "../bridge/native.js";
import type { ComputerClient, SignInStep } from "../core/client.js";
import { clock } from "../kit/clock.js";
import { text, textWith } from "../texts/texts.js";
import { productName } from "../core/agent-view.js";
import { codeToSend, signInHost } from "./sign-in-rules.js";

export type SignInRequests = Pick<ComputerClient, "login" | "loginStep" | "loginCode" | "kill" | "readOnly" | "teamRole">;

export const STEP_EVERY_MS = 1_200;
const SAID_AFTER_MS = 3_000;

export interface SignInSheetProps {
  /** The conversation's terminal. */
  term: string;
  agent: string;
  computerName: string;
  client: SignInRequests | undefined;
  /** Puts the last message back into an empty composer; whether it did. */
  done(): boolean;
  close(): void;
  /** The sign-in terminal drawn as a pane. */
  terminalPane(term: string): ReactNode;
}

export function SignInSheet(props: SignInSheetProps): ReactNode {
  const { client, agent } = props;
  const name = productName(agent) ?? agent;
  const [signIn, setSignIn] = useState<string>();
  const [step, setStep] = useState<SignInStep>();
  const [already, setAlready] = useState(false);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState("");
  const [copied, setCopied] = useState(false);
  const [checking, setChecking] = useState<number>();
  const [showTerm, setShowTerm] = useState(false);
  const [putBack, setPutBack] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const open = useRef(true);
  const current = useRef<string | undefined>(undefined);

  const end = (term: string | undefined): void => {
    if (term !== undefined) client?.kill(term).catch(() => {});
  };
  // Closing ends the sign-in terminal if one is left.
  const endLeft = useEffectEvent(() => end(current.current));
  useEffect(
    () => () => {
      open.current = false;
      endLeft();
    },
    [],
  );

  const start = (allow: boolean): void => {
    if (!client || client.readOnly || starting) return;
    end(current.current);
    current.current = undefined;
    setSignIn(undefined);
    setStep(undefined);
    setAlready(false);
    setError("");
    setCopied(false);
    setChecking(undefined);
    setShowTerm(agent === "opencode");
    setStarting(true);
    client.login(props.term, agent, allow).then(
      (term) => {
        // A sheet closed meanwhile ends the terminal the answer names.
        if (!open.current) return end(term);
        setStarting(false);
        if (term === undefined) return setAlready(true);
        current.current = term;
        setSignIn(term);
      },
      () => {
        if (!open.current) return;
        setStarting(false);
        setError(text("login.failed"));
      },
    );
  };

  const ended = step?.end ?? "";
  const signedIn = useEffectEvent((term: string) => {
    end(term);
    current.current = undefined;
    setPutBack(props.done());
  });
  useEffect(() => {
    if (!client || signIn === undefined || ended !== "") return;
    let live = true;
    const ask = (): void => {
      client.loginStep(signIn).then(
        (next) => {
          if (!live) return;
          setStep(next);
          if (next.end === "in") signedIn(signIn);
        },
        () => live && setError(text("login.failed")),
      );
    };
    ask();
    const stop = clock.every(STEP_EVERY_MS, ask);
    return () => {
      live = false;
      stop();
    };
  }, [client, signIn, ended]);

  // A remark after a pasted code gives the form back once the code had time to land.
  const said = step?.said ?? "";
  const giveFormBack = useEffectEvent(() => {
    if (checking !== undefined && clock.now() - checking > SAID_AFTER_MS) setChecking(undefined);
  });
  useEffect(() => {
    if (said !== "") giveFormBack();
  }, [said, step]);

  const paste = (): void => {
    const input = field.current;
    if (!client || signIn === undefined || !step?.asks || checking !== undefined || !input) return;
    const code = codeToSend(input.value);
    input.value = "";
    // Refused here, before any request: the computer would type it as it is.
    if (code === undefined) return setError(text("login.failed"));
    setError("");
    setChecking(clock.now());
    client.loginCode(signIn, code).catch(() => {
      setChecking(undefined);
      setError(text("login.failed"));
    });
  };

  const copy = (code: string): void => {
    navigator.clipboard.writeText(code).then(
      () => setCopied(true),
      () => setError(text("clipboardError")),
    );
  };
  const host = step ? signInHost(step.url) : undefined;
  const openPage = (): void => {
    if (step && host) nativeCall("open_link", { url: step.url }).catch(() => setError(text("web.failed")));
  };

  const body = (): ReactNode => {
    if (ended === "in") {
      return (
        <>
          <p>{putBack ? `${textWith("login.in", { agent: name })} ${text("login.ready")}` : textWith("login.in", { agent: name })}</p>
          <button type="button" className="button primary" onClick={props.close}>
            {text("login.back")}
          </button>
        </>
      );
    }
    if (!client) return <p>{text("webOffline")}</p>;
    if (client.readOnly) return <p>{text("teamReadOnly")}</p>;
    if (already) {
      return (
        <>
          <p>{textWith("login.already", { agent: name })}</p>
          <button
            type="button"
            className="button primary"
            onClick={() => {
              props.done();
              props.close();
            }}
          >
            {text("login.back")}
          </button>
          {agent === "codex" ? <p className="why">{text("login.drops")}</p> : null}
          <button type="button" className="link" onClick={() => start(true)}>
            {text("login.anyway")}
          </button>
        </>
      );
    }
    if (signIn !== undefined && ended === "") {
      if (showTerm) return <div className="sign-in-terminal">{props.terminalPane(signIn)}</div>;
      return (
        <>
          {!step || (step.url === "" && step.code === "" && !step.asks) ? <p>{text("login.starting")}</p> : null}
          {step && step.code !== "" ? (
            <p>
              {text("login.enterCode")}{" "}
              <button type="button" className="button mono sign-in-code" onClick={() => copy(step.code)}>
                {step.code} · {text(copied ? "copied" : "chatCopy")}
              </button>
            </p>
          ) : null}
          {host ? (
            <button type="button" className="button primary" onClick={openPage}>
              {`${text("login.open")} · ${host}`}
            </button>
          ) : null}
          {step?.asks ? (
            <form
              className="sign-in-form"
              onSubmit={(event) => {
                event.preventDefault();
                paste();
              }}
            >
              <p className="pre-line">{text("login.getCode")}</p>
              <input
                ref={field}
                type="password"
                maxLength={4000}
                autoComplete="off"
                spellCheck={false}
                autoCapitalize="off"
                placeholder={text("login.paste")}
                aria-label={text("login.paste")}
                disabled={checking !== undefined}
              />
              {said !== "" && checking === undefined ? <p className="why">{text("login.failed")}</p> : null}
              <button type="submit" className="button primary" disabled={checking !== undefined}>
                {text(checking !== undefined ? "login.checking" : "login.finish")}
              </button>
            </form>
          ) : host ? (
            <p>{text("login.waiting")}</p>
          ) : null}
          <button type="button" className="link" onClick={() => setShowTerm(true)}>
            {text("login.terminal")}
          </button>
        </>
      );
    }
    return (
      <>
        <p>{textWith(agent === "opencode" ? "login.aboutKeys" : "login.about", { agent: name })}</p>
        {agent === "codex" ? <p className="why">{text("login.drops")}</p> : null}
        {ended === "failed" ? <p className="why">{text("login.failed")}</p> : null}
        <button type="button" className="button primary" disabled={starting} onClick={() => start(false)}>
          {text(starting ? "login.starting" : ended === "failed" ? "login.again" : "login.start")}
        </button>
      </>
    );
  };

  return (
    <div
      className={showTerm && signIn !== undefined ? "sign-in-sheet wide" : "sign-in-sheet"}
      role="dialog"
      aria-label={textWith("login.title", { agent: name })}
    >
      <header>
        <span className="place">{props.computerName}</span>
        <h3>{textWith("login.title", { agent: name })}</h3>
        <button type="button" className="tool" aria-label={text("close")} onClick={props.close}>
          ×
        </button>
      </header>
      {body()}
      {error !== "" && ended !== "in" ? <p className="sign-in-error">{error}</p> : null}
    </div>
  );
}
