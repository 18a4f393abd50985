// The Computers section of Settings: the kept computers with their status,
// the account's computers that can be added, and the pairing-code form.
import "./computers-section.css";
import { type FormEvent, type ReactNode, useEffect, useState } from "react";

import { accountErrorText } from "../kit/account-error.js";
import type { Host } from "../bridge/calls.js";
import { nativeCall } from "../bridge/native.js";
import { type TeamRole, isTeamLost, teamRoleOf } from "../core/client.js";
import { ConnectError } from "../core/ends.js";
import { text, textName } from "../texts/texts.js";
import { Icon } from "../looks/icons.js";
import type { ComputerEntry } from "./computer-entry.js";
import type { ComputersStore } from "./computers-store.js";
import { computerStatusLine } from "./failures.js";
import { useObserved } from "../kit/observed.js";

/** The text of a failed action of this section; `adding` for the pairing form. */
export function actionFailureText(failure: unknown, adding: boolean): string {
  if (isTeamLost(failure)) return text("teamChanged");
  const message = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
  if (failure instanceof ConnectError) return text(failure.invalidAddress ? "webBadCode" : failure.rejected ? "webDenied" : "webOffline");
  if (adding && /pairing code|pairing secret/i.test(message)) return text("webBadCode");
  return accountErrorText(failure);
}

const teamText = (id: string): string | undefined => {
  let role: TeamRole | undefined;
  try {
    role = teamRoleOf(id);
  } catch {
    // The account service may send any id: a role it does not name shows none.
    role = undefined;
  }
  return role ? text(role === "viewer" ? "teamViewer" : "teamOperator") : undefined;
};

function accountLine(host: Host): string {
  const team = teamText(host.id);
  const state = !host.linked ? text("codeOnly") : !host.ready ? text("notSeenYet") : text(host.online ? "online" : "offline");
  return team ? `${team} · ${state}` : state;
}

function KeptRow({
  entry,
  store,
  busy,
  run,
}: {
  entry: ComputerEntry;
  store: ComputersStore;
  busy: boolean;
  run: (work: () => Promise<void>) => void;
}): ReactNode {
  const [asking, setAsking] = useState(false);
  const connected = entry.client !== undefined;
  return (
    <li className="computer-row" data-id={entry.id}>
      <div className="computer-line">
        <span className={connected ? "dot done" : "dot idle"} />
        <div className="computer-text">
          <div className="computer-name">{entry.name}</div>
          <div className="computer-status">{computerStatusLine(entry)}</div>
        </div>
        {connected ? null : (
          <button type="button" className="button" onClick={() => store.retry(entry.id)}>
            {text("retry")}
          </button>
        )}
        <button type="button" className="tool small" aria-label={text("removeComputer")} title={text("removeComputer")} onClick={() => setAsking(true)}>
          <Icon name="x" size={13} />
        </button>
      </div>
      {asking ? (
        <div className="computer-sure">
          <span>{textName("removeSure", entry.name)}</span>
          <button type="button" className="button danger" disabled={busy} onClick={() => run(() => store.remove(entry.id))}>
            {text("removeDevice")}
          </button>
          <button type="button" className="button" disabled={busy} onClick={() => setAsking(false)}>
            {text("cancel")}
          </button>
        </div>
      ) : null}
    </li>
  );
}

function AccountComputers({
  store,
  busy,
  run,
  kept,
  again,
  signedIn,
}: {
  store: ComputersStore;
  busy: boolean;
  run: (work: () => Promise<void>) => void;
  kept: string;
  again: number;
  signedIn: string;
}): ReactNode {
  const [hosts, setHosts] = useState<Host[] | undefined>(undefined);
  const [failure, setFailure] = useState("");
  const [tries, setTries] = useState(0);
  useEffect(() => {
    let live = true;
    setHosts(undefined);
    setFailure("");
    nativeCall("remote_account").then(
      (answer) => live && setHosts(answer),
      (rejected: unknown) => live && setFailure(accountErrorText(rejected)),
    );
    return () => {
      live = false;
    };
  }, [kept, tries, again, signedIn]);
  if (failure) {
    return (
      <div className="alert" role="alert">
        {failure}
        <button type="button" className="button" onClick={() => setTries((n) => n + 1)}>
          {text("retry")}
        </button>
      </div>
    );
  }
  if (!hosts) return <div className="computer-status">{text("opening")}</div>;
  return (
    <ul className="computer-list account">
      {hosts.map((host) => (
        <li className="computer-row" key={host.id} data-id={host.id}>
          <div className="computer-line">
            <span className={host.online ? "dot done" : "dot idle"} />
            <div className="computer-text">
              <div className="computer-name">{host.name}</div>
              <div className="computer-status">{accountLine(host)}</div>
            </div>
            <button type="button" className="button" disabled={!(host.linked && host.ready) || busy} onClick={() => run(() => store.take(host.id))}>
              {text("addComputer")}
            </button>
          </div>
        </li>
      ))}
    </ul>
  );
}

export function ComputersSection({ store, signedIn }: { store: ComputersStore; signedIn: string | null }): ReactNode {
  const { machines } = useObserved(store);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  const [code, setCode] = useState("");
  const [again, setAgain] = useState(0);

  const run = (work: () => Promise<void>, adding = false): void => {
    if (busy) return;
    setBusy(true);
    setFailure("");
    work()
      .then(
        () => adding && setCode(""),
        (rejected: unknown) => {
          setFailure(actionFailureText(rejected, adding));
          if (isTeamLost(rejected)) setAgain((n) => n + 1);
        },
      )
      .finally(() => setBusy(false));
  };
  const submit = (event: FormEvent): void => {
    event.preventDefault();
    const trimmed = code.trim();
    if (trimmed !== "") run(() => store.add(trimmed), true);
  };
  return (
    <section className="computers">
      <h2>{text("computers")}</h2>
      <ul className="computer-list kept">
        {machines.map((entry) => (
          <KeptRow key={entry.id} entry={entry} store={store} busy={busy} run={run} />
        ))}
      </ul>
      {signedIn ? (
        <AccountComputers store={store} busy={busy} run={run} kept={machines.map((entry) => entry.id).join("\n")} again={again} signedIn={signedIn} />
      ) : null}
      <p className="computer-status">{text("pairThere")}</p>
      <form className="pair-form" onSubmit={submit}>
        <input
          className="field"
          type="password"
          aria-label={text("pairCode")}
          placeholder="corvanel://pair?…"
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          value={code}
          onChange={(event) => setCode(event.target.value)}
        />
        <button type="submit" className="button" disabled={busy || code.trim() === ""}>
          {busy ? text("connecting") : text("addComputer")}
        </button>
      </form>
      {failure ? (
        <div className="alert" role="alert">
          {failure}
        </div>
      ) : null}
    </section>
  );
}
