// The first-run screen: the disk-image notice, the sign-in, the set-up of
// this computer as a host, and its done step with the pairing panel. The
// steps move in a reducer; the screen's host closes it.
import "./first-run.css";
import { type ReactNode, useEffect, useReducer, useState } from "react";

import { SignInForm } from "../account/sign-in.js";
import type { ShellState } from "../bridge/calls.js";
import { nativeCall } from "../bridge/native.js";
import { clock } from "../kit/clock.js";
import { Icon, Logo, termIcon } from "../looks/icons.js";
import { Added, useNewDevice } from "../pair/pair-sheet.js";
import { PairingPanel } from "../pair/pairing-panel.js";
import type { LocalStatus } from "../pair/pairing.js";
import { text } from "../texts/texts.js";
import { type EnableFailure, enableFailure, needsSignIn } from "./enable-failure.js";
import { FailureBlock } from "./failure-block.js";
import type { FirstScreen } from "./first-screen.js";

export type FirstStep = Exclude<FirstScreen, "desk">;

export interface FirstRequest {
  first: FirstStep;
  /** Run after a sign-in instead of going on to the set-up. */
  then?: (() => void) | undefined;
}

export interface FirstRunState {
  step: FirstStep | "done";
  email: string | null;
  linked: boolean;
  busy: boolean;
  failure: EnableFailure | undefined;
}

export type FirstRunAction =
  | { t: "signedIn"; email: string }
  | { t: "toEnable" }
  | { t: "toSignIn" }
  | { t: "linked"; linked: boolean }
  | { t: "enabling" }
  | { t: "enabled" }
  | { t: "enableFailed"; rejected: unknown };

/** `shell` is null when the shell state could not be read: nothing is known of the set-up. */
export function firstRunStart(first: FirstStep, shell: ShellState | null): FirstRunState {
  return { step: first, email: shell?.signedIn ?? null, linked: shell?.configured ? shell.linked : true, busy: false, failure: undefined };
}

export function firstRunReduce(state: FirstRunState, action: FirstRunAction): FirstRunState {
  switch (action.t) {
    case "signedIn":
      return { ...state, email: action.email, step: "enable" };
    case "toEnable":
      return { ...state, step: "enable" };
    case "toSignIn":
      return { ...state, step: "signIn" };
    case "linked":
      return { ...state, linked: action.linked };
    case "enabling":
      return { ...state, busy: true, failure: undefined };
    case "enabled":
      return { ...state, busy: false, step: "done" };
    case "enableFailed":
      // A service that wants a sign-in sends the person back to it.
      if (needsSignIn(action.rejected)) return { ...state, busy: false, email: null, step: "signIn" };
      return { ...state, busy: false, failure: enableFailure(action.rejected) };
  }
}

/** The set-up bar's share while `enable` runs: it grows to 94 % over 20 s and waits there. */
export const SETUP_FULL_MS = 20_000;
export const SETUP_TOP = 94;
export const setupProgress = (elapsed: number): number => Math.min(SETUP_TOP, Math.floor((elapsed / SETUP_FULL_MS) * SETUP_TOP));

function SetupBar(): ReactNode {
  const [start] = useState(() => clock.now());
  const [now, setNow] = useState(start);
  useEffect(() => clock.every(250, () => setNow(clock.now())), []);
  const share = setupProgress(now - start);
  return (
    <div className="setup-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={share}>
      <div style={{ width: `${share}%` }} />
    </div>
  );
}

const agentNames: Readonly<Record<string, string>> = { claude: "Claude Code", codex: "Codex", opencode: "opencode" };

function AgentsHere(): ReactNode {
  const [agents, setAgents] = useState<string[] | undefined>(undefined);
  useEffect(() => {
    let live = true;
    nativeCall("agents_here").then(
      (found) => live && setAgents(found.filter((name) => name !== "shell")),
      () => live && setAgents([]),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <section className="agents-here">
      <h2>{text("agentsFound")}</h2>
      {agents === undefined ? (
        <p className="faint">{text("lookingAgents")}</p>
      ) : agents.length === 0 ? (
        <p className="faint">{text("noAgents")}</p>
      ) : (
        <ul>
          {agents.map((name) => (
            <li key={name}>
              <Icon name={termIcon(name)} /> {agentNames[name] ?? name}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function DoneStep({ linked, local, close }: { linked: boolean; local: LocalStatus; close: () => void }): ReactNode {
  const added = useNewDevice(local);
  return (
    <div className="done-step">
      <h1>{text("doneTitle")}</h1>
      {added !== undefined ? (
        <Added name={added} />
      ) : (
        <>
          <p className="lead">{linked ? text("doneLinked") : text("orScan")}</p>
          {linked ? <p className="faint">{text("orScan")}</p> : null}
          <PairingPanel local={local} />
        </>
      )}
      <button type="button" className="button primary big" autoFocus onClick={close}>
        {text("finish")}
      </button>
    </div>
  );
}

export interface FirstRunProps {
  request: FirstRequest;
  shell: ShellState | null;
  local: LocalStatus;
  close: () => void;
}

export function FirstRun({ request, shell, local, close }: FirstRunProps): ReactNode {
  const [state, dispatch] = useReducer(firstRunReduce, undefined, () => firstRunStart(request.first, shell));
  const diskImage = shell?.place === "diskImage";
  const withEmail = state.email !== null;

  const enable = (): void => {
    if (state.busy || diskImage) return;
    dispatch({ t: "enabling" });
    const call = withEmail ? nativeCall("enable", { linked: state.linked }) : nativeCall("take_over");
    call.then(
      () => (withEmail ? dispatch({ t: "enabled" }) : close()),
      (rejected: unknown) => dispatch({ t: "enableFailed", rejected }),
    );
  };
  const signedIn = (email: string): void => {
    if (request.then) {
      close();
      request.then();
    } else dispatch({ t: "signedIn", email });
  };
  const skip = (): void => {
    nativeCall("skip_sign_in").catch(() => {});
    dispatch({ t: "toEnable" });
  };
  // After a failed set-up the desk is reached without it, also at the next start.
  const notNow = (): void => {
    nativeCall("skip_sign_in").catch(() => {});
    close();
  };

  let body: ReactNode;
  switch (state.step) {
    case "diskImage":
      body = (
        <div className="disk-image-step">
          <h1>{text("diskImageTitle")}</h1>
          <p>{text("diskImage")}</p>
          <p>{text("diskImageKeep")}</p>
          <button type="button" className="button" onClick={close}>
            {text("lookAround")}
          </button>
        </div>
      );
      break;
    case "signIn":
      body = request.then ? <SignInForm signedIn={signedIn} cancel={close} /> : <SignInForm signedIn={signedIn} skip={skip} />;
      break;
    case "enable": {
      const label = state.busy ? text(withEmail ? "enabling" : "starting") : state.failure?.retry ? text("retry") : text(withEmail ? "enable" : "startHost");
      body = (
        <div className="enable-step">
          <h1>{text("enableTitle")}</h1>
          <p className="lead">{text("enableLead")}</p>
          <AgentsHere />
          {withEmail ? (
            <div className="account-line">
              <p>
                {text("signedInAs")} <span className="mono">{state.email}</span>
              </p>
              {!shell?.configured ? (
                <label className="check">
                  <input
                    type="checkbox"
                    checked={state.linked}
                    disabled={state.busy}
                    onChange={(event) => dispatch({ t: "linked", linked: event.target.checked })}
                  />
                  <span>
                    {text("linked")}
                    <span className="faint note">{text("linkedNote")}</span>
                  </span>
                </label>
              ) : null}
            </div>
          ) : (
            <p className="account-line">
              {text("notNowNote")}{" "}
              <button type="button" className="link" disabled={state.busy} onClick={() => dispatch({ t: "toSignIn" })}>
                {text("signIn")}
              </button>
            </p>
          )}
          {state.failure ? <FailureBlock failure={state.failure} /> : null}
          <div className="actions">
            <button type="button" className="button primary big enable-go" disabled={state.busy || diskImage} onClick={enable}>
              {label}
            </button>
            {state.failure?.accountPage ? (
              <button type="button" className="button" onClick={() => void nativeCall("open_account_page").catch(() => {})}>
                {text("accountPage")}
              </button>
            ) : null}
            {state.failure ? (
              <button type="button" className="button enable-not-now" onClick={notNow}>
                {text("notNow")}
              </button>
            ) : null}
            {diskImage ? <span className="faint">{text("diskImage")}</span> : null}
          </div>
          {state.busy && withEmail ? <SetupBar /> : null}
        </div>
      );
      break;
    }
    case "done":
      body = <DoneStep linked={state.linked} local={local} close={close} />;
      break;
  }
  return (
    <div className="first-run" role="dialog" aria-modal="true" data-screen={request.first} data-step={state.step}>
      <div className="drag-strip" data-drag="" />
      <div className="first-run-body">
        <Logo height={40} />
        {body}
      </div>
    </div>
  );
}
