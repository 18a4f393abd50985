// @vitest-environment jsdom
// Drawing times of the cost rule's rows (vitest bench): the costly forms
// drawn plainly, against plain prose of the same size drawn as Markdown.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { bench, describe } from "vitest";

import { AgentMarkdown } from "../src/conversation/markdown.js";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const prose = "Some plain words go on. ".repeat(1000);
const rows: [string, string][] = [
  ['"*a_" × 8000', "*a_".repeat(8000)],
  ['"*" × 12000 around a letter', `${"*".repeat(12000)}a${"*".repeat(12000)}`],
  ['"> " × 6000', "> ".repeat(6000)],
  // The most the rule lets through, drawn as Markdown.
  ['"*a_" × 500 (1,000 delimiters)', "*a_".repeat(500)],
  ['"> " × 16', `${"> ".repeat(16)}deep`],
  ["24,000 plain bytes", prose],
];

describe("drawing an agent row", () => {
  for (const [name, text] of rows) {
    bench(
      name,
      async () => {
        const element = document.createElement("div");
        const root = createRoot(element);
        await act(async () => root.render(<AgentMarkdown text={text} open={() => {}} />));
        await act(async () => root.unmount());
      },
      { iterations: 5, time: 0 },
    );
  }
});
