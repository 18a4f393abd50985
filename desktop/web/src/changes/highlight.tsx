// Highlighted code: lowlight's tree of the text, drawn as React elements, so
// the file's text is only ever text in the page.
import "./highlight.css";
import type { ElementContent, Root, RootContent } from "hast";
import { common, createLowlight } from "lowlight";
import { type ReactNode, createElement, useMemo } from "react";

const lowlight = createLowlight(common);

function draw(node: Root | RootContent | ElementContent, key: number): ReactNode {
  switch (node.type) {
    case "text":
      return node.value;
    case "element": {
      const classes = node.properties["className"];
      const className = Array.isArray(classes) ? classes.join(" ") : undefined;
      return createElement("span", { key, className }, node.children.map(draw));
    }
    case "root":
      return node.children.map(draw);
    default:
      return null;
  }
}

/** The text in a code block, highlighted when its language is known. */
export function Highlighted({ text, language }: { text: string; language: string | undefined }): ReactNode {
  const drawn = useMemo(() => (language !== undefined && lowlight.registered(language) ? draw(lowlight.highlight(language, text), 0) : text), [text, language]);
  return (
    <pre className="code-block mono">
      <code className={language !== undefined ? `hljs language-${language}` : "hljs"}>{drawn}</code>
    </pre>
  );
}
