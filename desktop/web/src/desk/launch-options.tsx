// The launcher's launch options for one agent: a model from the computer's
// catalogue, an effort that model offers and a permission mode, checked
// before the start button sends them.
import { type ReactNode, useEffect, useState } from "react";

import { productName } from "../core/agent-view.js";
import type { LinkClient } from "../computers/link-client.js";
import { type TextKey, text, textName } from "../texts/texts.js";
import { effortLabel, effortsFor } from "../controls/controls-rules.js";
import { type Catalogue, type LaunchChoice, NO_CHOICE, catalogueFailure, choiceValid, modelLabels, permissionModes } from "./launch-rules.js";
import { errorText } from "../core/error-text.js";

const PERMISSION_TEXTS: Readonly<Record<string, TextKey>> = {
  manual: "models.manual",
  "on-request": "models.ask",
  auto: "models.auto",
  plan: "models.plan",
  acceptEdits: "models.edits",
};

const permissionLabel = (mode: string): string => {
  const key = PERMISSION_TEXTS[mode];
  return key ? text(key) : mode;
};

function Choices({
  name,
  values,
  chosen,
  label,
  disabled,
  pick,
}: {
  name: string;
  values: readonly string[];
  chosen: string;
  label: (value: string) => string;
  disabled?: (value: string) => boolean;
  pick: (value: string) => void;
}): ReactNode {
  return (
    <>
      {["", ...values].map((value) => (
        <label key={value || "default"} className="launch-choice">
          <input type="radio" name={name} value={value} checked={chosen === value} disabled={disabled?.(value) ?? false} onChange={() => pick(value)} />
          {value === "" ? text("controlsDefault") : label(value)}
        </label>
      ))}
    </>
  );
}

export function LaunchOptions({
  client,
  agent,
  busy,
  start,
}: {
  client: LinkClient;
  agent: string;
  busy: boolean;
  start: (choice: LaunchChoice) => void;
}): ReactNode {
  const [catalogue, setCatalogue] = useState<Catalogue>({ state: "loading" });
  const [choice, setChoice] = useState<LaunchChoice>(NO_CHOICE);
  const [asking, setAsking] = useState(0);
  useEffect(() => {
    let live = true;
    setCatalogue({ state: "loading" });
    client.models(agent).then(
      (models) => live && setCatalogue({ state: "loaded", models }),
      (error: unknown) => live && setCatalogue({ state: "failed", message: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [client, agent, asking]);
  const models = catalogue.state === "loaded" ? catalogue.models : [];
  const labels = modelLabels(models);
  const model = models.find((m) => m.id === choice.model);
  const offered = effortsFor(agent, model);
  // A chosen effort the model does not offer stays shown, disabled.
  const efforts = choice.effort !== "" && !offered.includes(choice.effort) ? [...offered, choice.effort] : offered;
  const valid = choiceValid(agent, catalogue, choice);
  const product = productName(agent) ?? agent;
  const retry = (
    <button type="button" className="link" onClick={() => setAsking(asking + 1)}>
      {text("retry")}
    </button>
  );
  let notice: ReactNode = null;
  if (catalogue.state === "loading") notice = <div className="faint">{text("models.loading")}</div>;
  else if (catalogue.state === "failed" || models.length === 0 || (choice.model !== "" && !model)) {
    const first =
      catalogue.state === "failed"
        ? text(catalogueFailure(catalogue.message))
        : models.length === 0
          ? text("modelsEmpty")
          : textName("models.missing", choice.model);
    notice = (
      <div className="why">
        {first} {text("modelsLater")} {retry}
      </div>
    );
  }
  return (
    <section className="launch-options" data-agent={agent}>
      <h3>
        {product} · {text("controlsSession")}
      </h3>
      {notice}
      <fieldset>
        <legend>{text("controlsModel")}</legend>
        <Choices
          name={`model-${agent}`}
          values={choice.model !== "" && !model ? [...models.map((m) => m.id), choice.model] : models.map((m) => m.id)}
          chosen={choice.model}
          label={(id) => labels.get(id) ?? id}
          pick={(id) => setChoice({ ...choice, model: id })}
        />
      </fieldset>
      <fieldset>
        <legend>{text("controlsEffort")}</legend>
        <Choices
          name={`effort-${agent}`}
          values={efforts}
          chosen={choice.effort}
          label={effortLabel}
          disabled={(effort) => effort !== "" && !offered.includes(effort)}
          pick={(effort) => setChoice({ ...choice, effort })}
        />
        {choice.effort !== "" && !offered.includes(choice.effort) ? (
          <div className="why">{textName("models.incompatible", effortLabel(choice.effort))}</div>
        ) : null}
      </fieldset>
      <fieldset>
        <legend>{text("controlsPermission")}</legend>
        <Choices
          name={`permission-${agent}`}
          values={permissionModes(agent)}
          chosen={choice.permission}
          label={permissionLabel}
          pick={(permission) => setChoice({ ...choice, permission })}
        />
        {choice.permission !== "" ? <div className="faint">{text(choice.permission === "acceptEdits" ? "controlsAcceptEdits" : "controlsRights")}</div> : null}
      </fieldset>
      <div className="launch-actions">
        {!valid && catalogue.state !== "loading" ? (
          <button type="button" className="button" onClick={() => setChoice(NO_CHOICE)}>
            {text("controlsDefault")}
          </button>
        ) : null}
        <button type="button" className="button primary launch-start" disabled={!valid || busy} onClick={() => start(choice)}>
          {text("startHost")} {product}
        </button>
      </div>
    </section>
  );
}
