// Pairing with a computer by the code `corvanel pair` shows.
import { useState } from "react";

import { type PairedProfile, pairWithCode } from "../core/client.js";
import { text } from "../texts/texts.js";
import { deviceName } from "./rules.js";
import { errorText } from "../core/error-text.js";
import { openBrowserSocket } from "./socket.js";

const COMMAND = "{command}";

export function PairPage({ code, pair }: { code: string; pair: (profile: PairedProfile) => Promise<void> }) {
  const [field, setField] = useState(code);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [before, after = ""] = text("client.run").split(COMMAND);

  const submit = async (): Promise<void> => {
    setError("");
    setBusy(true);
    try {
      await pair(await pairWithCode(field.trim(), deviceName(navigator.userAgent), openBrowserSocket));
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  return (
    <main className="page pair-page">
      <h1>{text("client.title")}</h1>
      <p>
        {before}
        <code>corvanel pair</code>
        {after}
      </p>
      <textarea
        rows={4}
        value={field}
        placeholder="corvanel://pair?…"
        aria-label={text("pairCode")}
        autoCapitalize="off"
        autoCorrect="off"
        spellCheck={false}
        onChange={(event) => setField(event.target.value)}
      />
      {error && <p className="error">{error}</p>}
      <button type="button" disabled={busy || field.trim() === ""} onClick={() => void submit()}>
        {busy ? text("client.pairing") : text("client.pair")}
      </button>
    </main>
  );
}
