// Outside text is rendered as text in every page: no source turns a text
// into HTML.
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";

import { describe, expect, it } from "vitest";

const sourceDir = path.join(import.meta.dirname, "..", "src");
const forbidden = [/dangerouslySetInnerHTML/, /\.(inner|outer)HTML\s*(\+?=)(?!=)/, /insertAdjacentHTML/, /rehype-raw/];

function files(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => (entry.isDirectory() ? files(path.join(dir, entry.name)) : [path.join(dir, entry.name)]));
}

function htmlSinks(text: string): number[] {
  return text.split("\n").flatMap((line, i) => (forbidden.some((pattern) => pattern.test(line)) ? [i + 1] : []));
}

describe("the page sources", () => {
  it.each([
    ["el.innerHTML = name", [1]],
    ["el.outerHTML += name", [1]],
    ["<div dangerouslySetInnerHTML={{ __html: x }} />", [1]],
    ['import raw from "rehype-raw";', [1]],
    ["node.insertAdjacentHTML('beforeend', x)", [1]],
    ["if (el.innerHTML === '') el.textContent = name;", []],
  ])("the check finds %s", (line, lines) => {
    expect(htmlSinks(`ok\n${line}`)).toEqual(lines.map((n) => n + 1));
  });

  it("turn no outside text into HTML", () => {
    const found = files(sourceDir).flatMap((file) => htmlSinks(readFileSync(file, "utf8")).map((line) => `${path.relative(sourceDir, file)}:${line}`));
    expect(found).toEqual([]);
  });
});
