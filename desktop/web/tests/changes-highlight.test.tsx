// @vitest-environment jsdom
// Highlighted code is lowlight's tree drawn as elements: the classes of the
// grammar, and markup in the file's text stays text.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it } from "vitest";

import { Highlighted } from "../src/changes/highlight.js";

it.each([
  ["typescript", 'const x = "<b>hi</b>";', ["hljs-keyword", "hljs-string"]],
  ["xml", "<script>alert(1)</script>", ["hljs-tag", "hljs-name"]],
  [undefined, "<img src=x onerror=alert(1)>", []],
])("%s: classes and text", async (language, text, classes) => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const root = document.createElement("div");
  document.body.append(root);
  const react = createRoot(root);
  await act(async () => react.render(<Highlighted text={text} language={language} />));
  const code = root.querySelector("pre code")!;
  expect(code.textContent).toBe(text);
  const found = new Set(Array.from(code.querySelectorAll("span"), (span) => span.className));
  for (const name of classes) expect(found).toContain(name);
  expect(code.querySelector("script, img, b")).toBeNull();
  await act(async () => react.unmount());
  root.remove();
});
