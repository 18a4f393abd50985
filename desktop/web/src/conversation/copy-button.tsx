// A copy button that says "Copied" for 1.5 s; a failed copy is only logged.
import { type ReactNode, useEffect, useState } from "react";

import { clock } from "../kit/clock.js";
import { text as word } from "../texts/texts.js";

export const COPIED_MS = 1_500;

export function CopyButton({ text }: { text: () => string }): ReactNode {
  const [copied, setCopied] = useState(0);
  useEffect(() => (copied === 0 ? undefined : clock.after(COPIED_MS, () => setCopied(0))), [copied]);
  const copy = (): void => {
    navigator.clipboard.writeText(text()).then(
      () => setCopied((n) => n + 1),
      (error: unknown) => console.warn("copy failed", error),
    );
  };
  return (
    <button type="button" className="copy-button" onClick={copy}>
      {word(copied > 0 ? "copied" : "chatCopy")}
    </button>
  );
}
