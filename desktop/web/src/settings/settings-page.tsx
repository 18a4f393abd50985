// The Settings page over the desk: connected devices, computers, keeping
// awake, the account, start at login, updates and the background service.
// Each section keeps its own busy and failure state while the page is open.
import "./settings-page.css";
import { type ReactNode, useEffect, useEffectEvent, useRef, useState } from "react";

import { accountErrorText } from "../kit/account-error.js";
import type { ShellState, UpdateAnswer } from "../bridge/calls.js";
import { nativeCall } from "../bridge/native.js";
import type { AwakeMode, ComputerStatus, DeviceRow } from "../core/records.js";
import { isRecord } from "../core/values.js";
import { type EnableFailure, enableFailure, needsSignIn, registerAgain, wantsFreshSetUp } from "../first/enable-failure.js";
import { FailureBlock } from "../first/failure-block.js";
import type { FirstRequest } from "../first/first-run.js";
import { setUpMissing } from "../first/first-screen.js";
import { clock } from "../kit/clock.js";
import { ComputersSection } from "../computers/computers-section.js";
import type { ComputersStore } from "../computers/computers-store.js";
import type { LocalState } from "../computers/local-store.js";
import { Icon } from "../looks/icons.js";
import { deviceName, relayStatus } from "../pair/pairing.js";
import { type TextKey, text, textName, textWith } from "../texts/texts.js";
import { updateDisplay } from "./update-display.js";

/** How long a removed device may stay before the row says so. */
export const REMOVE_WAIT_MS = 5_000;

export interface SettingsActions {
  close: () => void;
  openPair: () => void;
  openFirst: (request: FirstRequest) => void;
  restart: () => void;
  reloadShell: () => void;
  retryLocal: () => void;
}

export interface SettingsProps {
  shell: ShellState | null | undefined;
  here: Pick<LocalState, "local" | "running" | "client" | "ping">;
  update: UpdateAnswer | undefined;
  updateWhy: string;
  computers: ComputersStore;
  actions: SettingsActions;
}

const toneDot: Record<string, string> = { ok: "done", wait: "working", bad: "error", off: "idle" };
const record = (local: LocalState["local"]): ComputerStatus | undefined => (local !== undefined && local !== "old" ? local : undefined);

function Device({ device }: { device: DeviceRow }): ReactNode {
  const [sure, setSure] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [failure, setFailure] = useState("");
  const [slow, setSlow] = useState(false);
  const wait = useRef<() => void>(undefined);
  useEffect(() => () => wait.current?.(), []);
  const name = deviceName(device);
  const remove = (): void => {
    setRemoving(true);
    setFailure("");
    setSlow(false);
    wait.current = clock.after(REMOVE_WAIT_MS, () => {
      setRemoving(false);
      setSure(false);
      setSlow(true);
    });
    nativeCall("device_remove", { key: device.key }).catch((rejected: unknown) => {
      wait.current?.();
      setRemoving(false);
      setFailure(accountErrorText(rejected));
    });
  };
  return (
    <li className="settings-row device" data-key={device.key}>
      <div className="grow">
        <div className="device-line">
          <b>{name}</b> <span className="faint">{text(device.until === 0 ? "byCode" : "byAccount")}</span>{" "}
          <span className={`dot ${device.here ? "done" : "idle"}`} /> {text(device.here ? "online" : "offline")}
        </div>
        {sure ? (
          <div className="computer-sure">
            <span>{textName("removeSure", name)}</span>
            <button type="button" className="button danger" disabled={removing} onClick={remove}>
              {text(removing ? "removing" : "removeDevice")}
            </button>
            {removing ? null : (
              <button type="button" className="button" onClick={() => setSure(false)}>
                {text("cancel")}
              </button>
            )}
          </div>
        ) : null}
        {failure ? (
          <div className="alert" role="alert">
            {failure}
          </div>
        ) : null}
        {slow ? <p className="faint">{text("removeSlow")}</p> : null}
      </div>
      {sure ? null : (
        <button type="button" className="button" onClick={() => setSure(true)}>
          {text("removeDevice")}
        </button>
      )}
    </li>
  );
}

function DevicesSection({ shell, local, openPair }: { shell: ShellState | null | undefined; local: LocalState["local"]; openPair: () => void }): ReactNode {
  const status = record(local);
  const reach = relayStatus(status ? status.relay.configured : shell?.configured === true, local);
  return (
    <section className="settings-section devices">
      <h2>{text("phonesTitle")}</h2>
      <p className="relay-status" title={reach.why}>
        <span className={`dot ${toneDot[reach.tone]}`} /> {text(reach.say)}
        {reach.why ? <span className="faint mono"> {reach.why}</span> : null}
      </p>
      {status ? (
        status.devices.length === 0 ? (
          <p className="faint">{text("noDevices")}</p>
        ) : (
          <ul className="computer-list">
            {status.devices.map((device) => (
              <Device key={device.key} device={device} />
            ))}
          </ul>
        )
      ) : null}
      <button type="button" className="button" onClick={openPair}>
        {text("addPhone")}
      </button>
    </section>
  );
}

const awakeChoices: readonly { value: AwakeMode; label: TextKey; note?: TextKey }[] = [
  { value: "off", label: "awakeOff" },
  { value: "working", label: "awakeWorking", note: "awakeWorkingNote" },
  { value: "plugged", label: "awakePlugged" },
];

function AwakeSection({ local }: { local: LocalState["local"] }): ReactNode {
  const status = record(local);
  const [pending, setPending] = useState<AwakeMode | undefined>(undefined);
  const [failure, setFailure] = useState("");
  // A new value from the service replaces a choice still on its way.
  useEffect(() => setPending(undefined), [status?.awake]);
  const chosen = pending ?? status?.awake;
  const choose = (awake: AwakeMode): void => {
    setPending(awake);
    setFailure("");
    nativeCall("set_awake", { awake }).catch((rejected: unknown) => {
      setPending(undefined);
      setFailure(accountErrorText(rejected));
    });
  };
  return (
    <section className="settings-section awake">
      <h2>{text("awakeTitle")}</h2>
      <div role="radiogroup" aria-label={text("awakeTitle")}>
        {awakeChoices.map((choice) => (
          <label key={choice.value} className="check">
            <input type="radio" name="awake" value={choice.value} checked={chosen === choice.value} disabled={!status} onChange={() => choose(choice.value)} />
            <span>
              {text(choice.label)}
              {choice.note ? <span className="faint note">{text(choice.note)}</span> : null}
            </span>
          </label>
        ))}
      </div>
      {!status ? <p className="faint">{text("awakeNeedsService")}</p> : null}
      {status?.holding ? (
        <p>
          <span className="dot working" /> {text("holding")}
        </p>
      ) : null}
      {failure ? (
        <div className="alert" role="alert">
          {failure}
        </div>
      ) : null}
      <p className="faint">{text("awakeNote")}</p>
    </section>
  );
}

interface AccountView {
  loading: boolean;
  email: string | null;
  unreachable: boolean;
  expired: boolean;
}

function RegisterAgain({ diskImage, done, openFirst }: { diskImage: boolean; done: () => void; openFirst: SettingsActions["openFirst"] }): ReactNode {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<EnableFailure | undefined>(undefined);
  const running = useRef(false);
  const fresh = useRef(false);
  const confirm = (): void => {
    if (running.current || diskImage) return;
    running.current = true;
    setBusy(true);
    setFailure(undefined);
    registerAgain(fresh.current)
      .then(
        () => {
          setAsking(false);
          done();
        },
        (rejected: unknown) => {
          fresh.current ||= wantsFreshSetUp(rejected);
          if (needsSignIn(rejected)) openFirst({ first: "signIn", then: confirm });
          else setFailure(enableFailure(rejected));
        },
      )
      .finally(() => {
        running.current = false;
        setBusy(false);
      });
  };
  return (
    <div className="register-again">
      <div className="settings-row">
        <div className="grow">
          {text("reregister")}
          <span className="faint note">{text("reregisterNote")}</span>
        </div>
        <button type="button" className="button" disabled={diskImage} onClick={() => setAsking(true)}>
          {text("reregisterGo")}
        </button>
      </div>
      {asking ? (
        <div className="computer-sure">
          <span>{text("reregisterAsk")}</span>
          <button type="button" className="button danger" disabled={busy || diskImage} onClick={confirm}>
            {busy ? text("reregistering") : failure?.retry ? text("retry") : text("reregisterSure")}
          </button>
          {busy ? null : (
            <button
              type="button"
              className="button"
              onClick={() => {
                setAsking(false);
                setFailure(undefined);
              }}
            >
              {text("cancel")}
            </button>
          )}
        </div>
      ) : null}
      {failure ? <FailureBlock failure={failure} /> : null}
      {diskImage ? <p className="faint">{text("diskImage")}</p> : null}
    </div>
  );
}

function AccountSection({
  shell,
  computers,
  actions,
}: {
  shell: ShellState | null | undefined;
  computers: ComputersStore;
  actions: SettingsActions;
}): ReactNode {
  const [view, setView] = useState<AccountView>({ loading: true, email: null, unreachable: false, expired: false });
  const [round, setRound] = useState(0);
  const [signingOut, setSigningOut] = useState(false);
  const [failure, setFailure] = useState("");
  const signedIn = shell?.signedIn ?? null;
  // Unreachable, the account shows the shell's sign-in as it is then.
  const unreachable = useEffectEvent(() => setView({ loading: false, email: signedIn, unreachable: true, expired: false }));
  useEffect(() => {
    let live = true;
    setView((now) => ({ ...now, loading: true }));
    nativeCall("account_state").then(
      (email) => {
        if (!live) return;
        setView({ loading: false, email, unreachable: false, expired: false });
        if (email === null) return;
        nativeCall("account_check").catch((rejected: unknown) => {
          if (live && isRecord(rejected) && rejected["code"] === "signed_out") setView((now) => ({ ...now, email: null, expired: true }));
        });
      },
      () => live && unreachable(),
    );
    return () => {
      live = false;
    };
  }, [round, signedIn]);
  const rerun = (): void => setRound((n) => n + 1);
  const reloadAll = (): void => {
    rerun();
    actions.reloadShell();
    void computers.reload();
  };
  const signOut = (): void => {
    setSigningOut(true);
    setFailure("");
    nativeCall("sign_out")
      .then(reloadAll, (rejected: unknown) => setFailure(accountErrorText(rejected)))
      .finally(() => setSigningOut(false));
  };
  let body: ReactNode;
  if (view.loading) body = <p className="faint">{text("opening")}</p>;
  else if (view.email !== null)
    body = (
      <>
        <div className="settings-row">
          <span className="grow">
            {text("signedInAs")} <span className="mono">{view.email}</span>
          </span>
          <button type="button" className="button" disabled={signingOut} onClick={signOut}>
            {text("signOut")}
          </button>
        </div>
        {failure ? (
          <div className="alert" role="alert">
            {failure}
          </div>
        ) : null}
        {shell?.configured && !shell.team ? <RegisterAgain diskImage={shell.place === "diskImage"} done={rerun} openFirst={actions.openFirst} /> : null}
      </>
    );
  else if (!view.unreachable)
    body = (
      <>
        {view.expired ? (
          <div className="alert" role="alert">
            {text("expired")}
          </div>
        ) : null}
        <div className="settings-row">
          <span className="grow">{text("notSignedIn")}</span>
          <button type="button" className="button primary" onClick={() => actions.openFirst({ first: "signIn", then: rerun })}>
            {text("signIn")}
          </button>
        </div>
      </>
    );
  return (
    <section className="settings-section account">
      <h2>{text("accountTitle")}</h2>
      {!view.loading && view.unreachable ? (
        <div className="settings-row">
          <span className="grow">{text("unreachable")}</span>
          <button type="button" className="button" onClick={reloadAll}>
            {text("retry")}
          </button>
        </div>
      ) : null}
      {body}
    </section>
  );
}

function GeneralSection({ diskImage }: { diskImage: boolean }): ReactNode {
  const [on, setOn] = useState<boolean | undefined>(undefined);
  const [failure, setFailure] = useState("");
  useEffect(() => {
    let live = true;
    nativeCall("login_item").then(
      (value) => live && setOn(value),
      () => live && setOn(false),
    );
    return () => {
      live = false;
    };
  }, []);
  const change = (value: boolean): void => {
    setOn(value);
    setFailure("");
    nativeCall("set_login_item", { on: value }).catch((rejected: unknown) => {
      setOn(!value);
      setFailure(accountErrorText(rejected));
    });
  };
  return (
    <section className="settings-section general">
      <h2>{text("generalTitle")}</h2>
      <label className="check">
        <input type="checkbox" checked={on === true} disabled={on === undefined || diskImage} onChange={(event) => change(event.target.checked)} />
        <span>
          {text("loginItem")}
          <span className="faint note">{text("loginItemNote")}</span>
        </span>
      </label>
      {failure ? (
        <div className="alert" role="alert">
          {failure}
        </div>
      ) : null}
      {diskImage ? <p className="faint">{text("diskImage")}</p> : null}
    </section>
  );
}

function UpdatesSection({ update, updateWhy, restart }: { update: UpdateAnswer; updateWhy: string; restart: () => void }): ReactNode {
  const display = updateDisplay(update.state);
  return (
    <section className="settings-section updates">
      <h2>{text("updates")}</h2>
      <div className="settings-row">
        <div className="grow">
          {textWith("updVersion", { version: update.version })}
          {display.line ? <span className="faint note update-line">{textWith(display.line, display.with).trim()}</span> : null}
        </div>
        {display.button === "check" ? (
          <button type="button" className="button" onClick={() => void nativeCall("update_check").catch(() => {})}>
            {text("checkUpdates")}
          </button>
        ) : display.button === "restart" ? (
          <button type="button" className="button primary" onClick={restart}>
            {text("restartToUpdate")}
          </button>
        ) : null}
      </div>
      {updateWhy ? (
        <div className="alert" role="alert">
          {updateWhy}
        </div>
      ) : null}
    </section>
  );
}

/** One set-up action of the service section: busy, its failure, the retry label. */
function useSetUpAction(run: () => Promise<unknown>, done: () => void) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<EnableFailure | undefined>(undefined);
  const press = (): void => {
    if (busy) return;
    setBusy(true);
    setFailure(undefined);
    run()
      .then(done, (rejected: unknown) => setFailure(enableFailure(rejected)))
      .finally(() => setBusy(false));
  };
  return { busy, failure, press };
}

function ServiceSection({ shell, here, actions }: Pick<SettingsProps, "shell" | "here" | "actions">): ReactNode {
  const diskImage = shell?.place === "diskImage";
  const start = useSetUpAction(
    () => nativeCall("local_start"),
    () => {
      actions.retryLocal();
      actions.reloadShell();
    },
  );
  const takeOver = useSetUpAction(() => nativeCall("take_over"), actions.reloadShell);
  const running = here.local === "old" ? text("serviceOld") : here.local ? here.local.version : text(here.running ? "connecting" : "serviceNone");
  const connected = here.client !== undefined;
  const asks = shell?.update === "ask";
  const notSetUp = setUpMissing(shell);
  return (
    <section className="settings-section service">
      <h2>{text("serviceTitle")}</h2>
      <dl className="facts">
        <dt>{text("serviceRunning")}</dt>
        <dd className="service-running">{running}</dd>
        {shell ? (
          <>
            <dt>{text("serviceBundled")}</dt>
            <dd>{shell.bundled}</dd>
          </>
        ) : null}
        {here.client ? (
          <>
            <dt>{text("hostName")}</dt>
            <dd>{here.client.hostName}</dd>
          </>
        ) : null}
        {here.ping !== undefined ? (
          <>
            <dt>{text("replyTime")}</dt>
            <dd>{text("pingMs", here.ping)}</dd>
          </>
        ) : null}
      </dl>
      {!connected && shell?.service === "ours" ? (
        <div className="service-start">
          <button type="button" className="button" disabled={start.busy || diskImage} onClick={here.running ? actions.retryLocal : start.press}>
            {here.running ? text("retry") : start.busy ? text("starting") : text("startHost")}
          </button>
          {start.failure ? <FailureBlock failure={start.failure} /> : null}
        </div>
      ) : null}
      {asks ? (
        <div className="settings-row">
          <span className="grow">{text("updateNote")}</span>
          <button type="button" className="button" disabled={takeOver.busy || diskImage} onClick={takeOver.press}>
            {takeOver.busy ? text("updating") : takeOver.failure?.retry ? text("retry") : text("update")}
          </button>
        </div>
      ) : null}
      {takeOver.failure ? <FailureBlock failure={takeOver.failure} /> : null}
      {notSetUp ? (
        <div className="settings-row">
          <span className="grow">{text("relayFailed")}</span>
          <button type="button" className="button" disabled={diskImage} onClick={() => actions.openFirst({ first: "enable" })}>
            {text("enable")}
          </button>
        </div>
      ) : null}
      {diskImage && (asks || notSetUp) ? <p className="faint">{text("diskImage")}</p> : null}
    </section>
  );
}

export function SettingsPage({ shell, here, update, updateWhy, computers, actions }: SettingsProps): ReactNode {
  return (
    <div className="settings-page">
      <div className="settings-top" data-drag="">
        <button type="button" className="tool" aria-label={text("close")} title={`${text("close")} (Esc)`} onClick={actions.close}>
          <Icon name="x" />
        </button>
      </div>
      <h1>{text("settings")}</h1>
      {shell?.team ? null : <DevicesSection shell={shell} local={here.local} openPair={actions.openPair} />}
      <ComputersSection store={computers} signedIn={shell?.signedIn ?? null} />
      <AwakeSection local={here.local} />
      <AccountSection shell={shell} computers={computers} actions={actions} />
      <GeneralSection diskImage={shell?.place === "diskImage"} />
      {update ? <UpdatesSection update={update} updateWhy={updateWhy} restart={actions.restart} /> : null}
      <ServiceSection shell={shell} here={here} actions={actions} />
    </div>
  );
}
