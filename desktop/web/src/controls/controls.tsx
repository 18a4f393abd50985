// The controls' toolbar (model, effort, permission, context and cost) for
// the composer's tools row, and the sheet above the composer: the model
// menu on the agent's screen, the Codex session panel, the compact card
// and the details card, with the notice of the change under way.
import "./controls.css";
import { type ReactNode, useEffect, useEffectEvent, useState } from "react";

import { contextLabel, isSessionModelMenu, modelLabel, productName, usedPercent } from "../core/agent-view.js";
import type { ModelInfo } from "../core/records.js";
import { text, textName, textWith } from "../texts/texts.js";
import {
  codexChoices,
  codexPreselect,
  codexVerdict,
  commandText,
  contextFact,
  costText,
  effortLabel,
  panelStale,
  panelWatch,
  permissionLabel,
} from "./controls-rules.js";
import { type Controls, markedChoice } from "./use-controls.js";
import { errorText } from "../core/error-text.js";

const permissionText = (mode: string): string => {
  const label = permissionLabel(mode);
  return "key" in label ? text(label.key) : label.raw;
};

/** The model, permission and context buttons; loading says so. */
export function ControlsToolbar({ controls }: { controls: Controls }): ReactNode {
  const { input } = controls;
  const { state, client } = input;
  const agent = input.row?.agent ?? "";
  if (commandText(agent, "model") === undefined) return null;
  if (!client || state.waiting || state.why === "failed") return <div className="controls-bar faint">{text("controlsLast")}</div>;
  const s = state.settings;
  const context = contextLabel(s);
  return (
    <div className="controls-bar">
      <button type="button" className="button controls-model" onClick={() => controls.run("model")}>
        {s?.model ?? text("cmdModel")}
        {s?.effort ? ` · ${effortLabel(s.effort.toLowerCase())}` : ""}
      </button>
      {s?.permission ? (
        <button
          type="button"
          className="button controls-permission"
          title={`${text("controlsPermission")} · ${s.permission}`}
          onClick={() => controls.setCard("details")}
        >
          {permissionText(s.permission)}
        </button>
      ) : null}
      <button type="button" className="button controls-context" onClick={() => controls.setCard(controls.card === "details" ? undefined : "details")}>
        {context?.percent !== undefined ? (
          <span className="meter" aria-hidden="true">
            <span style={{ width: `${context.percent}%` }} />
          </span>
        ) : s?.contextAt !== undefined ? (
          <span aria-hidden="true">🕒</span>
        ) : null}
        {text("controlsContext")}
        {context ? ` ${context.text}` : ""}
        {s?.costUsd !== undefined ? ` · ${costText(s.costUsd)}` : ""}
        <span aria-hidden="true"> ⚙</span>
      </button>
    </div>
  );
}

function Notice({ controls }: { controls: Controls }): ReactNode {
  const { action, reason, closedWith } = controls;
  const notice = action.notice;
  let line: ReactNode = null;
  if (notice?.t === "error") line = notice.message;
  else if (notice?.t === "waiting" && action.pending) line = text("controlsWaiting");
  else if (notice?.t === "unconfirmed") {
    line = (
      <>
        {text("controlsUnconfirmed")}{" "}
        <button type="button" className="link" onClick={controls.input.showTerminal}>
          {text("seeTerminal")}
        </button>{" "}
        <button type="button" className="link" onClick={controls.dismiss}>
          {text("dismiss")}
        </button>
      </>
    );
  } else if (closedWith) line = text(closedWith);
  else if (reason !== undefined && (controls.card !== undefined || controls.menuOpen)) line = text(reason);
  return line === null ? null : (
    <div className="controls-notice" role="status">
      {line}
    </div>
  );
}

function MenuSheet({ controls }: { controls: Controls }): ReactNode {
  const { input } = controls;
  const { state, client, term } = input;
  const s = state.settings;
  const menuId = s?.menuId ?? "";
  const session = isSessionModelMenu(s);
  const marked = markedChoice(state.choices);
  const locked = !client || controls.action.pending !== undefined;
  const press = (action: "effort-left" | "effort-right" | "model-cancel"): void => controls.act({ action }, () => client!.press(term, action, menuId));
  return (
    <div className="controls-sheet" data-card="menu">
      <header>
        <h3>{text(s?.menu === "effort" ? "controlsEffort" : "cmdModel")}</h3>
        <button type="button" className="link" onClick={input.showTerminal}>
          {text("seeTerminal")}
        </button>
      </header>
      {session ? null : <p className="why">{text("controlsScope")}</p>}
      <div className="controls-choices">
        {state.choices.map((choice) => (
          <button
            type="button"
            key={choice.n}
            className={choice.marked ? "button on" : "button"}
            disabled={!session || locked || choice.marked}
            onClick={() => controls.act({ action: "model-focus", choice }, () => client!.focusModel(term, choice, menuId))}
          >
            {choice.marked ? "✓ " : ""}
            {modelLabel(choice.label, text("controlsDefault"))}
          </button>
        ))}
      </div>
      {state.more ? <p className="faint">{text("chatMoreInTerminal")}</p> : null}
      {session ? (
        <div className="controls-tools">
          {s?.menuEffort !== undefined ? (
            <span className="controls-effort">
              {s.canAdjustEffort ? (
                <button type="button" className="button" disabled={locked} aria-label="←" onClick={() => press("effort-left")}>
                  ←
                </button>
              ) : null}
              {effortLabel(s.menuEffort.toLowerCase())}
              {s.canAdjustEffort ? (
                <button type="button" className="button" disabled={locked} aria-label="→" onClick={() => press("effort-right")}>
                  →
                </button>
              ) : null}
            </span>
          ) : null}
          <button type="button" className="button" disabled={locked} onClick={() => press("model-cancel")}>
            {text("cancel")}
          </button>
          <button
            type="button"
            className="button primary"
            disabled={locked || !marked}
            onClick={() => marked && controls.act({ action: "apply", choice: marked }, () => client!.choose(term, marked.n, marked.label, menuId))}
          >
            {text("controlsApply")}
          </button>
        </div>
      ) : menuId !== "" ? (
        <div className="controls-tools">
          <button type="button" className="button" disabled={locked} onClick={() => press("model-cancel")}>
            {text("cancel")}
          </button>
        </div>
      ) : null}
    </div>
  );
}

function CodexPanel({ controls }: { controls: Controls }): ReactNode {
  const { input } = controls;
  const { state, client, term, row } = input;
  const [models, setModels] = useState<ModelInfo[]>();
  const [failed, setFailed] = useState<string>();
  const [tries, setTries] = useState(0);
  const [selected, setSelected] = useState<{ model: string; effort: string }>();
  const [opened] = useState(() => panelWatch(client, term, state, row, client?.readOnly ?? false));
  useEffect(() => {
    if (!client) return;
    let live = true;
    setFailed(undefined);
    client.models("codex").then(
      (list) => live && setModels(list),
      (error: unknown) => {
        if (!live) return;
        const message = errorText(error);
        setFailed(text(/unknown op|unsupported op/i.test(message) ? "models.old" : "modelsFailed"));
      },
    );
    return () => {
      live = false;
    };
  }, [client, tries]);
  const stale = panelStale(opened, panelWatch(client, term, state, row, client?.readOnly ?? false));
  const closeStale = useEffectEvent(() => controls.closeCard("askChanged"));
  useEffect(() => {
    if (stale) closeStale();
  }, [stale]);
  const choices = models ? codexChoices(models) : [];
  const start = models ? codexPreselect(models, state.settings) : { model: "", effort: "" };
  const now = selected ?? start;
  const verdict = codexVerdict(choices, start, now);
  const model = choices.find((choice) => choice.id === now.model);
  let body: ReactNode;
  if (models === undefined && failed === undefined) body = <p className="faint">{text("models.loading")}</p>;
  else if (choices.length === 0) {
    body = (
      <p>
        {failed ?? text("codexNoOptions")}{" "}
        <button type="button" className="link" onClick={() => setTries(tries + 1)}>
          {text("retry")}
        </button>
      </p>
    );
  } else {
    body = (
      <>
        <div className="controls-choices">
          {choices.map((choice) => (
            <button
              type="button"
              key={choice.id}
              className={choice.id === now.model ? "button on" : "button"}
              onClick={() => setSelected({ ...now, model: choice.id })}
            >
              {choice.label}
            </button>
          ))}
        </div>
        <div className="controls-choices">
          {(model?.efforts ?? []).map((effort) => (
            <button type="button" key={effort} className={effort === now.effort ? "button on" : "button"} onClick={() => setSelected({ ...now, effort })}>
              {effortLabel(effort)}
            </button>
          ))}
        </div>
        {verdict.incompatible ? <p className="why">{textName("models.incompatible", effortLabel(now.effort))}</p> : null}
      </>
    );
  }
  const target = state.settings?.codexTarget ?? "";
  return (
    <div className="controls-sheet" data-card="codex">
      <header>
        <h3>{`Codex · ${text("controlsSession")}`}</h3>
      </header>
      {body}
      <div className="controls-tools">
        <button type="button" className="button" onClick={() => controls.setCard(undefined)}>
          {text("cancel")}
        </button>
        <button
          type="button"
          className="button primary"
          disabled={!verdict.apply || !client || controls.action.pending !== undefined}
          onClick={() => {
            controls.act({ action: "codex-settings", models: models ?? [], model: now.model, effort: now.effort }, () =>
              client!.codexSettings(term, target, now.model, now.effort),
            );
            controls.setCard(undefined);
          }}
        >
          {text("controlsApply")}
        </button>
      </div>
    </div>
  );
}

function CompactCard({ controls }: { controls: Controls }): ReactNode {
  const agent = controls.input.row?.agent ?? "";
  const [command, setCommand] = useState(commandText(agent, "compact") ?? "/compact");
  return (
    <div className="controls-sheet" data-card="compact">
      <p>{text("controlsCompact")}</p>
      <input className="mono" value={command} aria-label={text("cmdCompact")} onChange={(event) => setCommand(event.currentTarget.value)} />
      <div className="controls-tools">
        <button type="button" className="button" onClick={() => controls.setCard(undefined)}>
          {text("cancel")}
        </button>
        <button
          type="button"
          className="button primary"
          disabled={!/^\/compact(?: [^\n]*)?$/.test(command.trim())}
          onClick={() => {
            controls.say(command.trim());
            controls.setCard(undefined);
          }}
        >
          {text("cmdCompact")}
        </button>
      </div>
    </div>
  );
}

function DetailsCard({ controls }: { controls: Controls }): ReactNode {
  const { input } = controls;
  const agent = input.row?.agent ?? "";
  const s = input.state.settings;
  const locked = controls.reason !== undefined || controls.menuOnScreen;
  const fact = contextFact(s, usedPercent(s), (percent) => textWith("controlsUsed", { percent }));
  const when = s?.contextUpdatedAt ?? s?.contextAt;
  const onScreen = (["status", "context", "usage"] as const).filter((command) => commandText(agent, command) !== undefined);
  const label = { status: "cmdStatus", context: "controlsContext", usage: "controlsUsage" } as const;
  return (
    <div className="controls-sheet" data-card="details">
      <header>
        <h3>{[input.row?.name ?? "", productName(agent) ?? ""].filter((part) => part !== "").join(" · ")}</h3>
        <button type="button" className="tool" aria-label={text("close")} onClick={() => controls.setCard(undefined)}>
          ×
        </button>
      </header>
      <dl className="controls-facts">
        <dt>{text("controlsModel")}</dt>
        <dd>{s?.model ?? "—"}</dd>
        <dt>{text("controlsEffort")}</dt>
        <dd>{s?.effort ? effortLabel(s.effort.toLowerCase()) : "—"}</dd>
        <dt>{text("controlsPermission")}</dt>
        <dd>{s?.permission ? permissionText(s.permission) : "—"}</dd>
        <dt>{text("controlsContext")}</dt>
        <dd>
          {fact || "—"}
          {when !== undefined
            ? ` · ${s?.contextUpdatedAt !== undefined ? text("contextAuto") : text("contextChecked")} ${new Date(when).toLocaleString()}`
            : ""}
        </dd>
        {s?.costUsd !== undefined ? (
          <>
            <dt>{text("controlsPrice")}</dt>
            <dd>{costText(s.costUsd)}</dd>
          </>
        ) : null}
      </dl>
      <div className="controls-tools">
        {onScreen.map((command) => (
          <button type="button" key={command} className="button" disabled={locked} onClick={() => controls.run(command)}>
            {`${text(label[command])} ↗`}
          </button>
        ))}
        <button type="button" className="button" disabled={locked} onClick={() => controls.setCard("compact")}>
          {text("cmdCompact")}
        </button>
        <button type="button" className="button" onClick={input.showTerminal}>
          {text("seeTerminal")}
        </button>
      </div>
    </div>
  );
}

/** Above the composer: the notice line and the one sheet or card that is open. */
export function ControlsSheet({ controls }: { controls: Controls }): ReactNode {
  const free = controls.reason === undefined && controls.action.pending === undefined;
  const card = free ? controls.card : controls.card === undefined ? undefined : "details";
  return (
    <>
      <Notice controls={controls} />
      {controls.menuOpen ? <MenuSheet controls={controls} /> : null}
      {card === "details" ? <DetailsCard controls={controls} /> : null}
      {card === "compact" ? <CompactCard controls={controls} /> : null}
      {card === "codex" ? <CodexPanel controls={controls} /> : null}
    </>
  );
}
