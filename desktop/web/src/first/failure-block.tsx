// A failed set-up as the screens show it: the reason in bold, the detail
// below it in fixed-width type (log lines kept).
import "./failure-block.css";
import type { ReactNode } from "react";

import { text } from "../texts/texts.js";
import type { EnableFailure } from "./enable-failure.js";

export function FailureBlock({ failure }: { failure: EnableFailure }): ReactNode {
  return (
    <div className="failure" role="alert">
      <b>{text(failure.say)}</b>
      {failure.detail ? <div className="why mono">{failure.detail}</div> : null}
    </div>
  );
}
